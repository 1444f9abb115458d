// Helpers shared by the handler classes' sources.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_HANDLER_INTERNAL_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_HANDLER_INTERNAL_H_

#include <stdint.h>

#include <chrono>

#include "nlohmann/json.hpp"
#include "vexo_native/deps/libsfuclient/include/logger.h"

// A refusal of a handler operation (no transceiver to act on): the error line
// "[ERROR] Handler::<op>() | throwing <kind>: <reason>", written to the RTC
// log whether or not a layer handler is installed, as the layer's other
// refusals are.
#define SFU_REFUSE_NAMED(name, kind, reason)                                               \
  ::sfuclient::logger_internal::Write(__FILE__, __LINE__, ::rtc::LS_ERROR,                 \
                                      "[ERROR] %s::%s() | throwing %s: %s", SFU_CLASS, name, \
                                      kind, reason)

namespace sfuclient {
namespace handler_internal {

// Null, or an array or object without elements.
bool IsEmptyJson(const nlohmann::json& value);

inline int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace handler_internal
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_HANDLER_INTERNAL_H_
