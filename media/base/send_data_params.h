// The records of one outgoing data message, shared by the SCTP transports and
// the RTP data channels so that the data channel, the channels and the
// transports all speak one type.
//
//   rtcmedia::SendDataParams params;
//   params.sid = 1;                      // the SCTP stream, or the RTP send SSRC
//   params.type = rtcmedia::DMT_BINARY;
//   rtcmedia::SendDataResult result;
//   transport->SendData(params, payload, &result);
#ifndef MEDIA_BASE_SEND_DATA_PARAMS_H_
#define MEDIA_BASE_SEND_DATA_PARAMS_H_

#include <stdint.h>

namespace rtcmedia {

enum DataMessageType : int32_t { DMT_NONE = 0, DMT_CONTROL = 1, DMT_BINARY = 2, DMT_TEXT = 3 };

enum SendDataResult : int32_t { SDR_SUCCESS = 0, SDR_ERROR = 1, SDR_BLOCK = 2 };

struct SendDataParams {
  // The SCTP stream id; an RTP data channel carries its send SSRC here.
  int sid = 0;
  DataMessageType type = DMT_TEXT;
  // The rest matters to SCTP only; -1 is "none".
  bool ordered = false;
  bool reliable = false;
  int max_rtx_count = -1;
  int max_rtx_ms = -1;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_SEND_DATA_PARAMS_H_
