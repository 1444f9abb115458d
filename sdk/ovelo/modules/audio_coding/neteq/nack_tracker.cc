#include "modules/audio_coding/neteq/nack_tracker.h"

#include <algorithm>
#include <utility>

#include "rtc_base/experiments/struct_parameters_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {

namespace {

constexpr int kMaxPacketSizeMs = 120;

bool IsNewerSequenceNumber(uint16_t value, uint16_t reference) {
  const uint16_t difference = static_cast<uint16_t>(value - reference);
  if (difference == 0x8000) return value > reference;
  return difference != 0 && difference < 0x8000;
}

// A forget factor in Q30; factors outside [0, 1] (trial text) are clamped,
// so the filter stays within [0, 1].
uint32_t ToQ30(double factor) {
  return static_cast<uint32_t>(std::max(0.0, std::min(factor, 1.0)) * (1 << 30));
}

}  // namespace

NackTracker::Config::Config() {
  StructParametersParser::Create(
      "packet_loss_forget_factor", &packet_loss_forget_factor, "ms_per_loss_percent",
      &ms_per_loss_percent, "never_nack_multiple_times", &never_nack_multiple_times,
      "require_valid_rtt", &require_valid_rtt, "max_loss_rate", &max_loss_rate)
      ->Parse(FindFieldTrialValue("VRTC-Audio-NetEqNackTrackerConfig"));
  RTC_LOG(LS_INFO) << "Nack tracker config:"
                   << " packet_loss_forget_factor=" << packet_loss_forget_factor
                   << " ms_per_loss_percent=" << ms_per_loss_percent
                   << " never_nack_multiple_times=" << never_nack_multiple_times
                   << " require_valid_rtt=" << require_valid_rtt
                   << " max_loss_rate=" << max_loss_rate;
}

bool NackTracker::OlderThan::operator()(uint16_t a, uint16_t b) const {
  return IsNewerSequenceNumber(b, a);
}

NackTracker::NackTracker() = default;

NackTracker::~NackTracker() = default;

void NackTracker::UpdateSampleRate(int sample_rate_hz) {
  // A rate under 1 kHz would make the rate in kHz 0, a divisor below.
  if (sample_rate_hz < 1000) return;
  sample_rate_khz_ = sample_rate_hz / 1000;
}

int64_t NackTracker::TimeToPlay(uint32_t estimated_timestamp) const {
  return static_cast<int64_t>((estimated_timestamp - timestamp_last_decoded_rtp_) /
                              static_cast<uint32_t>(sample_rate_khz_));
}

void NackTracker::UpdatePacketLossRate(int packets_lost) {
  const uint32_t alpha_q30 = ToQ30(config_.packet_loss_forget_factor);
  // One received packet, then each lost one pulls the rate towards 1.0.
  packet_loss_rate_ = static_cast<uint32_t>((uint64_t{alpha_q30} * packet_loss_rate_) >> 30);
  for (int i = 0; i < packets_lost; ++i) {
    const uint32_t next = static_cast<uint32_t>(
        ((uint64_t{alpha_q30} * packet_loss_rate_) >> 30) + (uint32_t{1} << 30) - alpha_q30);
    // At the fixed point further losses change nothing: a jump of
    // thousands of numbers need not loop thousands of times.
    if (next == packet_loss_rate_) break;
    packet_loss_rate_ = next;
  }
}

void NackTracker::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_rtp_received_) {
    // The first packet: nothing is missing yet, and it stands in for the
    // last decoded one until decoding starts.
    sequence_num_last_received_rtp_ = sequence_number;
    timestamp_last_received_rtp_ = timestamp;
    any_rtp_received_ = true;
    if (!any_rtp_decoded_) {
      sequence_num_last_decoded_rtp_ = sequence_number;
      timestamp_last_decoded_rtp_ = timestamp;
    }
    return;
  }
  if (sequence_number == sequence_num_last_received_rtp_) return;

  // A late or retransmitted packet is no longer missing, and says nothing
  // about loss.
  nack_list_.erase(sequence_number);
  if (IsNewerSequenceNumber(sequence_num_last_received_rtp_, sequence_number)) return;

  const uint16_t sequence_step =
      static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_);
  UpdatePacketLossRate(sequence_step - 1);

  if (sequence_step > 1) {
    const uint32_t samples_per_packet =
        (timestamp - timestamp_last_received_rtp_) / sequence_step;
    // A step of 0 or of more than the longest packet is no packet clock
    // to estimate the missing timestamps by.
    if (samples_per_packet != 0 &&
        samples_per_packet <= static_cast<uint32_t>(kMaxPacketSizeMs * sample_rate_khz_)) {
      // Entries older than the size limit would be trimmed at once: drop
      // the old ones first and add only what is kept, so the list never
      // spans more than the limit (its order stays consistent) and a jump
      // costs at most the limit's worth of entries.
      const uint16_t oldest_kept = static_cast<uint16_t>(
          sequence_number - static_cast<uint16_t>(max_nack_list_size_));
      EraseUpTo(static_cast<uint16_t>(oldest_kept - 1));
      uint16_t first = static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1);
      if (IsNewerSequenceNumber(oldest_kept, first)) first = oldest_kept;
      for (uint16_t n = first; IsNewerSequenceNumber(sequence_number, n); ++n) {
        const uint16_t packets_after_last =
            static_cast<uint16_t>(n - sequence_num_last_received_rtp_);
        const uint32_t estimated_timestamp =
            timestamp_last_received_rtp_ + samples_per_packet * packets_after_last;
        nack_list_.emplace_hint(nack_list_.end(), n,
                                NackElement{TimeToPlay(estimated_timestamp), estimated_timestamp});
      }
    }
  }

  sequence_num_last_received_rtp_ = sequence_number;
  timestamp_last_received_rtp_ = timestamp;
  LimitNackListSize();
}

