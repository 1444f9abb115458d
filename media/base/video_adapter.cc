/*
 * Decides, per captured frame, whether to drop it and otherwise how to crop and scale it.
 * OnSinkWants and OnOutputFormatRequest store pixel, aspect and frame-rate limits under `mutex_`,
 * and AdaptFrameResolution combines them for the frame's orientation. It asks FrameRateLimiter
 * whether to drop the frame, then centre-crops to the target aspect ratio and lets FindScale pick
 * a 2/3-or-3/4-step fraction under the pixel limits. The crop is then rounded so the scaled size
 * is a whole multiple of the alignment. A sink-requested resolution replaces the application's
 * request, which is stashed and restored once the sinks stop asking.
 */
#include "media/base/video_adapter.h"

#include <stdlib.h>

#include <algorithm>
#include <numeric>
#include <sstream>

#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

// A scale factor applied to both width and height, so pixel counts scale by its square.
struct Fraction {
  int numerator;
  int denominator;

  void DivideByGcd() {
    const int g = std::gcd(numerator, denominator);
    numerator /= g;
    denominator /= g;
  }

  // For example 3/4 of 1280x720: 9 * 921600 / 16 = 518400, which is 960x540.
  int64_t scale_pixel_count(int64_t input_pixels) const {
    return (static_cast<int64_t>(numerator) * numerator * input_pixels) /
           (static_cast<int64_t>(denominator) * denominator);
  }
};

// Rounds `value` to a multiple of `multiple`, upwards unless that passes
// `max_value`.
int RoundUpToMultiple(int value, int multiple, int max_value) {
  // For example value 1000, multiple 6, max 1000: 1000 % 6 = 4, so rounding up gives 1002, which
  // passes the max, so the result is 1000 / 6 * 6 = 996.
  const int rounded_up = value + (value % multiple == 0 ? 0 : multiple - value % multiple);
  return rounded_up <= max_value ? rounded_up : (max_value / multiple * multiple);
}

// The scale fraction, from steps of 2/3 and 3/4, whose pixel count is closest
// to `target_pixels` without passing `max_pixels`.
Fraction FindScale(int input_width, int input_height, int target_pixels, int max_pixels) {
  const int64_t input_pixels = static_cast<int64_t>(input_width) * input_height;
  // When the target already covers the input, no scaling is done.
  if (target_pixels >= input_pixels) return Fraction{1, 1};
  // A negative target (from a sink's wants) would never be reached.
  target_pixels = std::max(target_pixels, 0);

  Fraction current_scale = Fraction{1, 1};
  // The chosen start decides the sequence of steps. From 1/1 the scales go 3/4, 1/2, 3/8, 1/4, and
  // so on; from 6/6 they go 2/3, 1/2, 1/3, 1/4.
  if (input_width % 3 == 0 && input_height % 3 == 0) {
    // Starting from a multiple of 3 lets 2/3 steps land on whole sizes.
    current_scale = (input_width % 9 == 0 && input_height % 9 == 0) ? Fraction{36, 36}
                                                                    : Fraction{6, 6};
  }
  Fraction best_scale = Fraction{1, 1};
  int64_t min_pixel_diff = std::numeric_limits<int>::max();
  // The unscaled size is a candidate only within `max_pixels`. Otherwise the maximal diff lets any
  // allowed scale win.
  if (input_pixels <= max_pixels) min_pixel_diff = std::llabs(input_pixels - target_pixels);

  // The loop stops at the first scale at or below the target. For example 1280x720 with target
  // 300000 and max 400000: 3/4 (518400) passes the max and is skipped, then 1/2 (230400) has diff
  // 69600, becomes best, and ends the loop.
  while (current_scale.scale_pixel_count(input_pixels) > target_pixels) {
    if (current_scale.numerator % 3 == 0 && current_scale.denominator % 2 == 0) {
      current_scale.numerator /= 3;
      current_scale.denominator /= 2;
    } else {
      current_scale.numerator *= 3;
      current_scale.denominator *= 4;
    }
    const int64_t output_pixels = current_scale.scale_pixel_count(input_pixels);
    if (output_pixels <= max_pixels) {
      const int64_t diff = std::llabs(target_pixels - output_pixels);
      if (diff < min_pixel_diff) {
        min_pixel_diff = diff;
        best_scale = current_scale;
      }
    }
  }
  // Reducing, for example 6/12 to 1/2, keeps the denominator, and so the rounding multiple in
  // AdaptFrameResolution, as small as possible.
  best_scale.DivideByGcd();
  return best_scale;
}

