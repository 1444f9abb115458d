#include "audio/fake_jitter_buffer_for_testing.h"

#include <algorithm>

namespace vrtc {
namespace voe {

// The count rises on every call, even when keeping is off, so the total stays right without
// copying payloads. Always returns 0.
int FakeJitterBufferForTesting::InsertPacket(const ParsedRtpHeader& header, const uint8_t* payload,
                                             size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++inserted_count_;
  if (!keep_inserted_) return 0;
  Inserted entry;
  entry.header = header;
  // A null payload is marked and leaves payload empty, which lets a test tell it apart from a
  // non-null, zero-length one; length is read only when payload is non-null.
  entry.payload_was_null = payload == nullptr;
  if (payload != nullptr) entry.payload.assign(payload, payload + length);
  inserted_.push_back(std::move(entry));
  return 0;
}

// Returns a copy taken under the lock, so the caller can iterate while insertions go on.
std::vector<FakeJitterBufferForTesting::Inserted> FakeJitterBufferForTesting::inserted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inserted_;
}

size_t FakeJitterBufferForTesting::inserted_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inserted_count_;
}

void FakeJitterBufferForTesting::set_keep_inserted(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_inserted_ = keep;
}

void FakeJitterBufferForTesting::QueueFrame(const ScriptedFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.push_back(frame);
}

// Produces one 10 ms frame: samples_per_channel is sample_rate_hz / 100, so 48000 Hz gives 480
// samples per channel, each set to sample_value.
int FakeJitterBufferForTesting::GetAudio(int sample_rate_hz, AudioFrame* frame, bool* muted) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++calls_;
  ScriptedFrame script;
  if (!frames_.empty()) {
    script = frames_.front();
    frames_.pop_front();
    // A dequeued frame becomes the template for later repeats, and its timestamp restarts the
    // repeat counter.
    last_frame_ = script;
    repeat_timestamp_ = script.rtp_timestamp;
  } else {
    script = last_frame_;
    // With the queue empty the last frame repeats, its timestamp one frame further on. A frame at
    // 1000 pulled at 16000 Hz, then two more pulls, yields 1000, 1160, 1320. With nothing ever
    // queued, the default frame repeats from 0, so the first pull gets 160.
    repeat_timestamp_ += static_cast<uint32_t>(sample_rate_hz / 100);
    script.rtp_timestamp = repeat_timestamp_;
  }
  // A failing frame still counts as a call and is still taken off the queue, but the output frame,
  // muted flag and last output rate stay untouched. If it is the last one queued, every later
  // repeat fails too.
  if (script.fail) return -1;
  const size_t samples_per_channel = static_cast<size_t>(sample_rate_hz / 100);
  std::vector<int16_t> samples(samples_per_channel * script.num_channels, script.sample_value);
  frame->UpdateFrame(script.rtp_timestamp, samples.data(), samples_per_channel, sample_rate_hz,
                     script.speech_type, AudioFrame::kVadUnknown, script.num_channels);
  frame->packet_infos_ = RtpPacketInfos(script.packet_infos);
  // So LastOutputSampleRate reports the rate of the last successful pull, and 0 before any.
  last_output_rate_ = sample_rate_hz;
  *muted = script.muted;
  return 0;
}

void FakeJitterBufferForTesting::SetCodecs(const std::map<int, SdpAudioFormat>& codecs) {
  std::lock_guard<std::mutex> lock(mutex_);
  codecs_ = codecs;
}

std::map<int, SdpAudioFormat> FakeJitterBufferForTesting::codecs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return codecs_;
}

absl::optional<std::pair<int, SdpAudioFormat>> FakeJitterBufferForTesting::LastDecoder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_decoder_;
}

void FakeJitterBufferForTesting::set_last_decoder(
    absl::optional<std::pair<int, SdpAudioFormat>> decoder) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_decoder_ = std::move(decoder);
}

// Derived from the clock rate of the decoder set by set_last_decoder, not from inserted packets.
// Empty until one is set.
absl::optional<int> FakeJitterBufferForTesting::LastPacketSampleRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!last_decoder_) return absl::nullopt;
  return last_decoder_->second.clockrate_hz;
}

int FakeJitterBufferForTesting::LastOutputSampleRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_output_rate_;
}

absl::optional<uint32_t> FakeJitterBufferForTesting::PlayoutTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return playout_timestamp_;
}

void FakeJitterBufferForTesting::set_playout_timestamp(absl::optional<uint32_t> timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  playout_timestamp_ = timestamp;
}

int FakeJitterBufferForTesting::FilteredCurrentDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return filtered_delay_ms_;
}

void FakeJitterBufferForTesting::set_filtered_current_delay_ms(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  filtered_delay_ms_ = delay_ms;
}

// The larger of the two, e.g. filtered 60 and minimum 100 gives 100. The base minimum delay plays
// no part.
int FakeJitterBufferForTesting::TargetDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::max(filtered_delay_ms_, minimum_delay_ms_);
}

void FakeJitterBufferForTesting::SetMinimumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  minimum_delay_ms_ = delay_ms;
}

int FakeJitterBufferForTesting::minimum_delay_ms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return minimum_delay_ms_;
}

// The value is ignored and not stored.
void FakeJitterBufferForTesting::SetMaximumDelay(int) {}

// Always accepts and stores the value as given.
bool FakeJitterBufferForTesting::SetBaseMinimumDelayMs(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  base_minimum_delay_ms_ = delay_ms;
  return true;
}

int FakeJitterBufferForTesting::GetBaseMinimumDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return base_minimum_delay_ms_;
}

void FakeJitterBufferForTesting::EnableNack(size_t max_packets) {
  std::lock_guard<std::mutex> lock(mutex_);
  nack_max_packets_ = max_packets;
}

void FakeJitterBufferForTesting::DisableNack() {
  std::lock_guard<std::mutex> lock(mutex_);
  nack_max_packets_.reset();
}

absl::optional<size_t> FakeJitterBufferForTesting::nack_max_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nack_max_packets_;
}

// rtt is ignored. Each call returns the scripted list and is counted, which is why the counter is
// mutable inside this const method.
std::vector<uint16_t> FakeJitterBufferForTesting::GetNackList(int64_t) const {
  std::lock_guard<std::mutex> lock(mutex_);
  ++nack_list_requests_;
  return nack_list_;
}

int FakeJitterBufferForTesting::nack_list_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nack_list_requests_;
}

void FakeJitterBufferForTesting::set_nack_list(std::vector<uint16_t> list) {
  std::lock_guard<std::mutex> lock(mutex_);
  nack_list_ = std::move(list);
}

// Only calls_to_neteq is filled, from the number of GetAudio calls (failed ones included); the
// other fields keep their defaults.
DecodingCallStats FakeJitterBufferForTesting::GetDecodingCallStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  DecodingCallStats stats;
  stats.calls_to_neteq = calls_;
  return stats;
}

// The arguments are discarded; only the number of calls is kept.
void FakeJitterBufferForTesting::UpdateNetworkInfo(int, int64_t, int64_t, float) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++network_info_updates_;
}

int FakeJitterBufferForTesting::network_info_updates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return network_info_updates_;
}

ChannelNetworkStatistics FakeJitterBufferForTesting::GetNetworkStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return network_statistics_;
}

void FakeJitterBufferForTesting::set_network_statistics(
    const ChannelNetworkStatistics& statistics) {
  std::lock_guard<std::mutex> lock(mutex_);
  network_statistics_ = statistics;
}

}  // namespace voe
}  // namespace vrtc
