// The receiving half of a transceiver: one incoming media stream with its
// remote track, and the per-stream controls the application reaches through
// the receiver's thread proxy (parameters, decryption, playout delay, audio
// level, end-to-end delay, key frames, layers).
//
//   rtc::scoped_refptr<vrtc::RtpReceiverInterface> receiver = transceiver->receiver();
//   vrtc::VEXOAudioLevel level = receiver->GetAudioLevel();
//   if (level.peer_id != 0xFFFFFFFFu) Show(level.volume);
#ifndef API_RTP_RECEIVER_INTERFACE_H_
#define API_RTP_RECEIVER_INTERFACE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/dtls_transport_interface.h"
#include "api/frame_transformer_interface.h"
#include "api/e2e_delay_info.h"
#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/rtp_parameters.h"
#include "api/rtp_source.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace vrtc {


// The end-to-end delay breakdown of one receive stream.
using E2EDelayInfo = E2eDelayInfo;

// The received (or sent) audio level of one stream.
struct VEXOAudioLevel {
  // The peer the stream reports while active, 0 when inactive, all ones
  // when no level could be asked for.
  uint32_t peer_id = 0;
  // In dB, 0 or negative.
  int32_t volume = 0;
};

// Decrypts frames of the system's end-to-end encryption before decoding.
// An application's frame decryptor, attached to a receiver. The defaults
// decrypt nothing: every frame reports a failure.
class FrameDecryptorInterface : public rtc::RefCountInterface {
 public:
  struct Result {
    enum class Status : int32_t { kOk = 0, kRecoverable = 1, kFailedToDecrypt = 2, kUnknown = 3 };
    Result() = default;
    Result(Status status, size_t bytes_written) : status(status), bytes_written(bytes_written) {}
    bool IsOk() const { return status == Status::kOk; }
    Status status = Status::kFailedToDecrypt;
    size_t bytes_written = 0;
  };

  // Decrypts `encrypted_frame` into `frame` (which may be the same memory),
  // writing at most `frame.size()` bytes.
  virtual Result Decrypt(rtcmedia::MediaType /*media_type*/, const std::vector<uint32_t>& /*csrcs*/,
                         absl::Span<const uint8_t> /*additional_data*/,
                         absl::Span<const uint8_t> /*encrypted_frame*/,
                         absl::Span<uint8_t> /*frame*/) {
    return Result();
  }
  // The most plaintext bytes a frame of `encrypted_frame_size` can give.
  virtual size_t GetMaxPlaintextByteSize(rtcmedia::MediaType /*media_type*/,
                                         size_t encrypted_frame_size) {
    return encrypted_frame_size;
  }

 protected:
  ~FrameDecryptorInterface() override = default;
};

// Told by a video receive stream about decoding.
class DecoderStatsFeedback : public rtc::RefCountInterface {
 public:
  // Called once, with 1, when the first decoded frame is handed over.
  virtual void OnFirstFrameDecodedNotice(int32_t notice) = 0;
  // Carries a message found in the stream (an SEI payload) to the consumer.
  virtual void OnFeedbackMessage(const void* message) = 0;

 protected:
  ~DecoderStatsFeedback() override = default;
};

class RtpReceiverObserverInterface {
 public:
  virtual void OnFirstPacketReceived(rtcmedia::MediaType media_type) = 0;

 protected:
  virtual ~RtpReceiverObserverInterface() = default;
};

class RtpReceiverInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  // Null before a transport was negotiated.
  virtual rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams() const = 0;
  virtual rtcmedia::MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  virtual RtpParameters GetParameters() const = 0;
  virtual bool SetParameters(const RtpParameters& parameters) = 0;
  virtual void SetObserver(RtpReceiverObserverInterface* observer) = 0;
  virtual void SetJitterBufferMinimumDelay(absl::optional<double> delay_seconds) = 0;
  virtual std::vector<RtpSource> GetSources() const = 0;
  virtual void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) = 0;
  virtual void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> /*feedback*/) {}
  virtual rtc::scoped_refptr<FrameDecryptorInterface> GetFrameDecryptor() const = 0;
  virtual void SetDepacketizerToDecoderFrameTransformer(
      rtc::scoped_refptr<FrameTransformerInterface> /*frame_transformer*/) {}
  virtual void ConsumerPauseOrResume(bool pause) = 0;
  virtual void RequestKeyFrame() = 0;
  virtual void SetConsumerIsScreen() = 0;
  virtual void ChangeLayer(int layer) = 0;
  virtual VEXOAudioLevel GetAudioLevel() = 0;
  virtual absl::optional<E2EDelayInfo> GetE2EDelay() = 0;
  virtual void SetStreamId(std::string stream_id) = 0;

 protected:
  ~RtpReceiverInterface() override = default;
};

}  // namespace vrtc

#endif  // API_RTP_RECEIVER_INTERFACE_H_
