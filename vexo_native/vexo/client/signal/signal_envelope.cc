/*
 * Builds the JSON text of outgoing requests and of the local timeout answer, and parses incoming
 * envelopes into plain strings. All output goes through CompactJson, so the same value always
 * yields the same text with sorted keys. A request's id comes from its own data when possible, so
 * the answer can be paired by msgId.
 */
#include "vexo_native/vexo/client/signal/signal_envelope.h"

#include <nlohmann/json.hpp>

#include "rtc_base/helpers.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace signal {

using nlohmann::json;

// Indent -1 gives no whitespace; ensure_ascii false keeps raw UTF-8, and the replace handler
// substitutes U+FFFD for invalid bytes instead of throwing.
std::string CompactJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

SignalRequest BuildSignalRequest(const std::string& event_name, const std::string& event_data,
                                 int64_t time_stamp_ms) {
  json data = json::parse(event_data, nullptr, /*allow_exceptions=*/false);
  // Parsing without exceptions yields a discarded value for bad text; null replaces it so the
  // envelope still carries an eventData member.
  if (data.is_discarded()) data = nullptr;
  SignalRequest request;
  auto id = data.is_object() ? data.find("requestId") : data.end();
  if (data.is_object() && id != data.end() && id->is_string()) {
    request.id = id->get<std::string>();
  } else {
    // A generated id still lets the answer be paired when the data has no usable requestId.
    request.id = rtc::CreateRandomUuid();
  }
  json envelope = {{"msgId", request.id},
                   {"msgType", 1},
                   {"eventName", event_name},
                   {"eventData", std::move(data)},
                   {"timeStamp", time_stamp_ms}};
  request.text = CompactJson(envelope);
  return request;
}

std::string SignalTimeoutText(const std::string& request_id) {
  // For the id "r1" this yields {"msg":"timeout","requestId":"r1","status":-1}.
  return CompactJson(json{{"msg", "timeout"}, {"requestId", request_id}, {"status", -1}});
}

bool ParseSignalEnvelope(const std::string& text, ReceivedEnvelope* envelope) {
  // Refused in time proportional to what was read: a small compressed
  // message may expand to the full cap of numbers or brackets.
  json message;
  if (!common::ReadBoundedJson(text, &message) || message.is_null()) return false;
  // Filled in a local and moved in only at the end, so each member not found keeps its default.
  ReceivedEnvelope out;
  if (message.is_object()) {
    // Only an integer is a message type: true or 1.5 must not read as 1.
    common::ReadIntegerMember(message, "msgType", &out.msg_type);
    auto id = message.find("msgId");
    if (id != message.end() && id->is_string()) out.msg_id = id->get<std::string>();
    auto name = message.find("eventName");
    if (name != message.end() && name->is_string()) out.event_name = name->get<std::string>();
    auto data = message.find("eventData");
    // An array, string or number as eventData reads as "null", just like a missing one.
    out.event_data = data != message.end() && data->is_object() ? CompactJson(*data) : "null";
  } else {
    // Non-object JSON such as [1] is still accepted, with msg_type left at -1.
    out.event_data = "null";
  }
  out.compact = CompactJson(message);
  *envelope = std::move(out);
  return true;
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
