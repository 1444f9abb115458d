// The sending half of a transceiver: one outgoing track with its
// encodings, DTMF, encryption and the feedback of its encoder, reached
// through the sender's thread proxy.
//
//   rtc::scoped_refptr<vrtc::RtpSenderInterface> sender = transceiver->sender();
//   vrtc::RtpParameters parameters = sender->GetParameters();
//   parameters.encodings[0].max_bitrate_bps = 500000;
//   vrtc::RTCError error = sender->SetParameters(parameters);
#ifndef API_RTP_SENDER_INTERFACE_H_
#define API_RTP_SENDER_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "api/crypto/frame_encryptor_interface.h"
#include "api/dtls_transport_interface.h"
#include "api/frame_transformer_interface.h"
#include "api/dtmf_sender_interface.h"
#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_transceiver_init.h"
#include "api/scoped_refptr.h"
#include "api/video/encoder_feedback.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class RtpVideoSenderInterface;


class FirstPacketSentObserver {
 public:
  virtual void OnFirstPacketSent(rtcmedia::MediaType media_type) = 0;

 protected:
  virtual ~FirstPacketSentObserver() = default;
};

class RtpSenderInterface : public rtc::RefCountInterface {
 public:
  // `track` may be null; false when it cannot be attached.
  virtual bool SetTrack(MediaStreamTrackInterface* track) = 0;
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const = 0;
  // 0 while none is assigned.
  virtual uint32_t ssrc() const = 0;
  virtual rtcmedia::MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual void SetStreams(const std::vector<std::string>& stream_ids) = 0;
  virtual std::vector<RtpEncodingParameters> init_send_encodings() const = 0;
  virtual RtpParameters GetParameters() const = 0;
  virtual RTCError SetParameters(const RtpParameters& parameters) = 0;
  // Null for video.
  virtual rtc::scoped_refptr<DtmfSenderInterface> GetDtmfSender() const = 0;
  virtual void SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor) = 0;
  virtual rtc::scoped_refptr<FrameEncryptorInterface> GetFrameEncryptor() const = 0;
  virtual VEXOAudioLevel GetAudioLevel() = 0;
  virtual void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> feedback) = 0;
  virtual void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> feedback) = 0;
  virtual void SetEncoderToPacketizerFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> transformer) = 0;
  virtual void SetFirstPacketSentObserver(FirstPacketSentObserver* /*observer*/) {}
  virtual RtpVideoSenderInterface* GetRtpVideoSender() { return nullptr; }

 protected:
  ~RtpSenderInterface() override = default;
};

}  // namespace vrtc

#endif  // API_RTP_SENDER_INTERFACE_H_