void AppendRatio(std::ostringstream& out, const absl::optional<std::pair<int, int>>& ratio,
                 const char* unset_text) {
  if (ratio) {
    out << ratio->first << "x" << ratio->second;
  } else {
    out << unset_text;
  }
}

// Mirrors a ratio so a portrait request can be compared with a landscape one.
absl::optional<std::pair<int, int>> Swapped(const absl::optional<std::pair<int, int>>& ratio) {
  if (!ratio) return absl::nullopt;
  return std::make_pair(ratio->second, ratio->first);
}

}  // namespace

std::string VideoAdapter::OutputFormatRequest::ToString() const {
  std::ostringstream out;
  out << "[ ";
  // The request is printed once when portrait mirrors landscape with the same pixel limit, as the
  // three-argument OnOutputFormatRequest always stores it.
  if (target_landscape_aspect_ratio == Swapped(target_portrait_aspect_ratio) &&
      max_landscape_pixel_count == max_portrait_pixel_count) {
    AppendRatio(out, target_landscape_aspect_ratio, "unset-resolution");
    if (max_landscape_pixel_count) out << " max_pixel_count: " << *max_landscape_pixel_count;
  } else {
    out << "[ landscape: ";
    AppendRatio(out, target_landscape_aspect_ratio, "unset");
    if (max_landscape_pixel_count) out << " max_pixel_count: " << *max_landscape_pixel_count;
    out << " ] [ portrait: ";
    AppendRatio(out, target_portrait_aspect_ratio, "");
    if (max_portrait_pixel_count) out << " max_pixel_count: " << *max_portrait_pixel_count;
    out << " ]";
  }
  out << " max_fps: ";
  if (max_fps) {
    out << *max_fps;
  } else {
    out << "unset";
  }
  out << " ]";
  return out.str();
}

VideoAdapter::VideoAdapter() : VideoAdapter(1) {}

// A zero or negative alignment becomes 1, which keeps the rounding multiple at least 1, since it
// is used as a modulo divisor.
VideoAdapter::VideoAdapter(int source_resolution_alignment)
    : source_resolution_alignment_(std::max(source_resolution_alignment, 1)) {}

VideoAdapter::~VideoAdapter() = default;

