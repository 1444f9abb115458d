/*
 * Tracks one section's offer/answer exchange as a state machine. Each Take call first checks,
 * through the Expect helpers, that the step fits the current state and side, and only then records
 * the offer's flag or moves the state. The offer's flag is kept in offer_enable_ so that later
 * answers can be checked against it. Once ST_ACTIVE is reached, every Take call just returns its
 * flag.
 */
#include "pc/rtcp_mux_filter.h"

#include "rtc_base/logging.h"

namespace rtcmedia {

bool RtcpMuxFilter::MuxActive() const {
  return state_ == ST_SENTPRANSWER || state_ == ST_RECEIVEDPRANSWER || state_ == ST_ACTIVE;
}

// A fresh offer is accepted from ST_INIT; a repeated offer only from the side that made the
// pending one. The flag is not looked at.
bool RtcpMuxFilter::ExpectOffer(bool /*offer_enable*/, ContentSource source) const {
  return state_ == ST_INIT || (source == CS_LOCAL && state_ == ST_SENTOFFER) ||
         (source == CS_REMOTE && state_ == ST_RECEIVEDOFFER);
}

bool RtcpMuxFilter::ExpectAnswer(ContentSource source) const {
  if (source == CS_REMOTE) return state_ == ST_SENTOFFER || state_ == ST_RECEIVEDPRANSWER;
  return state_ == ST_RECEIVEDOFFER || state_ == ST_SENTPRANSWER;
}

bool RtcpMuxFilter::TakeOffer(bool offer_enable, ContentSource source) {
  // Mux agreed on once stays on, whatever a later offer says.
  if (state_ == ST_ACTIVE) return offer_enable;
  if (!ExpectOffer(offer_enable, source)) {
    RTC_LOG(LS_ERROR) << "Invalid state for change of RTCP mux offer";
    return false;
  }
  offer_enable_ = offer_enable;
  state_ = source == CS_LOCAL ? ST_SENTOFFER : ST_RECEIVEDOFFER;
  return true;
}

bool RtcpMuxFilter::TakeProvisionalAnswer(bool answer_enable, ContentSource source) {
  if (state_ == ST_ACTIVE) return answer_enable;
  if (!ExpectAnswer(source)) {
    RTC_LOG(LS_ERROR) << "Invalid state for RTCP mux provisional answer";
    return false;
  }
  if (offer_enable_) {
    if (answer_enable) {
      state_ = source == CS_REMOTE ? ST_RECEIVEDPRANSWER : ST_SENTPRANSWER;
    } else {
      // A provisional answer may take mux back; the offer stands.
      state_ = source == CS_REMOTE ? ST_SENTOFFER : ST_RECEIVEDOFFER;
    }
    return true;
  }
  if (answer_enable) {
    RTC_LOG(LS_WARNING) << "Invalid parameters in RTCP mux provisional answer";
    return false;
  }
  return true;
}

bool RtcpMuxFilter::TakeAnswer(bool answer_enable, ContentSource source) {
  if (state_ == ST_ACTIVE) return answer_enable;
  if (!ExpectAnswer(source)) {
    RTC_LOG(LS_ERROR) << "Invalid state for RTCP mux answer";
    return false;
  }
  // Offer on and answer on gives ST_ACTIVE; an answer off, whatever the offer, gives ST_INIT;
  // offer off with answer on fails.
  if (offer_enable_ || !answer_enable) {
    state_ = (offer_enable_ && answer_enable) ? ST_ACTIVE : ST_INIT;
    return true;
  }
  RTC_LOG(LS_WARNING) << "Invalid parameters in RTCP mux answer";
  return false;
}

}  // namespace rtcmedia
