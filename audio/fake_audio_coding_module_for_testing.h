// Stand-ins for the send channel's tests until the audio coding module's
// implementation lands: a coding module that runs the installed encoder on
// each 10 ms frame and hands every payload to the packetization callback
// synchronously, on the caller's thread (no resampling, no checks), and an
// L16 encoder (big-endian 16-bit PCM, one 10 ms frame a packet) that records
// what the channel tells it.
//
//   auto acm = std::make_unique<test::PassThroughAudioCodingModule>();
//   test::PassThroughAudioCodingModule* fake = acm.get();
//   deps.audio_coding = std::move(acm);
//   channel.SetEncoder(96, std::make_unique<test::RecordingL16Encoder>(96, 48000, 1));
#ifndef AUDIO_FAKE_AUDIO_CODING_MODULE_FOR_TESTING_H_
#define AUDIO_FAKE_AUDIO_CODING_MODULE_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_encoder.h"
#include "modules/audio_coding/include/audio_coding_module.h"
#include "rtc_base/buffer.h"

namespace test {

// Packs one 10 ms frame per packet. Its target bitrate is rate × 16 × channels, e.g. 48000 Hz mono
// gives 768000 bps. The public vectors are guarded by `mutex`, and readers must lock it too.
class RecordingL16Encoder : public vrtc::AudioEncoder {
 public:
  RecordingL16Encoder(int payload_type, int sample_rate_hz, size_t channels)
      : payload_type_(payload_type), sample_rate_hz_(sample_rate_hz), channels_(channels) {}

  int SampleRateHz() const override { return sample_rate_hz_; }
  size_t NumChannels() const override { return channels_; }
  size_t Num10MsFramesInNextPacket() const override { return 1; }
  size_t Max10MsFramesInAPacket() const override { return 1; }
  int GetTargetBitrate() const override { return sample_rate_hz_ * 16 * static_cast<int>(channels_); }
  void Reset() override {}

  // Each callback appends under the lock because the channel may call from any of its threads.
  void OnReceivedUplinkPacketLossFraction(float fraction) override {
    std::lock_guard<std::mutex> lock(mutex);
    loss_fractions.push_back(fraction);
  }
  void OnReceivedUplinkRecoverablePacketLossFraction(float fraction) override {
    std::lock_guard<std::mutex> lock(mutex);
    recoverable_loss_fractions.push_back(fraction);
  }
  void OnReceivedRtt(int rtt_ms) override {
    std::lock_guard<std::mutex> lock(mutex);
    rtts.push_back(rtt_ms);
  }
  void OnReceivedUplinkAllocation(vrtc::BitrateAllocationUpdate update) override {
    std::lock_guard<std::mutex> lock(mutex);
    allocations.push_back(update.target_bitrate.bps());
  }

  std::mutex mutex;
  std::vector<float> loss_fractions;
  std::vector<float> recoverable_loss_fractions;
  std::vector<int> rtts;
  std::vector<int64_t> allocations;

 protected:
  // Appends to `encoded`, keeping any bytes already there. Each sample is written high byte first,
  // so -2 (0xFFFE) becomes FF FE, and 480 mono samples give 960 bytes.
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override {
    const size_t old_size = encoded->size();
    encoded->SetSize(old_size + 2 * audio.size());
    uint8_t* out = encoded->data() + old_size;
    for (size_t i = 0; i < audio.size(); ++i) {
      const uint16_t sample = static_cast<uint16_t>(audio[i]);
      out[2 * i] = static_cast<uint8_t>(sample >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(sample & 0xFF);
    }
    EncodedInfo info;
    info.encoded_bytes = 2 * audio.size();
    info.encoded_timestamp = rtp_timestamp;
    info.payload_type = payload_type_;
    return info;
  }

 private:
  const int payload_type_;
  const int sample_rate_hz_;
  const size_t channels_;
};

// Only the encoding path works. Receive-side calls return -1 or 0, or do nothing.
class PassThroughAudioCodingModule : public vrtc::AudioCodingModule {
 public:
  void ModifyEncoder(std::function<void(std::unique_ptr<vrtc::AudioEncoder>*)> modifier) override {
    // The mutex is recursive, so the modifier, or SendData in Add10MsData, can call back into this
    // module on the same thread without deadlock.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    modifier(&encoder_);
  }
  int32_t RegisterTransportCallback(vrtc::AudioPacketizationCallback* transport) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    transport_ = transport;
    return 0;
  }
  int32_t Add10MsData(const vrtc::AudioFrame& frame) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Counted before the encoder check, so every call counts, including those that return -1 with
    // no encoder set.
    ++frames;
    if (!encoder_) return -1;
    rtc::Buffer encoded;
    // The frame's timestamp_ is the RTP timestamp, and the samples go in interleaved,
    // samples_per_channel_ × num_channels_ in total.
    const vrtc::AudioEncoder::EncodedInfo info = encoder_->Encode(
        frame.timestamp_,
        absl::Span<const int16_t>(frame.data(), frame.samples_per_channel_ * frame.num_channels_),
        &encoded);
    // An empty encode sends nothing and returns 0.
    if (info.encoded_bytes == 0) return 0;
    if (transport_ != nullptr) {
      // Results are appended in call order while the lock is held.
      send_results.push_back(transport_->SendData(
          info.speech ? vrtc::kAudioFrameSpeech : vrtc::kAudioFrameCN,
          static_cast<uint8_t>(info.payload_type), info.encoded_timestamp, encoded.data(),
          encoded.size()));
    }
    return static_cast<int32_t>(encoded.size());
  }
  int SetPacketLossRate(int) override { return 0; }
  int RegisterVADCallback(vrtc::ACMVADCallback*) override { return 0; }
  int InitializeReceiver() override { return 0; }
  void SetReceiveCodecs(const std::map<int, vrtc::SdpAudioFormat>&) override {}
  int IncomingPacket(const uint8_t*, size_t, const vrtc::ParsedRtpHeader&,
                     const absl::optional<vrtc::RtpPacketSideInfo>&) override {
    return -1;
  }
  int PlayoutData10Ms(int, vrtc::AudioFrame*, bool*) override { return -1; }
  int GetNetworkStatistics(vrtc::AcmNetworkStatistics*) override { return 0; }
  vrtc::ANAStats GetANAStats() const override { return vrtc::ANAStats(); }

  // Atomic so test threads can read the count without taking mutex_.
  std::atomic<int> frames{0};
  // What SendData answered, per payload (encoder queue).
  std::vector<int32_t> send_results;

 private:
  std::recursive_mutex mutex_;
  std::unique_ptr<vrtc::AudioEncoder> encoder_;
  vrtc::AudioPacketizationCallback* transport_ = nullptr;
};

}  // namespace test

#endif  // AUDIO_FAKE_AUDIO_CODING_MODULE_FOR_TESTING_H_
