/*
 * Reads base_q_idx from a VP9 uncompressed frame header by walking its fields in order with one
 * BitBuffer and skipping everything before the quantization parameters. Key frames, intra-only
 * frames and inter frames take different paths through the sync code, color config, frame size and
 * reference fields. All three paths join at the frame context and loop filter fields. Each helper
 * advances the shared reader and returns false when the data runs out or a value breaks the
 * format, and GetQp stops at the first failure. Every step assumes the reader sits at an exact
 * bit, so the calls must follow the header's field order.
 */
#include "common_video/vp9/vp9_header_parser.h"

#include "rtc_base/bit_buffer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace vp9 {
namespace {

// The 2-bit frame_marker that starts every frame.
constexpr uint32_t kFrameMarker = 2;
// Compared against the 24 bits that follow the type fields of key frames and intra-only frames.
constexpr uint32_t kSyncCode = 0x498342;
// The RGB color_space value. RGB is accepted only in profiles 1 and 3, which allow 4:4:4.
constexpr uint32_t kColorSpaceRgb = 7;
constexpr int kRefsPerFrame = 3;
constexpr int kMaxRefLfDeltas = 4;
constexpr int kMaxModeLfDeltas = 2;

// Every read can run past the end; a frame that ends early fails silently.
#define RETURN_FALSE_IF(x) \
  do {                     \
    if (!(x)) return false; \
  } while (0)

bool ReadSyncCode(rtc::BitBuffer* reader) {
  uint32_t sync_code;
  RETURN_FALSE_IF(reader->ReadBits(&sync_code, 24));
  if (sync_code != kSyncCode) {
    RTC_LOG(LS_WARNING) << "Failed to get QP. Invalid sync code.";
    return false;
  }
  return true;
}

bool ReadColorConfig(rtc::BitBuffer* reader, uint32_t profile) {
  uint32_t bit = 0;
  // Profiles 2 and 3 carry one bit-depth bit before color_space.
  if (profile >= 2) RETURN_FALSE_IF(reader->ConsumeBits(1));  // ten_or_twelve_bit
  uint32_t color_space;
  RETURN_FALSE_IF(reader->ReadBits(&color_space, 3));
  // RGB has no color_range or subsampling bits, only a reserved bit.
  if (color_space == kColorSpaceRgb) {
    if (profile == 0 || profile == 2) {
      RTC_LOG(LS_WARNING) << "Failed to get QP. 4:4:4 color not supported in profile 0 or 2.";
      return false;
    }
    RETURN_FALSE_IF(reader->ReadBits(&bit, 1));  // reserved_zero
  } else {
    RETURN_FALSE_IF(reader->ConsumeBits(1));  // color_range
    // Profiles 0 and 2 have no subsampling bits, so nothing follows color_range.
    if (profile != 1 && profile != 3) return true;
    // subsampling_x, subsampling_y, reserved_zero.
    RETURN_FALSE_IF(reader->ConsumeBits(2) && reader->ReadBits(&bit, 1));
  }
  // bit stays 0 on paths that read no reserved bit, so only a reserved bit that was read and set
  // fails here.
  if (bit) {
    RTC_LOG(LS_WARNING) << "Failed to get QP. Reserved bit set.";
    return false;
  }
  return true;
}

// frame_width_minus_1 and frame_height_minus_1, 16 bits each.
bool SkipFrameSize(rtc::BitBuffer* reader) { return reader->ConsumeBits(32); }

bool SkipRenderSize(rtc::BitBuffer* reader) {
  uint32_t render_and_frame_size_different;
  RETURN_FALSE_IF(reader->ReadBits(&render_and_frame_size_different, 1));
  // Short-circuit evaluation means the 32 render-size bits are consumed only when the flag is set.
  return !render_and_frame_size_different || reader->ConsumeBits(32);
}

// A flag, then when it is set a 6-bit magnitude and a sign.
bool SkipOptionalDelta(rtc::BitBuffer* reader) {
  uint32_t update;
  RETURN_FALSE_IF(reader->ReadBits(&update, 1));
  // When set, the 7 bits are the magnitude and the sign together.
  return !update || reader->ConsumeBits(7);
}

}  // namespace

