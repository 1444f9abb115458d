// How the signal client reads a request's answer: the answer's "status",
// "data" and "msg", and the error code an asynchronous request reports for a
// status other than 1.
//
//   SignalAnswer answer = ParseSignalAnswer(R"({"status":3,"msg":"busy"})");
//   int32_t code = SignalErrorCodeForStatus(answer.status);   // -1502
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_ANSWER_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_ANSWER_H_

#include <stdint.h>

#include <string>

namespace vexo {
namespace client {
namespace signal {

// Codes handed to error callbacks.
constexpr int32_t kSignalErrorTimeout = -1401;   // the connection's time-out answer
constexpr int32_t kSignalErrorGeneral = -1500;   // any other failure status; bad bodies and answers
constexpr int32_t kSignalErrorNoAnswer = -1505;  // a blocking request got no status

// The code an asynchronous request reports for the answer's "status" (not 1).
int32_t SignalErrorCodeForStatus(int32_t status);

// What a request's answer says. An answer that is not a JSON object, or whose
// "status" is missing or not a 32-bit integer, has no status.
struct SignalAnswer {
  bool has_status = false;
  int32_t status = 0;
  bool has_data = false;
  std::string data = "null";  // compact JSON text of "data"
  bool has_msg = false;
  std::string msg;            // "msg" when it is text, else its compact JSON
  bool msg_is_text = false;
};
SignalAnswer ParseSignalAnswer(const std::string& text);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_ANSWER_H_
