/*
 * Bridges the NetEq jitter-buffer interface to an external engine reached through a C handle. Each
 * instance creates one engine handle in its constructor and destroys it in its destructor. Every
 * NetEq operation takes the same mutex before touching the handle, so calls from different threads
 * reach the engine one at a time. Helpers in the anonymous namespace copy RTP headers and side
 * information into the engine's structs on the way in, and turn the engine's per-packet records
 * into RtpPacketInfo on the way out. Counts the engine writes back are clamped to the local buffer
 * sizes before use, and operations with no engine call return fixed answers.
 */
#include "modules/audio_coding/neteq/neteq_impl_v1.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Process-wide count of bridges created. Each constructor takes the next value so that log lines
// from several bridges can be told apart. The count only increases, so an index is never reused
// after its bridge is destroyed.
std::atomic<int> g_instance_counter{0};

// Length of the stack array GetAudio hands the engine for per-packet records. The count the engine
// reports back is clamped to this length.
constexpr size_t kPacketInfoCapacity = 15;
// Size of the buffer GetDecoderFormat hands the engine for the codec name. The name read back is
// at most this many characters.
constexpr size_t kNameBufferBytes = 128;

// Zeroes the engine struct before filling it, so any field not set here reaches the engine as 0.
// All 15 CSRC slots are copied whatever num_csrcs says, and csrc_count tells the engine how many
// of them are meaningful.
OveloNetEqRtpHeader ToEngineHeader(const ParsedRtpHeader& header) {
  OveloNetEqRtpHeader out;
  memset(&out, 0, sizeof(out));
  out.marker = header.marker_bit ? 1 : 0;
  out.payload_type = header.payload_type;
  out.sequence_number = header.sequence_number;
  out.timestamp = header.timestamp;
  out.ssrc = header.ssrc;
  out.csrc_count = header.num_csrcs;
  for (size_t i = 0; i < 15; ++i) out.csrcs[i] = header.arr_of_csrcs[i];
  out.padding_length = static_cast<uint32_t>(header.padding_length);
  out.header_length = static_cast<uint32_t>(header.header_length);
  out.payload_type_frequency = header.payload_type_frequency;
  return out;
}

// With nullopt the result stays all zeros, which is what the engine receives for a packet inserted
// without side information. Otherwise the four fields are copied, the byte array by the size of
// the engine struct's array.
OveloNetEqPacketSideInfo ToEngineSideInfo(const absl::optional<RtpPacketSideInfo>& side_info) {
  OveloNetEqPacketSideInfo out;
  memset(&out, 0, sizeof(out));
  if (side_info) {
    out.value0 = side_info->value0;
    memcpy(out.bytes, side_info->bytes, sizeof(out.bytes));
    out.value1 = side_info->value1;
    out.value2 = side_info->value2;
  }
  return out;
}

// csrc_count comes from the engine and is capped at 15, the size of its csrcs array, so a larger
// count cannot read past the array. The receive time is turned from microseconds into milliseconds
// by integer division, so 123456 us gives 123 ms.
RtpPacketInfo FromEnginePacketInfo(const OveloNetEqPacketInfo& in) {
  const size_t csrc_count = std::min<size_t>(in.csrc_count, 15);
  RtpPacketInfo info;
  info.set_ssrc(in.ssrc);
  info.set_csrcs(std::vector<uint32_t>(in.csrcs, in.csrcs + csrc_count));
  info.set_rtp_timestamp(in.rtp_timestamp);
  info.set_sequence_number(static_cast<uint16_t>(in.sequence_number & 0xff));
  info.set_audio_level(in.audio_level);
  info.set_absolute_capture_time(AbsoluteCaptureTime{
      static_cast<uint64_t>(in.absolute_capture_timestamp), in.estimated_capture_clock_offset});
  info.set_receive_time_ms(in.receive_time_us / 1000);
  RtpPacketSideInfo side_info;
  side_info.value0 = in.side_info.value0;
  memcpy(side_info.bytes, in.side_info.bytes, sizeof(side_info.bytes));
  side_info.value1 = in.side_info.value1;
  side_info.value2 = in.side_info.value2;
  info.set_side_info(side_info);
  return info;
}

}  // namespace

