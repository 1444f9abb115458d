// The JSON envelopes of the signalling data channel:
// {"eventData","eventName","msgId","msgType","timeStamp"}. msgType 1 is a
// client request or a server event, 2 the acknowledgement of a request, 3 an
// echo probe that the client returns unchanged.
//
//   SignalRequest request = BuildSignalRequest("VEXO:Signal:JoinRoom", body, now_ms);
//   Send(request.text);                      // request.id pairs the answer
//
//   ReceivedEnvelope received;
//   if (ParseSignalEnvelope(text, &received) && received.msg_type == kSignalMsgAck) ...
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_ENVELOPE_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_ENVELOPE_H_

#include <stdint.h>

#include <string>

#include <nlohmann/json.hpp>

namespace vexo {
namespace client {
namespace signal {

constexpr int64_t kSignalMsgEvent = 1;
constexpr int64_t kSignalMsgAck = 2;
constexpr int64_t kSignalMsgEcho = 3;

// Compact JSON text (members in ascending key order, raw UTF-8); invalid
// UTF-8 in strings is replaced rather than thrown.
std::string CompactJson(const nlohmann::json& value);

struct SignalRequest {
  std::string id;
  // The compact envelope text.
  std::string text;
};

// The request id is the event data's string member "requestId" when the data
// is a JSON object holding one, otherwise a new random UUID. Event data that
// is not JSON travels as null.
SignalRequest BuildSignalRequest(const std::string& event_name, const std::string& event_data,
                                 int64_t time_stamp_ms);

// {"msg":"timeout","requestId":<id>,"status":-1}
std::string SignalTimeoutText(const std::string& request_id);

struct ReceivedEnvelope {
  // -1 when "msgType" is missing or not an integer.
  int64_t msg_type = -1;
  std::string msg_id;
  std::string event_name;
  // The compact text of "eventData" when it is an object, else "null".
  std::string event_data;
  // The compact text of the whole message, for the log.
  std::string compact;
};

// False when the text is not JSON or is the JSON null; the envelope members
// are then untouched. Members of unexpected types read as absent.
bool ParseSignalEnvelope(const std::string& text, ReceivedEnvelope* envelope);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_ENVELOPE_H_
