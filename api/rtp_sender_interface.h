// Senders and receivers of the peer-connection API, their feedback
// interfaces and the audio-level record.
//
//   vrtc::RtpParameters parameters = sender->GetParameters();
//   parameters.encodings[0].active = false;
//   vrtc::RTCError error = sender->SetParameters(parameters);
#ifndef API_RTP_SENDER_INTERFACE_H_
#define API_RTP_SENDER_INTERFACE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtc_error.h"
#include "api/rtp_parameters.h"
#include "api/rtp_transceiver_init.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class FrameTransformerInterface;

// The level of a sender's or receiver's audio. `id` is all ones when the
// sender or receiver has no media channel and 0 when there is no level.
struct VEXOAudioLevel {
  uint32_t id = 0;
  int32_t level = 0;
};

class EncoderStatsFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnTargetBitrateChanged(uint32_t bitrate_bps) = 0;
  virtual void OnKeyFrameRequested() = 0;

 protected:
  ~EncoderStatsFeedback() override = default;
};

class DecoderStatsFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnFirstFrameDecoded() = 0;
  virtual void OnSeiMessage(const std::string& message) = 0;

 protected:
  ~DecoderStatsFeedback() override = default;
};

class RtpSenderInterface : public rtc::RefCountInterface {
 public:
  virtual bool SetTrack(MediaStreamTrackInterface* track) = 0;
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual uint32_t ssrc() const = 0;
  virtual rtcmedia::MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual RtpParameters GetParameters() const = 0;
  virtual RTCError SetParameters(const RtpParameters& parameters) = 0;
  virtual VEXOAudioLevel GetAudioLevel() = 0;
  virtual void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> feedback) = 0;
  virtual void SetEncoderToPacketizerFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> transformer) = 0;

 protected:
  ~RtpSenderInterface() override = default;
};

class RtpReceiverObserverInterface {
 public:
  virtual void OnFirstPacketReceived(rtcmedia::MediaType media_type) = 0;
  virtual void OnSeiMessage(const std::string& message) = 0;

 protected:
  virtual ~RtpReceiverObserverInterface() = default;
};

class RtpReceiverInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual rtcmedia::MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual RtpParameters GetParameters() const = 0;
  virtual void SetObserver(RtpReceiverObserverInterface* observer) = 0;
  virtual void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> feedback) = 0;
  virtual void SetStreamId(const std::string& stream_id) = 0;
  virtual void SetConsumerIsScreen() = 0;
  virtual void ConsumerPauseOrResume(bool pause) = 0;
  virtual VEXOAudioLevel GetAudioLevel() = 0;

 protected:
  ~RtpReceiverInterface() override = default;
};

class RtpTransceiverInterface : public rtc::RefCountInterface {
 public:
  virtual rtcmedia::MediaType media_type() const = 0;
  virtual absl::optional<std::string> mid() const = 0;
  virtual rtc::scoped_refptr<RtpSenderInterface> sender() const = 0;
  virtual rtc::scoped_refptr<RtpReceiverInterface> receiver() const = 0;
  virtual bool stopped() const = 0;
  virtual RtpTransceiverDirection direction() const = 0;
  virtual void SetDirection(RtpTransceiverDirection new_direction) = 0;
  virtual absl::optional<RtpTransceiverDirection> current_direction() const = 0;
  virtual void Stop() = 0;

 protected:
  ~RtpTransceiverInterface() override = default;
};

}  // namespace vrtc

#endif  // API_RTP_SENDER_INTERFACE_H_