void NackTracker::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
  any_rtp_decoded_ = true;
  sequence_num_last_decoded_rtp_ = sequence_number;
  timestamp_last_decoded_rtp_ = timestamp;
  EraseUpTo(sequence_number);
  for (auto& entry : nack_list_) {
    entry.second.time_to_play_ms = TimeToPlay(entry.second.estimated_timestamp);
  }
}

void NackTracker::EraseUpTo(uint16_t last) {
  while (!nack_list_.empty() && !IsNewerSequenceNumber(nack_list_.begin()->first, last)) {
    nack_list_.erase(nack_list_.begin());
  }
}

void NackTracker::LimitNackListSize() {
  EraseUpTo(static_cast<uint16_t>(sequence_num_last_received_rtp_ -
                                  static_cast<uint16_t>(max_nack_list_size_) - 1));
}

bool NackTracker::SetMaxNackListSize(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimitLocal) {
    RTC_LOG(LS_ERROR) << "SetMaxNackListSize: " << max_nack_list_size << " is outside 1.."
                      << kNackListSizeLimitLocal;
    return false;
  }
  max_nack_list_size_ = max_nack_list_size;
  LimitNackListSize();
  return true;
}

void NackTracker::Reset() {
  nack_list_.clear();
  sequence_num_last_received_rtp_ = 0;
  timestamp_last_received_rtp_ = 0;
  any_rtp_received_ = false;
  sequence_num_last_decoded_rtp_ = 0;
  timestamp_last_decoded_rtp_ = 0;
  any_rtp_decoded_ = false;
  sample_rate_khz_ = 48;
}

std::vector<uint16_t> NackTracker::GetNackList(int64_t round_trip_time_ms) {
  std::vector<uint16_t> sequence_numbers;
  if (round_trip_time_ms == 0) {
    if (config_.require_valid_rtt) return sequence_numbers;
    round_trip_time_ms = config_.default_rtt_ms;
  }
  // Times are below 2^32 ms: bounding the caller's value changes no answer
  // and keeps the sums below from overflowing.
  constexpr int64_t kRttBound = int64_t{1} << 40;
  round_trip_time_ms = std::max(-kRttBound, std::min(round_trip_time_ms, kRttBound));
  const double max_loss_rate_q30 = config_.max_loss_rate * (1 << 30);
  if (max_loss_rate_q30 < 4294967296.0 &&
      packet_loss_rate_ > static_cast<uint32_t>(std::max(0.0, max_loss_rate_q30))) {
    return sequence_numbers;
  }
  // The more packets are lost, the longer a missing one is worth waiting
  // for before it counts as lost for good. (Bounded: the factor comes from
  // trial text.)
  const double max_wait =
      100.0 * config_.ms_per_loss_percent * packet_loss_rate_ / (1 << 30);
  const int64_t max_wait_ms = static_cast<int64_t>(std::max(-1e15, std::min(max_wait, 1e15)));
  for (const auto& entry : nack_list_) {
    const uint32_t time_since_packet_ms =
        (timestamp_last_received_rtp_ - entry.second.estimated_timestamp) /
        static_cast<uint32_t>(sample_rate_khz_);
    if (entry.second.time_to_play_ms > round_trip_time_ms ||
        int64_t{time_since_packet_ms} + round_trip_time_ms < max_wait_ms) {
      sequence_numbers.push_back(entry.first);
    }
  }
  if (config_.never_nack_multiple_times) nack_list_.clear();
  return sequence_numbers;
}

std::vector<std::pair<uint16_t, NackTracker::NackElement>> NackTracker::Entries() const {
  return std::vector<std::pair<uint16_t, NackElement>>(nack_list_.begin(), nack_list_.end());
}

}  // namespace ovelo
}  // namespace vrtc
