/*
 * VCMGenericDecoder::Decode stores a DecodeFrameInfo for each frame, keyed by RTP timestamp, in
 * the callback's ring, then hands the frame to the decoder. When a picture arrives,
 * VCMDecodedFrameCallback::Decoded pops the record matching the picture's timestamp. It restores
 * NTP time, packet infos and rotation, settles the decode time, and converts the sender's timing
 * stamps to the local clock for VCMTiming. It then forwards the picture to the receive callback. A
 * failed or outputless decode pops the record through PopFailed and counts a drop.
 * RegisterDecodeCompleteCallback must come before Decode, which dereferences callback_.
 */
#include "modules/video_coding/generic_decoder.h"

#include <algorithm>
#include <utility>

#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/sleep.h"

namespace vrtc {

namespace {

// a is newer than b in the 32-bit wrap-around order of RTP timestamps; at
// exactly half the range the larger value is newer.
bool TimestampNewerThan(uint32_t a, uint32_t b) {
  // Modular difference: a = 5, b = 0xFFFFFFFE gives forward = 7, so a is newer. forward = 0 means
  // equal, not newer.
  const uint32_t forward = a - b;
  if (forward == 0x80000000u) return a > b;
  return forward != 0 && forward < 0x80000000u;
}

absl::optional<TimeDelta> ParseExtraDecodeTime(const std::string& settings) {
  FieldTrialOptional<TimeDelta> extra_decode_time("t");
  ParseFieldTrialParameters({&extra_decode_time}, settings);
  return extra_decode_time.GetOptional();
}

}  // namespace

// With kCapacity+1 slots, advancing next_pop_ when the write index catches up evicts the oldest
// record. The 11th outstanding frame therefore costs the first one its record.
void DecodeTimestampMap::Add(uint32_t timestamp, const DecodeFrameInfo& info) {
  ring_[next_add_].timestamp = timestamp;
  ring_[next_add_].info = info;
  next_add_ = (next_add_ + 1) % ring_.size();
  if (next_add_ == next_pop_) next_pop_ = (next_pop_ + 1) % ring_.size();
}

// Scans from the oldest entry. Entries older than the requested timestamp are discarded, and the
// first newer entry stops the scan and is left for its own picture.
absl::optional<DecodeFrameInfo> DecodeTimestampMap::Pop(uint32_t timestamp) {
  while (!IsEmpty()) {
    Entry& entry = ring_[next_pop_];
    if (entry.timestamp == timestamp) {
      absl::optional<DecodeFrameInfo> info = std::move(entry.info);
      // Resets the slot so the moved-from record's packet infos are not held until the slot is
      // reused.
      entry.info = DecodeFrameInfo();
      next_pop_ = (next_pop_ + 1) % ring_.size();
      return info;
    }
    if (TimestampNewerThan(entry.timestamp, timestamp)) return absl::nullopt;
    // Older than the one asked for: its picture will not come any more.
    entry.info = DecodeFrameInfo();
    next_pop_ = (next_pop_ + 1) % ring_.size();
  }
  return absl::nullopt;
}

VCMDecodedFrameCallback::VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock)
    : VCMDecodedFrameCallback(timing, clock, FindFieldTrial("VRTC-SlowDownDecoder")) {}

// ntp_offset_ is sampled once here and later converts NTP milliseconds to local clock
// milliseconds. A malformed trial text leaves extra_decode_time_ empty, so no sleep happens.
VCMDecodedFrameCallback::VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock,
                                                 const std::string& slow_down_settings)
    : clock_(clock),
      timing_(timing),
      ntp_offset_(clock->NowNtpMs() - clock->NowMs()),
      extra_decode_time_(ParseExtraDecodeTime(slow_down_settings)) {}

VCMDecodedFrameCallback::~VCMDecodedFrameCallback() = default;

void VCMDecodedFrameCallback::SetUserReceiveCallback(VCMReceiveCallback* receive_callback) {
  receive_callback_ = receive_callback;
}

VCMReceiveCallback* VCMDecodedFrameCallback::UserReceiveCallback() { return receive_callback_; }

