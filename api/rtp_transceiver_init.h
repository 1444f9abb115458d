// vrtc::RtpTransceiverInit: how a transceiver starts (direction, stream ids
// and the encodings to send), and the transceiver directions.
//
//   vrtc::RtpTransceiverInit init;
//   init.direction = vrtc::RtpTransceiverDirection::kSendOnly;
//   init.stream_ids = {"camera"};
//   init.send_encodings.resize(3);   // simulcast
#ifndef API_RTP_TRANSCEIVER_INIT_H_
#define API_RTP_TRANSCEIVER_INIT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/rtp_parameters.h"

namespace vrtc {

enum class RtpTransceiverDirection : int32_t {
  kSendRecv = 0,
  kSendOnly = 1,
  kRecvOnly = 2,
  kInactive = 3,
  kStopped = 4,
};

struct RtpTransceiverInit {
  RtpTransceiverInit();
  RtpTransceiverInit(const RtpTransceiverInit&);
  RtpTransceiverInit& operator=(const RtpTransceiverInit&);
  ~RtpTransceiverInit();

  RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
  std::vector<std::string> stream_ids;
  std::vector<RtpEncodingParameters> send_encodings;
};

}  // namespace vrtc

#endif  // API_RTP_TRANSCEIVER_INIT_H_
