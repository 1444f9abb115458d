// rtcmedia::RtcpMuxFilter: follows the rtcp-mux flags of one section's offer
// and answers and decides whether RTCP shares the RTP transport. Once a final
// answer has agreed on mux it stays on: later descriptions cannot turn it off.
//
//   rtcmedia::RtcpMuxFilter filter;
//   filter.TakeOffer(/*offer_enable=*/true, rtcmedia::CS_LOCAL);
//   filter.TakeAnswer(/*answer_enable=*/true, rtcmedia::CS_REMOTE);
//   if (filter.MuxActive()) transport->EnableRtcpMux(true);
//
// Network thread only.
#ifndef PC_RTCP_MUX_FILTER_H_
#define PC_RTCP_MUX_FILTER_H_

#include <stdint.h>

#include "pc/srtp_filter.h"

namespace rtcmedia {

class RtcpMuxFilter {
 public:
  enum State : int32_t {
    ST_INIT = 0,
    ST_RECEIVEDOFFER = 1,
    ST_SENTOFFER = 2,
    ST_SENTPRANSWER = 3,
    ST_RECEIVEDPRANSWER = 4,
    ST_ACTIVE = 5,
  };

  RtcpMuxFilter() = default;

  // Whether the negotiation so far has agreed on mux (provisionally or for
  // good).
  bool MuxActive() const;
  State state() const { return state_; }

  // Each returns false, leaving the state as it was, when the step is out of
  // order or the flags contradict the offer.
  bool TakeOffer(bool offer_enable, ContentSource source);
  bool TakeProvisionalAnswer(bool answer_enable, ContentSource source);
  bool TakeAnswer(bool answer_enable, ContentSource source);

 private:
  bool ExpectOffer(bool offer_enable, ContentSource source) const;
  bool ExpectAnswer(ContentSource source) const;

  State state_ = ST_INIT;
  bool offer_enable_ = false;
};

}  // namespace rtcmedia

#endif  // PC_RTCP_MUX_FILTER_H_
