/*
 * Carries packets from the flat interface into an audio-coding receiver and pulls decoded frames
 * back out of it. Each object registers a fixed codec table and fixed delay limits at
 * construction. On insertion it filters duplicates by sequence number, feeds each new arrival to a
 * sequence tracker, and copies the payload into its own buffer before handing it on. Every pull
 * goes through the one member AudioFrame, whose samples, counts and packet records are then copied
 * into the caller's buffers. Codec edits are staged in receive_codecs_ and reach the receiver only
 * through UpdataReceiveCodecs or RemovePayloadType.
 */
#include "engine/neteq/src/ovelo_neteq_m124_impl.h"

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "engine/neteq/src/internal/shared_handle_state.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/clock.h"

namespace ovelo {
namespace internal {

// The state is built on first use, which C++ makes thread-safe, and is never deleted, so it stays
// valid even for objects destroyed during static destruction.
SharedHandleState& GetSharedHandleState() {
  static SharedHandleState* const state = new SharedHandleState();
  return *state;
}

}  // namespace internal

namespace {

using vrtc::ovelo::SdpAudioFormat;

// What every handle decodes, whatever its caller negotiated: the caller never
// registers codecs of its own.
std::map<int, SdpAudioFormat> FixedReceiveCodecs() {
  // Keys are payload types, so each type maps to exactly one format. The constructor hands this
  // table to the receiver, but receive_codecs_ starts empty and is not seeded from it.
  return {
      {107, {"L16", 8000, 1}},
      {108, {"L16", 16000, 1}},
      {109, {"L16", 32000, 1}},
      {111, {"L16", 8000, 2}},
      {112, {"L16", 16000, 2}},
      {113, {"L16", 32000, 2}},
      {0, {"PCMU", 8000, 1}},
      {110, {"PCMU", 8000, 2}},
      {8, {"PCMA", 8000, 1}},
      {118, {"PCMA", 8000, 2}},
      {102, {"ILBC", 8000, 1}},
      {9, {"G722", 8000, 1}},
      {119, {"G722", 8000, 2}},
      {120, {"OPUS", 48000, 2, {{"stereo", "1"}}}},
      {100, {"OPUS", 48000, 1, {{"stereo", "0"}}}},
      {121, {"RED", 48000, 1, {{"stereo", "0"}}}},
      {13, {"CN", 8000, 1}},
      {98, {"CN", 16000, 1}},
      {99, {"CN", 32000, 1}},
  };
}

// A null side_info gives an all-zero record, so callers may omit it. The static_assert keeps the
// memcpy from reading past either type.
vrtc::ovelo::PacketSideInfo ToSideInfo(const OveloNetEqPacketSideInfo* side_info) {
  static_assert(sizeof(vrtc::ovelo::PacketSideInfo) == sizeof(OveloNetEqPacketSideInfo),
                "side information is carried byte for byte");
  vrtc::ovelo::PacketSideInfo out{};
  if (side_info != nullptr) memcpy(out.data(), side_info, out.size());
  return out;
}

}  // namespace

// A null now_ns falls back to the process's monotonic clock. A null core_factory is passed on to
// the receiver config unchanged.
OveloNetEqM124Impl::OveloNetEqM124Impl(int64_t (*now_ns)(),
                                       const vrtc::ovelo::NetEqFactory* core_factory)
    : now_ns_(now_ns != nullptr ? now_ns : &rtc::ovelo::MonotonicNanos),
      cur_index_([] {
        // cur_index_ is the live count right after this object joins it. The first live object
        // gets 1 and a second gets 2; the count drops again in the destructor.
        internal::SharedHandleState& shared = internal::GetSharedHandleState();
        std::lock_guard<std::mutex> lock(shared.mutex);
        return ++shared.live_instances;
      }()) {
  // This is the one fixed buffer InsertPacket copies every payload into. Its size of
  // kPayloadBufferBytes is the upper bound that InsertPacket checks lengths against.
  payload_buffer_.reset(new uint8_t[kPayloadBufferBytes]);
  tracker_ = std::make_unique<PacketSequenceTracker>(tracker_history_length_, now_ns_);

  vrtc::ovelo::acm2::AcmReceiver::Config config;
  config.clock = vrtc::ovelo::Clock::SystemInstance();
  config.decoder_factory = vrtc::ovelo::CreateBuiltinAudioDecoderFactory();
  config.neteq_factory = core_factory;
  receiver_ = std::make_unique<vrtc::ovelo::acm2::AcmReceiver>(config);
  // These start values are what the receiver holds until tuning changes them. The unit test
  // expects a base minimum of 100 and exactly one maximum-delay call, of 2000, from construction.
  receiver_->SetCodecs(FixedReceiveCodecs());
  receiver_->SetBaseMinimumDelayMs(100);
  receiver_->SetMinimumDelay(150);
  receiver_->SetMaximumDelay(2000);
}

OveloNetEqM124Impl::~OveloNetEqM124Impl() {
  // The receiver is destroyed before the shared count drops, so this object still counts as live
  // while it is torn down.
  receiver_.reset();
  rtt_stats_.Reset();
  internal::SharedHandleState& shared = internal::GetSharedHandleState();
  std::lock_guard<std::mutex> lock(shared.mutex);
  --shared.live_instances;
}

// There is one slot per sequence number modulo 1000, and each slot remembers only the last number
// seen there. For example, 1005, then 5, then 1005 all count as new, because 5 overwrote slot 5.
// Any call marks the number as seen.
bool OveloNetEqM124Impl::IsDuplicate(uint16_t sequence_number) {
  SeenSequence& slot = seen_sequence_[sequence_number % kDuplicateFilterSlots];
  if (slot.used && slot.sequence_number == sequence_number) return true;
  slot.used = true;
  slot.sequence_number = sequence_number;
  return false;
}

vrtc::ovelo::RTPHeader OveloNetEqM124Impl::ToReceiverHeader(
    const OveloNetEqRtpHeader& header) const {
  vrtc::ovelo::RTPHeader out;
  out.payloadType = header.payload_type;
  out.sequenceNumber = header.sequence_number;
  out.timestamp = header.timestamp;
  out.ssrc = header.ssrc;
  // At most 15 CSRCs are copied, whatever csrc_count claims; fields not set here keep RTPHeader's
  // defaults.
  const size_t csrc_count = std::min<size_t>(header.csrc_count, 15);
  out.arrOfCSRCs.assign(header.csrcs, header.csrcs + csrc_count);
  return out;
}

// Checks run in a fixed order, and that order decides the code returned. No receiver gives -1, a
// null header -1, a null payload -2 (even at length 0), a bad length -1, and a duplicate 0 without
// forwarding. Any other result is the receiver's own, such as -1 for an unregistered payload type.
int OveloNetEqM124Impl::InsertPacket(const OveloNetEqRtpHeader* header,
                                     const OveloNetEqPacketSideInfo* side_info,
                                     const uint8_t* payload, int payload_length) {
  const vrtc::ovelo::PacketSideInfo side = ToSideInfo(side_info);
  if (!receiver_) return -1;
  if (header == nullptr) {
    RTC_LOG(LS_ERROR) << "InsertPacket without an RTP header refused";
    return -1;
  }
  if (payload == nullptr) return -2;
  // The copy below has a fixed buffer; judged before the packet counts as
  // seen, so a later good copy of it is still taken.
  if (payload_length < 0 || static_cast<size_t>(payload_length) > kPayloadBufferBytes) {
    RTC_LOG(LS_ERROR) << "InsertPacket payload length " << payload_length << " refused (0.."
                      << kPayloadBufferBytes << ")";
    return -1;
  }
  if (IsDuplicate(header->sequence_number)) return 0;

  // Only packets that pass every check reach the tracker; the arrival snapshot is refreshed after
  // each one.
  tracker_->OnPacket(header->sequence_number);
  recent_arrivals_ = tracker_->recent_arrivals();

  const vrtc::ovelo::RTPHeader receiver_header = ToReceiverHeader(*header);
  const size_t length = static_cast<size_t>(payload_length);
  // A zero length skips the copy and forwards an empty span, which the core takes as a packet
  // without payload.
  if (length > 0) memcpy(payload_buffer_.get(), payload, length);
  return receiver_->InsertPacket(receiver_header, side,
                                 absl::Span<const uint8_t>(payload_buffer_.get(), length));
}

// Empty packets still mark their sequence number as seen, so a later real packet with that number
// is dropped. They never reach the tracker and carry no side information, and the receiver's
// result is dropped.
void OveloNetEqM124Impl::InsertEmptyPacket(const OveloNetEqRtpHeader* header) {
  if (!receiver_) return;
  if (header == nullptr) {
    RTC_LOG(LS_ERROR) << "InsertEmptyPacket without an RTP header ignored";
    return;
  }
  if (IsDuplicate(header->sequence_number)) return;
  receiver_->InsertPacket(ToReceiverHeader(*header), absl::nullopt, {});
}

namespace {

// The counts and the rate are read as well as written: a caller that left
// one out gets an answer, not a fault, and nothing is pulled.
bool FrameOutputsPresent(const uint32_t* rtp_timestamp, const size_t* samples_per_channel,
                         const int* sample_rate_hz, const int* speech_type,
                         const int* vad_activity, const size_t* num_channels, const bool* muted) {
  if (rtp_timestamp && samples_per_channel && sample_rate_hz && speech_type && vad_activity &&
      num_channels && muted) {
    return true;
  }
  RTC_LOG(LS_ERROR) << "GetAudio without a place for the frame's timestamp, counts, rate, "
                       "speech type, activity or mute flag refused";
  return false;
}

}  // namespace

// Return codes: -2 means no receiver, -3 null samples, -1 a missing output pointer; otherwise it
// is the receiver's result. The samples buffer must hold samples per channel times channels: for
// example, 480 for 10 ms of mono at 48000 Hz.
int OveloNetEqM124Impl::GetAudio(int desired_rate_hz, uint32_t* rtp_timestamp,
                                 int16_t* samples, size_t* samples_per_channel,
                                 int* sample_rate_hz, int* speech_type, int* vad_activity,
                                 size_t* num_channels, bool* muted) {
  if (!receiver_) return -2;
  if (samples == nullptr) return -3;
  if (!FrameOutputsPresent(rtp_timestamp, samples_per_channel, sample_rate_hz, speech_type,
                           vad_activity, num_channels, muted)) {
    return -1;
  }
  audio_frame_.mutable_data();
  // The caller's counts and rate seed the frame before the pull, so these three pointers are read
  // as well as written.
  audio_frame_.samples_per_channel_ = *samples_per_channel;
  audio_frame_.sample_rate_hz_ = *sample_rate_hz;
  audio_frame_.num_channels_ = *num_channels;

  const int result = receiver_->GetAudio(desired_rate_hz, &audio_frame_, muted);

  *rtp_timestamp = audio_frame_.timestamp_;
  // The frame's counts may still be the caller's after a failed pull; never
  // read past the frame's buffer.
  const size_t total =
      std::min(audio_frame_.samples_per_channel_ * audio_frame_.num_channels_,
               vrtc::ovelo::AudioFrame::kMaxDataSizeSamples);
  // A muted frame writes zeros for the full count instead of copying the frame's data.
  if (*muted) {
    memset(samples, 0, total * sizeof(int16_t));
  } else {
    memcpy(samples, audio_frame_.data(), total * sizeof(int16_t));
  }
  *samples_per_channel = audio_frame_.samples_per_channel_;
  *sample_rate_hz = audio_frame_.sample_rate_hz_;
  *speech_type = audio_frame_.speech_type_;
  *vad_activity = audio_frame_.vad_activity_;
  *num_channels = audio_frame_.num_channels_;
  return result;
}

int OveloNetEqM124Impl::GetAudioAndPacketInfo(
    int desired_rate_hz, uint32_t* rtp_timestamp, int16_t* samples, size_t* samples_per_channel,
    int* sample_rate_hz, int* speech_type, int* vad_activity, size_t* num_channels, bool* muted,
    OveloNetEqPacketInfo* packet_infos, int* packet_info_count) {
  // Without a receiver or samples buffer the checks are skipped, and GetAudio's -2 or -3 comes
  // straight back without packet_info_count being read. A null packet_infos is accepted only with
  // a capacity of 0 or less.
  if (receiver_ && samples != nullptr) {
    // Judged before the pull: a frame pulled for a caller that cannot take
    // its packet records would be lost to it.
    if (!FrameOutputsPresent(rtp_timestamp, samples_per_channel, sample_rate_hz, speech_type,
                             vad_activity, num_channels, muted)) {
      return -1;
    }
    if (packet_info_count == nullptr || (packet_infos == nullptr && *packet_info_count > 0)) {
      RTC_LOG(LS_ERROR) << "GetAudioAndPacketInfo without a packet count or records refused";
      return -1;
    }
  }
  const int result = GetAudio(desired_rate_hz, rtp_timestamp, samples, samples_per_channel,
                              sample_rate_hz, speech_type, vad_activity, num_channels, muted);
  // Only the no-receiver and null-samples results skip the records; every other result goes on to
  // copy them.
  if (result == -2 || result == -3) return result;
  const vrtc::ovelo::RtpPacketInfos& infos = audio_frame_.packet_infos_;
  // The capacity is lowered to the frame's record count, never raised. A capacity of 15 with 3
  // records becomes 3, while a capacity of 2 stays 2. A negative capacity is left as it is and
  // nothing is written.
  if (infos.size() < static_cast<size_t>(std::max(*packet_info_count, 0))) {
    *packet_info_count = static_cast<int>(infos.size());
  }
  if (*packet_info_count < 1) return result;
  for (int i = 0; i < *packet_info_count; ++i) {
    const vrtc::ovelo::RtpPacketInfo& in = infos[static_cast<size_t>(i)];
    OveloNetEqPacketInfo& out = packet_infos[i];
    out.ssrc = in.ssrc();
    const size_t csrc_count = std::min<size_t>(in.csrcs().size(), 15);
    std::copy(in.csrcs().begin(), in.csrcs().begin() + csrc_count, out.csrcs);
    out.csrc_count = static_cast<uint32_t>(csrc_count);
    out.rtp_timestamp = in.rtp_timestamp();
    out.receive_time_us = in.receive_time_us();
    out.sequence_number = in.sequence_number();
    // A missing audio level is reported as 0.
    out.audio_level = in.audio_level().value_or(0);
    // The capture fields are written only when the record has them; otherwise the caller's earlier
    // values in out stay.
    if (in.absolute_capture_time()) {
      out.absolute_capture_timestamp =
          static_cast<int64_t>(in.absolute_capture_time()->absolute_capture_timestamp);
      if (in.absolute_capture_time()->estimated_capture_clock_offset) {
        out.estimated_capture_clock_offset =
            *in.absolute_capture_time()->estimated_capture_clock_offset;
      }
    }
    // A record without side information gives all-zero bytes.
    const vrtc::ovelo::PacketSideInfo side = in.side_info().value_or(vrtc::ovelo::PacketSideInfo{});
    memcpy(&out.side_info, side.data(), sizeof(out.side_info));
  }
  return result;
}

// This touches only the staged table; the receiver keeps its codecs until UpdataReceiveCodecs.
void OveloNetEqM124Impl::ClearReceiveCodecs() { receive_codecs_.clear(); }

void OveloNetEqM124Impl::SetReceiveCodecs(int payload_type, const char* name, int clock_rate_hz,
                                          int channels) {
  if (name == nullptr) {
    RTC_LOG(LS_ERROR) << "SetReceiveCodecs payload type " << payload_type << ": no codec name";
    return;
  }
  // emplace keeps an existing entry, so a second call for the same payload type is ignored. A
  // negative channel count becomes 0.
  receive_codecs_.emplace(payload_type,
                          SdpAudioFormat(name, clock_rate_hz,
                                         static_cast<size_t>(std::max(channels, 0))));
}

void OveloNetEqM124Impl::UpdataReceiveCodecs() {
  // The whole staged table replaces the receiver's, so an empty table leaves the receiver with no
  // codec.
  if (receiver_) receiver_->SetCodecs(receive_codecs_);
}

int OveloNetEqM124Impl::RemovePayloadType(uint8_t payload_type) {
  if (!receiver_) return -1;
  // The staged table, not the receiver's, is what gets pushed. On a fresh handle it is empty, so
  // removing one type removes every fixed codec. The call answers 0 even when the type was absent.
  receive_codecs_.erase(payload_type);
  receiver_->SetCodecs(receive_codecs_);
  return 0;
}

void OveloNetEqM124Impl::RemoveAllPayloadTypes() {
  if (!receiver_) return;
  receive_codecs_.clear();
  receiver_->RemoveAllCodecs();
}

void OveloNetEqM124Impl::FlushBuffers() {
  if (receiver_) receiver_->FlushBuffers();
}

uint32_t OveloNetEqM124Impl::GetPlayoutTimestamp() const {
  if (!receiver_) return 0;
  // Nothing played yet: no timestamp to give, so 0 as without a receiver.
  return receiver_->GetPlayoutTimestamp().value_or(0);
}

int OveloNetEqM124Impl::LastOutputSampleRateHz() const {
  return receiver_ ? receiver_->last_output_sample_rate_hz() : 0;
}

void OveloNetEqM124Impl::EnableNack(int32_t max_size) {
  if (!receiver_) return;
  // The core refuses the same range; refused here too so a negative size is
  // never widened into a huge one.
  if (max_size < 1 || max_size > 500) {
    RTC_LOG(LS_ERROR) << "EnableNack: list size " << max_size << " refused (1..500)";
    return;
  }
  // The RTT window is emptied only when a size is accepted; refused sizes leave it as it was.
  receiver_->EnableNack(static_cast<size_t>(max_size));
  rtt_stats_.Reset();
}

void OveloNetEqM124Impl::DisableNack() {
  if (receiver_) receiver_->DisableNack();
}

double OveloNetEqM124Impl::shared_nack_loss_rate_for_test() {
  internal::SharedHandleState& shared = internal::GetSharedHandleState();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.nack_loss_rate;
}

void OveloNetEqM124Impl::SetSharedRttLimitForTest(int slot, int32_t limit_ms) {
  internal::SharedHandleState& shared = internal::GetSharedHandleState();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // The slot is taken modulo the shared table's slot count.
  shared.rtt_limits[slot % internal::SharedHandleState::kRttLimitSlots] = limit_ms;
}

void OveloNetEqM124Impl::ResetSharedStateForTest() {
  internal::SharedHandleState& shared = internal::GetSharedHandleState();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.nack_loss_rate = 0.0;
  // Only the loss estimate and RTT limits are cleared; the live-instance count is left untouched.
  for (int32_t& limit : shared.rtt_limits) limit = 0;
}

}  // namespace ovelo