bool VideoAdapter::AdaptFrameResolution(int in_width, int in_height, int64_t in_timestamp_ns,
                                        int* cropped_width, int* cropped_height, int* out_width,
                                        int* out_height) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++frames_in_;

  // Square frames count as portrait.
  const bool landscape = in_width > in_height;
  const absl::optional<int>& max_pixels_for_orientation =
      landscape ? output_format_request_.max_landscape_pixel_count
                : output_format_request_.max_portrait_pixel_count;
  int max_pixel_count = resolution_request_max_pixel_count_;
  if (max_pixels_for_orientation) {
    max_pixel_count = std::min(max_pixel_count, *max_pixels_for_orientation);
  }
  const absl::optional<std::pair<int, int>>& target_aspect_ratio =
      landscape ? output_format_request_.target_landscape_aspect_ratio
                : output_format_request_.target_portrait_aspect_ratio;
  // The target never exceeds the effective maximum, which FindScale's search relies on to stop
  // within the limit.
  const int target_pixel_count = std::min(resolution_request_target_pixel_count_, max_pixel_count);

  // The frame is dropped; `frames_in_` is already counted, so it shows up as a drop in the
  // statistics.
  if (max_pixel_count <= 0) return false;

  int max_framerate = max_framerate_request_;
  if (output_format_request_.max_fps) {
    max_framerate = std::min(max_framerate, *output_format_request_.max_fps);
  }
  // The limiter gets the stricter of the sink and application frame rates on every frame, so
  // request changes take effect on the next frame.
  frame_rate_controller_.SetMaxFramerate(max_framerate);
  if (frame_rate_controller_.ShouldDropFrame(in_timestamp_ns)) {
    // `frames_out_` does not grow on drops, so this logs once per 90 dropped frames.
    if ((frames_in_ - frames_out_) % 90 == 0) {
      RTC_LOG(LS_INFO) << "VAdapt Drop Frame: scaled " << frames_scaled_ << " / out "
                       << frames_out_ << " / in " << frames_in_
                       << " Changes: " << adaption_changes_ << " Input: " << in_width << "x"
                       << in_height << " timestamp: " << in_timestamp_ns
                       << " Output fps: " << max_framerate_request_ << "/"
                       << output_format_request_.max_fps.value_or(-1)
                       << " alignment: " << source_resolution_alignment_;
    }
    return false;
  }

  // For example 1920x1080 with 4:3: the width becomes min(1920, 1080 * 1.333) = 1440 and the
  // height min(1080, 1920 / 1.333) = 1080, giving a 1440x1080 centre crop.
  if (target_aspect_ratio && target_aspect_ratio->first >= 1 && target_aspect_ratio->second > 0) {
    const float requested_aspect =
        target_aspect_ratio->first / static_cast<float>(target_aspect_ratio->second);
    *cropped_width = std::min(in_width, static_cast<int>(in_height * requested_aspect));
    *cropped_height = std::min(in_height, static_cast<int>(in_width / requested_aspect));
  } else {
    *cropped_width = in_width;
    *cropped_height = in_height;
  }

  const Fraction scale =
      FindScale(*cropped_width, *cropped_height, target_pixel_count, max_pixel_count);
  // A crop that is a multiple of denominator times alignment divides exactly and yields an aligned
  // output. For example a 1000-wide crop at 2/3 with alignment 2 gives multiple 6, a crop of 1002
  // (if the input is that wide) and an output of 668.
  const int multiple = scale.denominator * source_resolution_alignment_;
  *cropped_width = RoundUpToMultiple(*cropped_width, multiple, in_width);
  *cropped_height = RoundUpToMultiple(*cropped_height, multiple, in_height);
  *out_width = *cropped_width / scale.denominator * scale.numerator;
  *out_height = *cropped_height / scale.denominator * scale.numerator;

  ++frames_out_;
  if (scale.numerator != scale.denominator) ++frames_scaled_;
  // The first produced frame (`previous_width_` still 0) is not counted as a change.
  if (previous_width_ != 0 && (previous_width_ != *out_width || previous_height_ != *out_height)) {
    ++adaption_changes_;
    RTC_LOG(LS_INFO) << "Frame size changed: scaled " << frames_scaled_ << " / out " << frames_out_
                     << " / in " << frames_in_ << " Changes: " << adaption_changes_
                     << " Input: " << in_width << "x" << in_height
                     << " Scale: " << scale.numerator << "/" << scale.denominator
                     << " Output: " << *out_width << "x" << *out_height
                     << " fps: " << max_framerate_request_ << "/"
                     << output_format_request_.max_fps.value_or(-1)
                     << " alignment: " << source_resolution_alignment_;
  }
  previous_width_ = *out_width;
  previous_height_ = *out_height;
  return true;
}

void VideoAdapter::OnOutputFormatRequest(
    const absl::optional<std::pair<int, int>>& target_aspect_ratio,
    const absl::optional<int>& max_pixel_count, const absl::optional<int>& max_fps) {
  absl::optional<std::pair<int, int>> landscape;
  absl::optional<std::pair<int, int>> portrait;
  // A ratio with a non-positive side leaves both orientations unset. Otherwise {9, 16} or {16, 9}
  // both become landscape 16x9 and portrait 9x16, with the one pixel limit used for both.
  if (target_aspect_ratio && target_aspect_ratio->first > 0 && target_aspect_ratio->second > 0) {
    const int larger = std::max(target_aspect_ratio->first, target_aspect_ratio->second);
    const int smaller = std::min(target_aspect_ratio->first, target_aspect_ratio->second);
    landscape = std::make_pair(larger, smaller);
    portrait = std::make_pair(smaller, larger);
  }
  OnOutputFormatRequest(landscape, max_pixel_count, portrait, max_pixel_count, max_fps);
}