// The index is the counter value after the increment, so the first bridge in a process gets 1. The
// NACK buffer is allocated once with kNackCapacity zeroed entries and reused by every GetNackList
// call. The config is only logged and is not passed to the engine.
NetEqImplV1::NetEqImplV1(const NetEq::Config& config)
    : instance_index_(g_instance_counter.fetch_add(1) + 1),
      nack_buffer_(new uint16_t[kNackCapacity]()) {
  RTC_LOG(LS_INFO) << "NetEqImplV1 config: " << config.ToString();
  RTC_LOG(LS_INFO) << "NetEqImplV1 create_ovelo_netEq in! ";
  handle_ = create_ovelo_netEq_c();
  // The version query runs only when info logging is on, so the engine is not called for a result
  // that would be discarded.
  if (RTC_LOG_IS_ON(LS_INFO)) {
    RTC_LOG(LS_INFO) << "ovelo_netEq_ptr_c version: " << ovelo_netEq_get_version(handle_);
  }
}

// Destroys the handle only if creation produced one. No lock is taken here, so no other call may
// still be running on this instance.
NetEqImplV1::~NetEqImplV1() {
  RTC_LOG(LS_INFO) << "~NetEqImplV1" << " index: " << instance_index_ << " in";
  if (handle_ != nullptr) destroy_ovelo_netEq_c(handle_);
  handle_ = nullptr;
}

void NetEqImplV1::LogCall(const char* operation) const {
  RTC_LOG(LS_INFO) << operation << " index: " << instance_index_ << " in";
}

// Header and side information are converted first, and the engine's own result is returned
// unchanged to the caller. -1 is also returned for a length that does not fit an int.
int NetEqImplV1::InsertPacket(const ParsedRtpHeader& rtp_header,
                              const absl::optional<RtpPacketSideInfo>& side_info,
                              const uint8_t* payload, size_t payload_length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const OveloNetEqRtpHeader header = ToEngineHeader(rtp_header);
  const OveloNetEqPacketSideInfo engine_side_info = ToEngineSideInfo(side_info);
  // The engine takes an int length; an RTP payload never comes near it.
  if (payload_length > static_cast<size_t>(INT32_MAX)) return -1;
  return ovelo_netEq_insert_packet(handle_, &header, &engine_side_info, payload,
                                   static_cast<int>(payload_length));
}

// Only takes the lock; the header is not forwarded, so the engine never learns of the empty
// packet.
void NetEqImplV1::InsertEmptyPacket(const ParsedRtpHeader& /*rtp_header*/) {
  std::lock_guard<std::mutex> lock(mutex_);
}

