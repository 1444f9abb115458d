/*
 * Turns a request's answer text into its status, data and message fields, and maps a failure
 * status to the error code that callbacks receive. The parsing is bounded and never throws: text
 * that cannot be read or is not an object gives an answer without a status, which callers treat as
 * a failure.
 */
#include "vexo_native/vexo/client/signal/signal_answer.h"

#include <nlohmann/json.hpp>

#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace signal {

using nlohmann::json;

int32_t SignalErrorCodeForStatus(int32_t status) {
  if (status == -1) return kSignalErrorTimeout;
  // For example, status 2 gives -1501, 3 gives -1502 and 8 gives -1507.
  if (status >= 2 && status <= 8) return -1499 - status;
  if (status == 20) return -1520;
  if (status == 21) return -1521;
  return kSignalErrorGeneral;
}

SignalAnswer ParseSignalAnswer(const std::string& text) {
  SignalAnswer answer;
  json value;
  // The bounded reader refuses oversized or too deeply nested text, which leaves every field at
  // its default.
  if (!common::ReadBoundedJson(text, &value) || !value.is_object()) return answer;
  answer.has_status = common::ReadInt32Member(value, "status", &answer.status);
  auto data = value.find("data");
  if (data != value.end()) {
    // A "data" member that is present, even null, sets the flag; without one, data stays "null".
    answer.has_data = true;
    answer.data = CompactJson(*data);
  }
  auto msg = value.find("msg");
  if (msg != value.end()) {
    answer.has_msg = true;
    answer.msg_is_text = msg->is_string();
    // A message that is not text is kept as compact JSON, and callers can tell the two forms apart
    // by msg_is_text.
    answer.msg = answer.msg_is_text ? msg->get<std::string>() : CompactJson(*msg);
  }
  return answer;
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
