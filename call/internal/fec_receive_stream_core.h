// The body the three FEC receive streams share: configuration checks with
// their warnings, the decoder, the FEC SSRC's receive statistics, the
// receiver-only RTP/RTCP module on the process thread and the registration
// with the video receiver controller. The streams differ only in a
// FecStreamKind and the decoder they hand in.
#ifndef CALL_INTERNAL_FEC_RECEIVE_STREAM_CORE_H_
#define CALL_INTERNAL_FEC_RECEIVE_STREAM_CORE_H_

#include <stdint.h>

#include <functional>
#include <memory>

#include "call/flexfec_receive_stream.h"

namespace vrtc {

class Clock;
class ProcessThread;
class ReceiveStatistics;
class RecoveredPacketReceiver;
class RtcpRttStats;
class RtpPacketReceived;
class RtpRtcp;
class RtpStreamReceiverControllerInterface;
class RtpStreamReceiverInterface;

namespace internal {

struct FecStreamKind {
  const char* prefix;           // "[FEC]"
  const char* scheme;           // "FlexFEC" in the check warnings
  const char* config_name;      // "FlexfecConfig" in the "multiple" warning
  const char* disabled_scheme;  // "FlexFEC" in the "multiple" warning
  const char* useless_line;     // "This FlexfecReceiveStream will therefore be useless."
  const char* receiver_name;    // "FlexFecReceiver"
  const char* impl_name;        // "FlexfecReceiveStreamImpl"
  bool counts_network_rate;     // RS and RQ count FEC bytes as "VideoFEC"
};

extern const FecStreamKind kFlexfecKind;
extern const FecStreamKind kRSfecKind;
extern const FecStreamKind kRQfecKind;

// What the core needs of a decoder.
class FecDecoder {
 public:
  virtual ~FecDecoder() = default;
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;
};

template <typename Decoder>
class FecDecoderAdapter : public FecDecoder {
 public:
  explicit FecDecoderAdapter(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
  void OnRtpPacket(const RtpPacketReceived& packet) override { decoder_->OnRtpPacket(packet); }

 private:
  std::unique_ptr<Decoder> decoder_;
};

class FecReceiveStreamCore {
 public:
  // Builds the decoder for the one protected SSRC through `make_decoder`
  // when the configuration passes its checks.
  using DecoderFactory = std::function<std::unique_ptr<FecDecoder>(
      uint32_t fec_ssrc, uint32_t protected_ssrc, RecoveredPacketReceiver* recovered)>;

  FecReceiveStreamCore(const FecStreamKind& kind, Clock* clock,
                       const FlexfecReceiveStream::Config& config,
                       RecoveredPacketReceiver* recovered_packet_receiver, RtcpRttStats* rtt_stats,
                       ProcessThread* process_thread, const DecoderFactory& make_decoder);
  ~FecReceiveStreamCore();
  FecReceiveStreamCore(const FecReceiveStreamCore&) = delete;
  FecReceiveStreamCore& operator=(const FecReceiveStreamCore&) = delete;

  // The last step of construction, once the stream is whole: from here on
  // packets of the FEC SSRC reach `stream`.
  void Register(RtpStreamReceiverControllerInterface* receiver_controller,
                RtpPacketSinkInterface* stream);

  void OnRtpPacket(const RtpPacketReceived& packet);
  FlexfecReceiveStream::Stats GetStats() const;
  uint32_t GetBitrateInWindow(int64_t window_ms, bool peak) const;
  const FlexfecReceiveStream::Config& config() const { return config_; }

 private:
  const FecStreamKind& kind_;
  const FlexfecReceiveStream::Config config_;
  std::unique_ptr<FecDecoder> decoder_;
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<RtpRtcp> rtp_rtcp_;
  ProcessThread* const process_thread_;
  std::unique_ptr<RtpStreamReceiverInterface> receiver_;
};

}  // namespace internal
}  // namespace vrtc

#endif  // CALL_INTERNAL_FEC_RECEIVE_STREAM_CORE_H_
