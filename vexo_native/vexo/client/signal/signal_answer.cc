#include "vexo_native/vexo/client/signal/signal_answer.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/common/json_nesting.h"

namespace vexo {
namespace client {
namespace signal {

using nlohmann::json;

int32_t SignalErrorCodeForStatus(int32_t status) {
  if (status == -1) return kSignalErrorTimeout;
  if (status >= 2 && status <= 8) return -1499 - status;
  if (status == 20) return -1520;
  if (status == 21) return -1521;
  return kSignalErrorGeneral;
}

SignalAnswer ParseSignalAnswer(const std::string& text) {
  SignalAnswer answer;
  // Deeply nested input would exhaust the stack of the recursive parser.
  if (!common::JsonNestingWithinLimit(text)) return answer;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return answer;
  auto status = value.find("status");
  if (status != value.end() && status->is_number_integer()) {
    const bool fits = status->is_number_unsigned()
                          ? status->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                          : (status->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                             status->get<int64_t>() <= std::numeric_limits<int32_t>::max());
    if (fits) {
      answer.has_status = true;
      answer.status = static_cast<int32_t>(status->get<int64_t>());
    }
  }
  auto data = value.find("data");
  if (data != value.end()) {
    answer.has_data = true;
    answer.data = CompactJson(*data);
  }
  auto msg = value.find("msg");
  if (msg != value.end()) {
    answer.has_msg = true;
    answer.msg_is_text = msg->is_string();
    answer.msg = answer.msg_is_text ? msg->get<std::string>() : CompactJson(*msg);
  }
  return answer;
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