void VideoAdapter::OnOutputFormatRequest(
    const absl::optional<std::pair<int, int>>& target_landscape_aspect_ratio,
    const absl::optional<int>& max_landscape_pixel_count,
    const absl::optional<std::pair<int, int>>& target_portrait_aspect_ratio,
    const absl::optional<int>& max_portrait_pixel_count, const absl::optional<int>& max_fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  OutputFormatRequest request;
  request.target_landscape_aspect_ratio = target_landscape_aspect_ratio;
  request.max_landscape_pixel_count = max_landscape_pixel_count;
  request.target_portrait_aspect_ratio = target_portrait_aspect_ratio;
  request.max_portrait_pixel_count = max_portrait_pixel_count;
  request.max_fps = max_fps;
  if (stashed_output_format_request_) {
    // The sinks' requested resolution is in force; the application's request
    // takes effect once they stop asking.
    stashed_output_format_request_ = request;
    RTC_LOG(LS_INFO) << "Stashing OnOutputFormatRequest: " << request.ToString();
  } else {
    output_format_request_ = request;
    RTC_LOG(LS_INFO) << "Setting output_format_request_: " << request.ToString();
  }
  // Called after both the stored and the stashed path.
  frame_rate_controller_.Reset();
}

void VideoAdapter::OnSinkWants(const rtc::VideoSinkWants& sink_wants) {
  std::lock_guard<std::mutex> lock(mutex_);
  // These are stored before any early return, so the sinks' pixel and frame-rate limits apply even
  // when the requested-resolution handling below is skipped.
  resolution_request_max_pixel_count_ = sink_wants.max_pixel_count;
  // Without a target, the sinks' maximum serves as the target.
  resolution_request_target_pixel_count_ =
      sink_wants.target_pixel_count.value_or(resolution_request_max_pixel_count_);
  max_framerate_request_ = sink_wants.max_framerate_fps;

  if (!sink_wants.aggregates) {
    RTC_LOG(LS_WARNING) << "These should always be created by VideoBroadcaster!";
    return;
  }
  // With the trial disabled, this returns before any stash or unstash, so the current request
  // stays in force unchanged.
  if (vrtc::FindFieldTrial("VRTC-Video-RequestedResolutionOverrideOutputFormatRequest") ==
      "Disabled") {
    return;
  }
  // No requested resolution any more: the application's stashed request, if any, becomes active
  // again.
  if (!sink_wants.requested_resolution) {
    if (stashed_output_format_request_) {
      RTC_LOG(LS_INFO) << "Unstashing OnOutputFormatRequest: "
                       << stashed_output_format_request_->ToString();
      output_format_request_ = *stashed_output_format_request_;
      stashed_output_format_request_.reset();
    }
    return;
  }
  // If any active sink has no requested resolution, the current request is left as it is.
  if (sink_wants.aggregates->any_active_without_requested_resolution) return;

  // The stash happens only once, so later sink updates never overwrite the application's request
  // with a sink-derived one.
  if (!stashed_output_format_request_) {
    stashed_output_format_request_ = output_format_request_;
    RTC_LOG(LS_INFO) << "Stashing OnOutputFormatRequest: "
                     << stashed_output_format_request_->ToString();
  }
  const int width = sink_wants.requested_resolution->width;
  const int height = sink_wants.requested_resolution->height;
  // For example 1280x720 gives landscape 1280x720 and portrait 720x1280, each limited to 921600
  // pixels, with the sinks' frame-rate limit.
  output_format_request_ = OutputFormatRequest();
  output_format_request_.target_landscape_aspect_ratio = std::make_pair(width, height);
  output_format_request_.max_landscape_pixel_count = width * height;
  output_format_request_.target_portrait_aspect_ratio = std::make_pair(height, width);
  output_format_request_.max_portrait_pixel_count = width * height;
  output_format_request_.max_fps = max_framerate_request_;
  RTC_LOG(LS_INFO) << "Setting output_format_request_ based on sink_wants: "
                   << output_format_request_.ToString();
}

}  // namespace rtcmedia