bool GetQp(const uint8_t* buf, size_t length, int* qp) {
  rtc::BitBuffer reader(buf, length);
  uint32_t frame_marker;
  RETURN_FALSE_IF(reader.ReadBits(&frame_marker, 2));
  if (frame_marker != kFrameMarker) {
    RTC_LOG(LS_WARNING) << "Failed to get QP. Frame marker should be 2.";
    return false;
  }
  uint32_t profile_low, profile_high;
  RETURN_FALSE_IF(reader.ReadBits(&profile_low, 1) && reader.ReadBits(&profile_high, 1));
  // The first bit read is the low bit. For example, bits 1 then 0 give profile 1, and bits 1 then
  // 1 give profile 3.
  const uint32_t profile = profile_low | (profile_high << 1);
  // Only profile 3 has an extra reserved bit before show_existing_frame.
  if (profile == 3) {
    uint32_t reserved;
    RETURN_FALSE_IF(reader.ReadBits(&reserved, 1));
    if (reserved) {
      RTC_LOG(LS_WARNING) << "Failed to get QP. Unsupported bitstream profile.";
      return false;
    }
  }
  uint32_t show_existing_frame;
  RETURN_FALSE_IF(reader.ReadBits(&show_existing_frame, 1));
  // Returns false without writing qp, like every other failure path.
  if (show_existing_frame) return false;  // such a frame has no QP

  uint32_t frame_type, show_frame, error_resilient_mode;
  RETURN_FALSE_IF(reader.ReadBits(&frame_type, 1) && reader.ReadBits(&show_frame, 1) &&
                  reader.ReadBits(&error_resilient_mode, 1));
  if (frame_type == 0) {  // key frame
    RETURN_FALSE_IF(ReadSyncCode(&reader) && ReadColorConfig(&reader, profile) &&
                    SkipFrameSize(&reader) && SkipRenderSize(&reader));
  } else {
    // Defaults to 0 because a shown non-key frame carries no intra_only bit and is always an inter
    // frame.
    uint32_t intra_only = 0;
    if (!show_frame) RETURN_FALSE_IF(reader.ReadBits(&intra_only, 1));
    // Skipped on both intra-only and inter frames, but only without error resilience.
    if (!error_resilient_mode) RETURN_FALSE_IF(reader.ConsumeBits(2));  // reset_frame_context
    if (intra_only) {
      RETURN_FALSE_IF(ReadSyncCode(&reader));
      // Profile 0 intra-only frames carry no color config.
      if (profile > 0) RETURN_FALSE_IF(ReadColorConfig(&reader, profile));
      // refresh_frame_flags.
      RETURN_FALSE_IF(reader.ConsumeBits(8) && SkipFrameSize(&reader) && SkipRenderSize(&reader));
    } else {
      // refresh_frame_flags, then a reference index and sign bias per reference.
      RETURN_FALSE_IF(reader.ConsumeBits(8) && reader.ConsumeBits(kRefsPerFrame * 4));
      // frame_size_with_refs(): the size comes from a reference unless none
      // is marked found.
      bool found_ref = false;
      // The loop stops at the first found_ref bit that is set. For example, a set second flag
      // means exactly two bits are read.
      for (int i = 0; i < kRefsPerFrame && !found_ref; ++i) {
        uint32_t found;
        RETURN_FALSE_IF(reader.ReadBits(&found, 1));
        found_ref = found != 0;
      }
      // An explicit frame size is present only when no reference supplied it.
      if (!found_ref) RETURN_FALSE_IF(SkipFrameSize(&reader));
      RETURN_FALSE_IF(SkipRenderSize(&reader));
      // allow_high_precision_mv, then is_filter_switchable or the filter.
      uint32_t is_filter_switchable;
      RETURN_FALSE_IF(reader.ConsumeBits(1) && reader.ReadBits(&is_filter_switchable, 1));
      // A non-switchable filter is coded in 2 bits.
      if (!is_filter_switchable) RETURN_FALSE_IF(reader.ConsumeBits(2));
    }
  }
  // refresh_frame_context, frame_parallel_decoding_mode.
  if (!error_resilient_mode) RETURN_FALSE_IF(reader.ConsumeBits(2));
  // frame_context_idx, then loop filter level and sharpness.
  RETURN_FALSE_IF(reader.ConsumeBits(2) && reader.ConsumeBits(6 + 3));
  // Deltas follow only when deltas are both enabled and updated.
  uint32_t loop_filter_delta_enabled;
  RETURN_FALSE_IF(reader.ReadBits(&loop_filter_delta_enabled, 1));
  if (loop_filter_delta_enabled) {
    uint32_t loop_filter_delta_update;
    RETURN_FALSE_IF(reader.ReadBits(&loop_filter_delta_update, 1));
    if (loop_filter_delta_update) {
      // Four ref deltas and two mode deltas, each a flag plus 7 bits when set. With every flag set
      // this costs 6 x 8 = 48 bits.
      for (int i = 0; i < kMaxRefLfDeltas; ++i) RETURN_FALSE_IF(SkipOptionalDelta(&reader));
      for (int i = 0; i < kMaxModeLfDeltas; ++i) RETURN_FALSE_IF(SkipOptionalDelta(&reader));
    }
  }
  uint32_t base_q_idx;
  // base_q_idx is the first field of quantization_params and lies in 0..255. qp is written only
  // after it has been read.
  RETURN_FALSE_IF(reader.ReadBits(&base_q_idx, 8));
  *qp = static_cast<int>(base_q_idx);
  return true;
}

#undef RETURN_FALSE_IF

}  // namespace vp9
}  // namespace vrtc
