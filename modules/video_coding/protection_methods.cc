/*
 * Computes FEC protection factors for delta and key frames and filters packet-loss reports.
 * LossProtectionLogic holds the latest RTT, loss, bitrate, frame rate, size and filtered
 * packets-per-frame values. UpdateMethod copies them into ProtectionParameters and hands them to
 * the selected method's UpdateParameters. VCMFecMethod reads kFecRateTable at a row chosen by
 * resolution-scaled bits per frame and a column chosen by loss, raises the key-frame factor, and
 * then converts both with ConvertFecRate. VCMNackFecMethod does the same but zeroes the delta
 * factor below its RTT threshold and zeroes both factors when the rate is too low. Nothing is
 * computed until SetMethod selects a method, and Reset clears that selection.
 */
#include "modules/video_coding/protection_methods.h"

#include <math.h>

#include <algorithm>
#include <limits>

#include "modules/video_coding/internal/fec_rate_table.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"

namespace vrtc {
namespace media_optimization {
namespace {

using fec_private_tables::kFecRateTable;
using fec_private_tables::kFecRateTableColumns;

// Clamps to T's range, truncating toward zero inside it; NaN gives 0.
template <typename T>
T Saturate(double value) {
  if (!(value == value)) return 0;
  // Example for uint8_t: -3.0 gives 0, 300.7 gives 255 and 12.9 gives 12.
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// The temporal table knows 1..4 layers.
int ClampedLayers(int32_t layers) { return std::min(std::max(layers, 1), 4); }

// 704 x 576: the resolution the table was made for.
constexpr double kReferenceFrameArea = 405504.0;
// Loss is on a 0..255 scale, and any loss above 128 reads column 128.
constexpr int kLossColumnCap = 128;

}  // namespace

// Out-of-class definitions for static constexpr members, needed before C++17 when the members are
// odr-used, for example bound to std::min's reference parameters.
constexpr int32_t VCMProtectionMethod::kMaxPayloadSize;
constexpr int LossProtectionLogic::kLossHistorySize;
constexpr int64_t LossProtectionLogic::kLossWindowMs;
constexpr int64_t LossProtectionLogic::kLossHistoryMs;
constexpr float LossProtectionLogic::kFilterAlpha;
constexpr int64_t LossProtectionLogic::kLowRttNackThresholdMs;

bool VCMNackMethod::UpdateParameters(const ProtectionParameters& /*parameters*/) {
  effective_packet_loss_ = 0;
  return true;
}

// Returns the base temporal layer's share of bitrate_kbps divided by the base layer's frame rate,
// which is kbit per base-layer frame. With 2 layers at 30 fps the base rate is 15, so 600 kbps
// gives 600 × share / 15. The 1.0 floor keeps a zero frame rate from dividing by zero.
int32_t VCMFecMethod::BitsPerFrame(const ProtectionParameters& parameters) {
  const int layers = ClampedLayers(parameters.number_of_layers);
  const double base_share = SimulcastRateAllocator::GetTemporalRateAllocation(layers, 0);
  const double base_frame_rate =
      std::max(static_cast<double>(parameters.frame_rate) * pow(2.0, -(layers - 1)), 1.0);
  return Saturate<int32_t>(static_cast<double>(parameters.bitrate_kbps) * base_share / base_frame_rate);
}

void VCMFecMethod::ProtectionFactor(const ProtectionParameters& parameters) {
  // In float, as the probability was stored: 255 x (n / 255) gives back n.
  const uint8_t packet_loss = Saturate<uint8_t>(255.0f * parameters.loss_probability);
  // Zero loss means no protection for either frame kind.
  if (packet_loss == 0) {
    key_protection_factor_ = 0;
    delta_protection_factor_ = 0;
    return;
  }
  // The factor is 1 at 704×576, and smaller frames get a factor above 1: a quarter of that area
  // (352×288) gives 4^0.3 ≈ 1.52. A zero area makes it infinite, and then Saturate yields 65535,
  // or 0 when bits_per_frame is 0 because inf × 0 is NaN.
  const double resolution_factor =
      1.0 / pow(static_cast<double>(parameters.codec_width) * parameters.codec_height / kReferenceFrameArea,
                0.3);
  const int32_t bits_per_frame = BitsPerFrame(parameters);
  // Converts kbit to bits and divides by bits per full packet. Adding 1.5 before truncation makes
  // any frame of at least half a packet count as 2 or more.
  const uint8_t average_packets =
      Saturate<uint8_t>(1.5 + bits_per_frame * 1000.0 / (8.0 * kMaxPayloadSize));
  const uint16_t effective_rate = Saturate<uint16_t>(resolution_factor * bits_per_frame);

  // Example: a rate below 10 reads row 0, 10 reads row 1, 100 reads row 19 and 249 reads row 48.
  // Anything at or above 250 reads row 49.
  const int delta_row = effective_rate < 10 ? 0 : effective_rate < 250 ? (effective_rate - 5) / 5 : 49;
  const int loss_column = std::min<int>(packet_loss, kLossColumnCap);
  // The table is flat and row-major, with kFecRateTableColumns entries per row.
  int delta = kFecRateTable[delta_row * kFecRateTableColumns + loss_column];
  // A frame of several packets gets at least one parity packet in five.
  if (delta < 51 && average_packets > 1) delta = 51;
  delta = std::min(delta, 128);

  // Adding 0.5 rounds the filtered packet counts to the nearest whole number.
  const uint8_t packets_delta = Saturate<uint8_t>(0.5 + parameters.packets_per_frame);
  const uint8_t packets_key = Saturate<uint8_t>(0.5 + parameters.packets_per_frame_key);
  // Integer ratio of key to delta packets, at least 2. For example, 12 and 5 give 2 and 20 and 4
  // give 5. A delta count that rounds to 0 also gives 2.
  const int boost = packets_delta > 0 ? std::max(2, packets_key / packets_delta) : 2;
  // A key frame is `boost` times larger: read the row of that rate.
  const int key_rate = boost * effective_rate;
  // Unlike delta_row, this adds 1. C++ truncation toward zero maps key rates 1..4 to row 1, 80
  // maps to row 16, and the cap keeps the row at 49 or below.
  const int key_row = key_rate == 0 ? 0 : 1 + std::min((key_rate - 5) / 5, 48);
  const int key_table = kFecRateTable[key_row * kFecRateTableColumns + loss_column];
  const int boosted_delta = std::min(static_cast<int>(key_protection_scale_ * delta), 128);
  // The key factor is at least the loss value itself and never below the scaled delta factor,
  // capped at 128.
  const int key = std::min(std::max({loss_column, boosted_delta, key_table}), 128);

  key_protection_factor_ = static_cast<uint8_t>(key);
  delta_protection_factor_ = static_cast<uint8_t>(delta);
}

uint8_t VCMFecMethod::ConvertFecRate(uint8_t code_rate) {
  // Turns parity over total packets into parity over source packets, both on a 255 scale, rounded.
  // For example, 51 gives 255×51/204 + 0.5 = 64.25, so 64. Inputs of 128 or more exceed 255 and
  // clamp, and 255 divides by zero to infinity, which also clamps to 255.
  return Saturate<uint8_t>(std::min(255.0, 0.5 + 255.0 * code_rate / (255.0 - code_rate)));
}

bool VCMFecMethod::UpdateParameters(const ProtectionParameters& parameters) {
  ProtectionFactor(parameters);
  effective_packet_loss_ = 0;
  // ProtectionFactor recomputes both factors from scratch on every call, so converting them in
  // place is not compounded.
  key_protection_factor_ = ConvertFecRate(key_protection_factor_);
  delta_protection_factor_ = ConvertFecRate(delta_protection_factor_);
  return true;
}

VCMNackFecMethod::VCMNackFecMethod(int64_t low_rtt_nack_threshold_ms, int64_t high_rtt_nack_threshold_ms)
    : VCMFecMethod(kNackFec),
      low_rtt_nack_threshold_ms_(low_rtt_nack_threshold_ms),
      high_rtt_nack_threshold_ms_(high_rtt_nack_threshold_ms) {}

bool VCMNackFecMethod::BitRateTooLowForFec(const ProtectionParameters& parameters) const {
  // 125 × kbit is bytes. The byte limit grows with frame area: up to 352×288 it is 400, above
  // 640×480 it is 1000, and otherwise 700. For example, 3 kbit per CIF frame is 375 bytes, which
  // is too low when there are at most 2 layers and RTT is under 200 ms.
  const int64_t bytes_per_frame = int64_t{125} * BitsPerFrame(parameters);
  const int64_t area = int64_t{parameters.codec_width} * parameters.codec_height;
  const int64_t limit = area <= 352 * 288 ? 400 : area > 640 * 480 ? 1000 : 700;
  return bytes_per_frame < limit && parameters.number_of_layers <= 2 && parameters.rtt_ms < 200;
}

bool VCMNackFecMethod::UpdateParameters(const ProtectionParameters& parameters) {
  ProtectionFactor(parameters);
  // Below the threshold a retransmission arrives in time for delta frames;
  // key frames keep their FEC.
  if (low_rtt_nack_threshold_ms_ == -1 || parameters.rtt_ms < low_rtt_nack_threshold_ms_) {
    delta_protection_factor_ = 0;
  }
  effective_packet_loss_ = 0;
  if (parameters.number_of_layers > 2) {
    max_frames_fec_ = 1;
  } else {
    // The frame count is round(2 × base-layer fps × RTT in seconds), clamped to 1..6. For example,
    // 30 fps with one layer and 50 ms gives 3, and with two layers it gives 2.
    const double base_frame_rate =
        static_cast<double>(parameters.frame_rate) / pow(2.0, parameters.number_of_layers - 1);
    const int32_t frames = Saturate<int32_t>(2.0 * base_frame_rate * parameters.rtt_ms / 1000.0 + 0.5);
    max_frames_fec_ = std::min(std::max(frames, 1), 6);
  }
  if (BitRateTooLowForFec(parameters)) {
    key_protection_factor_ = 0;
    delta_protection_factor_ = 0;
  }
  // Conversion runs after the zeroing because ConvertFecRate(0) stays 0.
  key_protection_factor_ = ConvertFecRate(key_protection_factor_);
  delta_protection_factor_ = ConvertFecRate(delta_protection_factor_);
  return true;
}

// Reset leaves no method selected, so UpdateMethod returns false until SetMethod is called.
LossProtectionLogic::LossProtectionLogic(int64_t now_ms) { Reset(now_ms); }

LossProtectionLogic::~LossProtectionLogic() = default;

void LossProtectionLogic::SetMethod(ProtectionMethodType type) {
  // Asking again for the current type keeps the existing object and its computed factors.
  if (selected_method_ && selected_method_->Type() == type) return;
  switch (type) {
    case kNack:
      selected_method_ = std::make_unique<VCMNackMethod>();
      break;
    case kFec:
      selected_method_ = std::make_unique<VCMFecMethod>();
      break;
    case kNackFec:
      selected_method_ = std::make_unique<VCMNackFecMethod>(kLowRttNackThresholdMs, -1);
      break;
    case kNone:
      selected_method_.reset();
      break;
  }
  // Computes factors right away from the stored inputs. For kNone this returns false.
  UpdateMethod();
}

bool LossProtectionLogic::UpdateMethod() {
  if (!selected_method_) return false;
  current_parameters_.rtt_ms = rtt_ms_;
  current_parameters_.loss_probability = loss_probability_;
  current_parameters_.bitrate_kbps = bitrate_kbps_;
  current_parameters_.frame_rate = frame_rate_;
  current_parameters_.key_frame_size = key_frame_size_;
  current_parameters_.fec_rate_delta = fec_rate_delta_;
  current_parameters_.fec_rate_key = fec_rate_key_;
  current_parameters_.packets_per_frame = packets_per_frame_.filtered();
  current_parameters_.packets_per_frame_key = packets_per_frame_key_.filtered();
  // Widths or heights above 65535 wrap in this cast.
  current_parameters_.codec_width = static_cast<uint16_t>(codec_width_);
  current_parameters_.codec_height = static_cast<uint16_t>(codec_height_);
  current_parameters_.number_of_layers = number_of_layers_;
  return selected_method_->UpdateParameters(current_parameters_);
}

// The history is newest first, so the scan stops at the first unused slot or the first entry older
// than kLossHistoryMs. The loss still accumulating in the open window is included.
uint8_t LossProtectionLogic::MaxFilteredLoss(int64_t now_ms) const {
  uint8_t max_loss = short_window_max_loss_;
  for (const LossEntry& entry : loss_history_) {
    if (entry.time_ms == -1 || now_ms - entry.time_ms > kLossHistoryMs) break;
    max_loss = std::max(max_loss, entry.loss);
  }
  return max_loss;
}

uint8_t LossProtectionLogic::FilteredLoss(int64_t now_ms, FilterMode mode, uint8_t loss) {
  // One history entry per second: the largest loss reported in it.
  if (loss_history_[0].time_ms >= 0 && now_ms - loss_history_[0].time_ms < kLossWindowMs) {
    short_window_max_loss_ = std::max(short_window_max_loss_, loss);
  } else {
    if (loss_history_[0].time_ms != -1) {
      // Shifts entries one place toward the end, dropping the oldest.
      for (int i = kLossHistorySize - 2; i >= 0; --i) loss_history_[i + 1] = loss_history_[i];
    }
    // The new entry holds the largest loss seen since the previous entry was stamped, or the
    // current report when that maximum is 0.
    loss_history_[0].loss = short_window_max_loss_ == 0 ? loss : short_window_max_loss_;
    loss_history_[0].time_ms = now_ms;
    short_window_max_loss_ = 0;
  }
  // The filter runs on every report whatever the mode, so switching to kAvgFilter finds it already
  // warmed up.
  loss_filter_.Apply(static_cast<float>(now_ms - last_loss_update_ms_), loss);
  last_loss_update_ms_ = now_ms;

  switch (mode) {
    case kMaxFilter:
      return MaxFilteredLoss(now_ms);
    case kAvgFilter: {
      const float value = loss_filter_.filtered() + 0.5f;
      // Adding 0.5 rounds to the nearest integer before Saturate truncates.
      return Saturate<uint8_t>(value);
    }
    case kNoFilter:
    default:
      return loss;
  }
}

void LossProtectionLogic::UpdatePacketsPerFrame(float packets, int64_t now_ms) {
  // The filter is weighted by the milliseconds since the previous sample.
  packets_per_frame_.Apply(static_cast<float>(now_ms - last_packets_per_frame_update_ms_), packets);
  last_packets_per_frame_update_ms_ = now_ms;
}

void LossProtectionLogic::UpdatePacketsPerFrameKey(float packets, int64_t now_ms) {
  packets_per_frame_key_.Apply(static_cast<float>(now_ms - last_packets_per_frame_key_update_ms_),
                               packets);
  last_packets_per_frame_key_update_ms_ = now_ms;
}

// Restarting the timestamps at now_ms makes the next filter update measure elapsed time from here.
void LossProtectionLogic::Reset(int64_t now_ms) {
  last_loss_update_ms_ = now_ms;
  last_packets_per_frame_update_ms_ = now_ms;
  last_packets_per_frame_key_update_ms_ = now_ms;
  loss_filter_.Reset(kFilterAlpha);
  packets_per_frame_.Reset(kFilterAlpha);
  fec_rate_delta_ = 0;
  fec_rate_key_ = 0;
  for (LossEntry& entry : loss_history_) entry = LossEntry();
  short_window_max_loss_ = 0;
  selected_method_.reset();
}

}  // namespace media_optimization
}  // namespace vrtc