int32_t VCMDecodedFrameCallback::Decoded(VideoFrame& decoded_image) {
  return Decoded(decoded_image, -1);
}

// A negative time means the decoder did not measure it. It becomes nullopt, so the three-argument
// overload measures it from decode_start_ms. This overload always returns 0.
int32_t VCMDecodedFrameCallback::Decoded(VideoFrame& decoded_image, int64_t decode_time_ms) {
  Decoded(decoded_image,
          decode_time_ms >= 0 ? absl::optional<int32_t>(static_cast<int32_t>(decode_time_ms))
                              : absl::nullopt,
          absl::nullopt);
  return 0;
}

void VCMDecodedFrameCallback::Decoded(VideoFrame& decoded_image,
                                      absl::optional<int32_t> decode_time_ms,
                                      absl::optional<uint8_t> qp) {
  // The sleep runs on whatever thread delivers the picture, before the record is looked up.
  if (extra_decode_time_) SleepForMs(static_cast<int>(extra_decode_time_->ms()));
  TRACE_EVENT_INSTANT0("vrtc", "VCMDecodedFrameCallback::Decoded");

  absl::optional<DecodeFrameInfo> info;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Only the ring is locked; the rest of the delivery runs outside the lock.
    info = timestamp_map_.Pop(decoded_image.timestamp());
  }
  // No record means the timestamp was never mapped, was evicted by more than kCapacity newer
  // frames, or was skipped by a newer pop.
  if (!info) {
    RTC_LOG(LS_WARNING) << "Too many frames backed up in the decoder, dropping this one.";
    if (receive_callback_ != nullptr) receive_callback_->OnDroppedFrames(1, kDropNoDecodeRecord);
    return;
  }

  decoded_image.set_ntp_time_ms(info->ntp_time_ms);
  decoded_image.set_packet_infos(info->packet_infos);
  decoded_image.set_rotation(info->rotation);

  const int64_t now_ms = clock_->NowMs();
  // Fallback: the elapsed clock time since Decode recorded decode_start_ms.
  if (!decode_time_ms) decode_time_ms = static_cast<int32_t>(now_ms - info->decode_start_ms);
  timing_->StopDecodeTimer(*decode_time_ms, now_ms);

  TimingFrameInfo timing_frame_info;
  // With invalid timing, the sender fields keep their defaults, but the receive, decode and render
  // fields below are still filled in.
  if (info->timing.flags != VideoTimingFlags::kInvalid) {
    // The picture's NTP time minus the offset puts the capture time on the local clock.
    int64_t capture_time_ms = decoded_image.ntp_time_ms() - ntp_offset_;
    EncodedImage::Timing& timing = info->timing;
    int64_t* const sender_times[] = {&capture_time_ms,
                                     &timing.encode_start_ms,
                                     &timing.encode_finish_ms,
                                     &timing.packetization_finish_ms,
                                     &timing.pacer_exit_ms,
                                     &timing.network_timestamp_ms,
                                     &timing.network2_timestamp_ms};
    // Index 0 is skipped because capture_time_ms is already converted by the line above.
    for (size_t i = 1; i < 7; ++i) *sender_times[i] -= ntp_offset_;
    // Without an estimate of the sender's clock the values only keep their
    // order: shift them all below zero.
    if (decoded_image.ntp_time_ms() < 0) {
      // Example: if the largest value is 40, every value moves down by 41, so the newest becomes
      // -1 and the order is kept.
      int64_t max_time_ms = capture_time_ms;
      for (int64_t* time : sender_times) max_time_ms = std::max(max_time_ms, *time);
      for (int64_t* time : sender_times) *time -= max_time_ms + 1;
    }
    timing_frame_info.capture_time_ms = capture_time_ms;
    timing_frame_info.encode_start_ms = timing.encode_start_ms;
    timing_frame_info.encode_finish_ms = timing.encode_finish_ms;
    timing_frame_info.packetization_finish_ms = timing.packetization_finish_ms;
    timing_frame_info.pacer_exit_ms = timing.pacer_exit_ms;
    timing_frame_info.network_timestamp_ms = timing.network_timestamp_ms;
    timing_frame_info.network2_timestamp_ms = timing.network2_timestamp_ms;
  }
  timing_frame_info.rtp_timestamp = decoded_image.timestamp();
  timing_frame_info.receive_start_ms = info->timing.receive_start_ms;
  timing_frame_info.receive_finish_ms = info->timing.receive_finish_ms;
  timing_frame_info.decode_start_ms = info->decode_start_ms;
  timing_frame_info.decode_finish_ms = now_ms;
  timing_frame_info.render_time_ms = info->render_time_ms;
  timing_frame_info.flags = info->timing.flags;
  timing_->SetTimingFrameInfo(timing_frame_info);

  // The render time in ms becomes the frame's timestamp in microseconds.
  decoded_image.set_timestamp_us(info->render_time_ms * 1000);
  decoded_image.set_id(info->frame_id);
  if (receive_callback_ != nullptr)
    receive_callback_->FrameToRender(decoded_image, qp, *decode_time_ms, info->content_type);
}