// The engine writes samples straight into the frame's data and updates timestamp_ in place.
// Layout, speech type, VAD state, mute and up to kPacketInfoCapacity packet records come back
// through locals that start from the frame's current values. The requested rate is the frame's
// current sample_rate_hz_, so later calls ask for whatever rate the previous call stored.
// action_override is ignored.
int NetEqImplV1::GetAudio(AudioFrame* audio_frame, bool* muted,
                          absl::optional<NetEqOperation> /*action_override*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  OveloNetEqPacketInfo packet_infos[kPacketInfoCapacity];
  memset(packet_infos, 0, sizeof(packet_infos));
  // In/out: tells the engine how many records the array holds and receives how many it filled.
  int packet_info_count = static_cast<int>(kPacketInfoCapacity);
  int speech_type = audio_frame->speech_type_;
  int vad_activity = audio_frame->vad_activity_;
  size_t samples_per_channel = audio_frame->samples_per_channel_;
  int sample_rate_hz = audio_frame->sample_rate_hz_;
  size_t num_channels = audio_frame->num_channels_;
  bool engine_muted = false;
  const int result = ovelo_netEq_get_audio_and_packet_info(
      handle_, audio_frame->sample_rate_hz_, &audio_frame->timestamp_,
      audio_frame->mutable_data(), &samples_per_channel, &sample_rate_hz, &speech_type,
      &vad_activity, &num_channels, &engine_muted, packet_infos, &packet_info_count);
  *muted = engine_muted;

  // The engine writes the counts itself; a frame that is not 10 ms at the
  // written rate, or larger than the frame's buffer, cannot be handed on.
  const bool plausible =
      num_channels > 0 && sample_rate_hz > 0 &&
      samples_per_channel == static_cast<size_t>(sample_rate_hz / 100) &&
      samples_per_channel <= AudioFrame::kMaxDataSizeSamples / num_channels;
  // Only a successful call is checked. Because num_channels is tested first, the division never
  // sees zero. At 16000 Hz only 160 samples pass, and the per-channel limit refuses a frame whose
  // total samples would not fit the frame's buffer. A refused frame is reset and reported muted
  // with -1, so none of the engine's layout reaches the caller.
  if (result == 0 && !plausible) {
    RTC_LOG(LS_ERROR) << "NetEqImplV1 index: " << instance_index_
                      << " engine frame refused: " << samples_per_channel << " samples x "
                      << num_channels << " channels at " << sample_rate_hz << " Hz";
    audio_frame->Reset();
    *muted = true;
    return -1;
  }
  // The layout is copied only after the check, so after a successful call the frame's counts never
  // describe more samples than its buffer holds.
  audio_frame->samples_per_channel_ = samples_per_channel;
  audio_frame->sample_rate_hz_ = sample_rate_hz;
  audio_frame->num_channels_ = num_channels;
  audio_frame->speech_type_ = static_cast<AudioFrame::SpeechType>(speech_type);
  audio_frame->vad_activity_ = static_cast<AudioFrame::VADActivity>(vad_activity);

  std::vector<RtpPacketInfo> infos;
  // A negative count becomes 0 and one above 15 becomes 15, so only entries the array can hold are
  // converted; a reported 20 yields 15 records.
  const size_t count = std::min<size_t>(std::max(packet_info_count, 0), kPacketInfoCapacity);
  infos.reserve(count);
  for (size_t i = 0; i < count; ++i) infos.push_back(FromEnginePacketInfo(packet_infos[i]));
  audio_frame->packet_infos_ = RtpPacketInfos(std::move(infos));
  return result;
}

void NetEqImplV1::SetCodecs(const std::map<int, SdpAudioFormat>& /*codecs*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("SetCodecs");
}

bool NetEqImplV1::RegisterPayloadType(int /*rtp_payload_type*/,
                                      const SdpAudioFormat& /*audio_format*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("RegisterPayloadType");
  return false;
}

int NetEqImplV1::RemovePayloadType(uint8_t rtp_payload_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("RemovePayloadType");
  return ovelo_netEq_remove_payload_type(handle_, rtp_payload_type);
}

void NetEqImplV1::RemoveAllPayloadTypes() {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("RemoveAllPayloadTypes");
  ovelo_netEq_remove_all_payload_types(handle_);
}

// Returns true without contacting the engine, so the requested minimum delay has no effect.
bool NetEqImplV1::SetMinimumDelay(int /*delay_ms*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  return true;
}

bool NetEqImplV1::SetMaximumDelay(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ovelo_netEq_set_maximum_delay(handle_, delay_ms);
}

bool NetEqImplV1::SetBaseMinimumDelayMs(int delay_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ovelo_netEq_set_base_minimum_delay_ms(handle_, delay_ms);
}

int NetEqImplV1::GetBaseMinimumDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ovelo_netEq_get_base_minimum_delay_ms(handle_);
}

int NetEqImplV1::TargetDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ovelo_netEq_target_delay_ms(handle_);
}

int NetEqImplV1::FilteredCurrentDelayMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ovelo_netEq_filtered_current_delay_ms(handle_);
}

// The engine fills a zeroed struct, so any field it leaves alone is copied out as 0. The fields
// are copied even when the result reports failure, and the result is returned unchanged.
int NetEqImplV1::NetworkStatistics(NetEqNetworkStatistics* stats) {
  std::lock_guard<std::mutex> lock(mutex_);
  OveloNetEqNetworkStatistics in;
  memset(&in, 0, sizeof(in));
  const int result = ovelo_netEq_network_statistics(handle_, &in);
  stats->current_buffer_size_ms = in.current_buffer_size_ms;
  stats->preferred_buffer_size_ms = in.preferred_buffer_size_ms;
  stats->jitter_peaks_found = in.jitter_peaks_found;
  stats->packet_loss_rate = in.packet_loss_rate;
  stats->expand_rate = in.expand_rate;
  stats->speech_expand_rate = in.speech_expand_rate;
  stats->preemptive_rate = in.preemptive_rate;
  stats->accelerate_rate = in.accelerate_rate;
  stats->secondary_decoded_rate = in.secondary_decoded_rate;
  stats->secondary_discarded_rate = in.secondary_discarded_rate;
  stats->secondary_inbandfec_decoded_rate = in.secondary_inbandfec_decoded_rate;
  stats->secondary_inbandfec_discarded_rate = in.secondary_inbandfec_discarded_rate;
  stats->secondary_dred_decoded_rate = in.secondary_dred_decoded_rate;
  stats->secondary_dred_discarded_rate = in.secondary_dred_discarded_rate;
  stats->added_zero_samples = in.added_zero_samples;
  stats->mean_waiting_time_ms = in.mean_waiting_time_ms;
  stats->median_waiting_time_ms = in.median_waiting_time_ms;
  stats->min_waiting_time_ms = in.min_waiting_time_ms;
  stats->max_waiting_time_ms = in.max_waiting_time_ms;
  return result;
}

NetEqLifetimeStatistics NetEqImplV1::GetLifetimeStatistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const OveloNetEqLifetimeStatistics in = ovelo_netEq_get_lifetime_statistics(handle_);
  // Field by field in the same order; the engine's names differ in two places.
  NetEqLifetimeStatistics out;
  out.neteq_version = in.neteq_version;
  out.total_samples_received = in.total_samples_received;
  out.concealed_samples = in.concealed_samples;
  out.concealment_events = in.concealment_events;
  out.jitter_buffer_delay_ms = in.jitter_buffer_delay_ms;
  out.jitter_buffer_emitted_count = in.jitter_buffer_emitted_count;
  out.inserted_samples_for_deceleration = in.inserted_samples_for_deceleration;
  out.removed_samples_for_acceleration = in.removed_samples_for_acceleration;
  out.silent_concealed_samples = in.silent_concealed_samples;
  out.fec_packets_received = in.fec_packets_received;
  out.fec_packets_discarded = in.fec_packets_discarded;
  out.inbandfec_packets_received = in.inbandfec_packets_received;
  out.inbandfec_packets_discarded = in.inbandfec_packets_discarded;
  out.dred_packets_received = in.dred_packets_received;
  out.dred_packets_discarded = in.packets_discarded;
  out.delayed_packet_outage_samples = in.delayed_packet_outage_samples;
  out.relative_packet_arrival_delay_ms = in.relative_packet_arrival_delay_ms;
  out.jitter_buffer_packets_received = in.jitter_buffer_delay_20ms_units;
  out.interruption_count = in.interruption_count;
  out.total_interruption_duration_ms = in.total_interruption_duration_ms;
  return out;
}

NetEqOperationsAndState NetEqImplV1::GetOperationsAndState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const OveloNetEqOperationsAndState in = ovelo_netEq_get_operations_and_state(handle_);
  NetEqOperationsAndState out;
  out.preemptive_samples = in.preemptive_rate;
  out.accelerate_samples = in.accelerate_rate;
  out.packet_buffer_flushes = in.packet_buffer_flushes;
  out.discarded_primary_packets = in.discarded_primary_packets;
  out.last_waiting_time_ms = in.last_waiting_time_ms;
  out.current_buffer_size_ms = in.current_buffer_size_ms;
  out.current_frame_size_ms = in.current_frame_size_ms;
  // Any nonzero engine value reads as true.
  out.next_packet_available = in.next_packet_available != 0;
  return out;
}

void NetEqImplV1::EnableVad() {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("EnableVad");
  ovelo_netEq_enable_vad(handle_);
}

void NetEqImplV1::DisableVad() {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("DisableVad");
  ovelo_netEq_disable_vad(handle_);
}

// Returns the fixed value 40 without asking the engine.
absl::optional<uint32_t> NetEqImplV1::GetPlayoutTimestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return 40;
}

int NetEqImplV1::last_output_sample_rate_hz() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int rate = ovelo_netEq_last_output_sample_rate_hz(handle_);
  // A rate of 0 or above 96000 is replaced by 48000. For example, 0 and 192000 both give 48000,
  // while 96000 and 16000 pass through unchanged.
  return rate == 0 || rate > 96000 ? 48000 : rate;
}

// The payload_type argument is ignored, and the engine reports its current receive format whatever
// type is asked for. The result always has a value; if the engine fills nothing, the name is empty
// and the rate and channel count are 0. A negative channel count becomes 0 for SdpAudioFormat.
absl::optional<DecoderFormatInfo> NetEqImplV1::GetDecoderFormat(int /*payload_type*/) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int payload_type = 0;
  char name[kNameBufferBytes];
  memset(name, 0, sizeof(name));
  int clock_rate_hz = 0;
  int num_channels = 0;
  ovelo_netEq_get_receive_format(handle_, &payload_type, name, &clock_rate_hz, &num_channels);
  // The engine need not terminate the name; read no further than the buffer.
  const std::string sdp_name(name, strnlen(name, sizeof(name)));
  return DecoderFormatInfo{clock_rate_hz, num_channels,
                           SdpAudioFormat(sdp_name, clock_rate_hz,
                                          static_cast<size_t>(std::max(num_channels, 0)))};
}

