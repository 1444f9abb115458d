// libFuzzer entry point for the bounded JSON reader and the log masking.
// Built in the fuzzing configuration (NORVANE_FUZZERS); start it from the
// seeds:
//   vexo_common_bounded_json_fuzzer -max_total_time=60 vexo_native/vexo/common/test/bounded_json_seeds/
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/vexo/common/log_redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json value;
  vexo::common::JsonReadError error = vexo::common::JsonReadError::kNone;
  const bool read = vexo::common::ReadBoundedJson(text, &value, &error);
  if (read != (error == vexo::common::JsonReadError::kNone) || read == value.is_discarded()) abort();
  if (read) {
    // What the SDK does with accepted values: write them back and log them.
    const std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json again;
    if (!vexo::common::ReadBoundedJson(dumped, &again)) abort();
    vexo::common::MaskSecrets(dumped);
  }
  vexo::common::MaskSecrets(text);
  return 0;
}