void VCMDecodedFrameCallback::Map(uint32_t timestamp, const DecodeFrameInfo& info) {
  std::lock_guard<std::mutex> lock(lock_);
  timestamp_map_.Add(timestamp, info);
}

// Locks and pops in one step, so a picture delivered concurrently cannot take the same record.
bool VCMDecodedFrameCallback::PopFailed(uint32_t timestamp) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!timestamp_map_.Pop(timestamp)) return false;
  if (receive_callback_ != nullptr) receive_callback_->OnDroppedFrames(1, kDropDecodeFailed);
  return true;
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder* decoder, bool is_external)
    : decoder_(decoder), is_external_(is_external) {}

// Release always runs; deletion only happens for a decoder this object owns.
VCMGenericDecoder::~VCMGenericDecoder() {
  decoder_->Release();
  if (!is_external_) delete decoder_;
}

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t number_of_cores) {
  TRACE_EVENT0("vrtc", "VCMGenericDecoder::InitDecode");
  codec_type_ = settings->codecType;
  return decoder_->InitDecode(settings, number_of_cores);
}

int32_t VCMGenericDecoder::Decode(const video_coding::EncodedFrame& frame, int64_t now_ms) {
  TRACE_EVENT1("vrtc", "VCMGenericDecoder::Decode", "timestamp", frame.Timestamp());
  DecodeFrameInfo info;
  info.render_time_ms = frame.RenderTime();
  info.decode_start_ms = now_ms;
  info.rotation = frame.rotation_;
  info.timing = frame.timing_;
  info.frame_id = frame.frame_id;
  info.ntp_time_ms = frame.ntp_time_ms_;
  info.packet_infos = frame.PacketInfos();
  // Delta frames inherit the content type of the last key frame, which stays UNSPECIFIED until one
  // arrives.
  if (frame._frameType == VideoFrameType::kVideoFrameKey) {
    info.content_type = frame.content_type_;
    last_keyframe_content_type_ = frame.content_type_;
  } else {
    info.content_type = last_keyframe_content_type_;
  }
  // Mapped before decoding, so a decoder that delivers from inside Decode already finds the
  // record.
  callback_->Map(frame.Timestamp(), info);

  const int32_t result = decoder_->Decode(frame, frame.MissingFrame(), frame.RenderTime());
  if (VCMReceiveCallback* receive_callback = callback_->UserReceiveCallback())
    receive_callback->OnDecoderImplementationName(decoder_->ImplementationName());
  // NO_OUTPUT also drops the record, so a picture that shows up later for that timestamp finds
  // none and is counted as dropped.
  if (result < 0 || result == VRTC_VIDEO_CODEC_NO_OUTPUT) {
    if (result < 0) {
      RTC_LOG(LS_WARNING) << "Failed to decode frame with timestamp " << frame.Timestamp()
                          << ", error code: " << result;
    }
    callback_->PopFailed(frame.Timestamp());
  }
  return result;
}

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_->RegisterDecodeCompleteCallback(callback);
}

}  // namespace vrtc
