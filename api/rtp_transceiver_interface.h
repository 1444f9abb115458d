// A transceiver: the sender and receiver of one media section, its mid and
// negotiated directions, and the codecs it prefers. Applications reach it
// through the transceiver's thread proxy.
//
//   auto transceiver = connection->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO).MoveValue();
//   transceiver->SetDirection(vrtc::RtpTransceiverDirection::kRecvOnly);
//   absl::optional<std::string> mid = transceiver->mid();  // set once negotiated
#ifndef API_RTP_TRANSCEIVER_INTERFACE_H_
#define API_RTP_TRANSCEIVER_INTERFACE_H_

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/media_types.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_init.h"
#include "api/scoped_refptr.h"
#include "rtc_base/array_view.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class RtpTransceiverInterface : public rtc::RefCountInterface {
 public:
  virtual rtcmedia::MediaType media_type() const = 0;
  // Empty until a description with this transceiver's section was applied.
  virtual absl::optional<std::string> mid() const = 0;
  virtual rtc::scoped_refptr<RtpSenderInterface> sender() const = 0;
  virtual rtc::scoped_refptr<RtpReceiverInterface> receiver() const = 0;
  virtual bool stopped() const = 0;
  virtual RtpTransceiverDirection direction() const = 0;
  virtual void SetDirection(RtpTransceiverDirection new_direction) = 0;
  virtual absl::optional<RtpTransceiverDirection> current_direction() const = 0;
  virtual absl::optional<RtpTransceiverDirection> fired_direction() const = 0;
  virtual void Stop() = 0;
  virtual RTCError SetCodecPreferences(rtc::ArrayView<RtpCodecCapability> codecs) = 0;
  virtual std::vector<RtpCodecCapability> codec_preferences() const = 0;

 protected:
  ~RtpTransceiverInterface() override = default;
};

}  // namespace vrtc

#endif  // API_RTP_TRANSCEIVER_INTERFACE_H_