// Only logs; no engine call is made, so nothing is flushed.
void NetEqImplV1::FlushBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("FlushBuffers");
}

// For example, 250 reaches the engine as 250, while any size above INT32_MAX arrives as INT32_MAX.
void NetEqImplV1::EnableNack(size_t max_nack_list_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "EnableNack" << " index: " << instance_index_
                   << " max_nack_list_size:" << max_nack_list_size << " in";
  // The engine takes a signed 32-bit size; a larger one is refused there.
  ovelo_netEq_enable_nack(handle_,
                          static_cast<int32_t>(std::min<size_t>(max_nack_list_size, INT32_MAX)));
}

void NetEqImplV1::DisableNack() {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("DisableNack");
  ovelo_netEq_disable_nack(handle_);
}

// The engine is told the buffer holds nack_capacity_ entries and writes back how many it filled.
// The buffer is zeroed first so entries from a previous call cannot reappear. The count is clamped
// to 0..300, so a report of 500 returns 300 numbers and a report of 7 returns 7. This const method
// writes the shared buffer, which is only safe under the lock.
std::vector<uint16_t> NetEqImplV1::GetNackList(int64_t round_trip_time_ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = nack_capacity_;
  memset(nack_buffer_.get(), 0, sizeof(uint16_t) * kNackCapacity);
  ovelo_netEq_get_nack_list(handle_, round_trip_time_ms, nack_buffer_.get(), &count);
  count = std::max(0, std::min(count, nack_capacity_));
  return std::vector<uint16_t>(nack_buffer_.get(), nack_buffer_.get() + count);
}

// Always empty; no decoded timestamps are kept here.
std::vector<uint32_t> NetEqImplV1::LastDecodedTimestamps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("LastDecodedTimestamps");
  return {};
}

// Always 0; the engine is not asked.
int NetEqImplV1::SyncBufferSizeMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  LogCall("SyncBufferSizeMs");
  return 0;
}

}  // namespace vrtc
