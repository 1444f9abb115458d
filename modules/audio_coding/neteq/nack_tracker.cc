#include "modules/audio_coding/neteq/nack_tracker.h"

#include <algorithm>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {

namespace {

constexpr int64_t kPlayoutStepMs = 10;

// The signed distance from `base` to `value` in wrap-around order: positive
// when `value` is newer.
int64_t SequenceDistance(uint16_t value, uint16_t base) {
  const int64_t diff = static_cast<uint16_t>(value - base);
  return IsNewerSequenceNumber(value, base) || diff == 0 ? diff : diff - 65536;
}

}  // namespace

std::unique_ptr<NackTracker> NackTracker::Create(int nack_threshold_packets) {
  return std::unique_ptr<NackTracker>(new NackTracker(nack_threshold_packets));
}

NackTracker::NackTracker(int nack_threshold_packets)
    : nack_threshold_packets_(nack_threshold_packets) {}

NackTracker::~NackTracker() = default;

void NackTracker::UpdateSampleRate(int sample_rate_khz) {
  // Times to play are divided by the rate; a rate below 1 kHz (an output
  // rate under 1000 Hz divided down) would divide by zero or wrap.
  if (sample_rate_khz < 1) return;
  sample_rate_khz_ = sample_rate_khz;
}

int64_t NackTracker::UnwrapNearLastReceived(uint16_t sequence_number) const {
  return sequence_num_last_received_unwrapped_ +
         SequenceDistance(sequence_number, sequence_num_last_received_rtp_);
}

int64_t NackTracker::TimeToPlay(uint32_t estimated_timestamp) const {
  const uint32_t timestamp_increase = estimated_timestamp - timestamp_last_decoded_rtp_;
  return static_cast<int64_t>(timestamp_increase / static_cast<uint32_t>(sample_rate_khz_));
}

void NackTracker::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_rtp_received_) {
    // The first packet: nothing is missing yet, and it stands in for the
    // last decoded one until decoding starts.
    sequence_num_last_received_rtp_ = sequence_number;
    sequence_num_last_received_unwrapped_ = sequence_number;
    timestamp_last_received_rtp_ = timestamp;
    any_rtp_received_ = true;
    if (!any_rtp_decoded_) {
      sequence_num_last_decoded_rtp_ = sequence_number;
      timestamp_last_decoded_rtp_ = timestamp;
    }
    return;
  }
  if (sequence_number == sequence_num_last_received_rtp_) return;

  const int64_t unwrapped = UnwrapNearLastReceived(sequence_number);
  const auto found = std::lower_bound(
      nack_list_.begin(), nack_list_.end(), unwrapped,
      [](const std::pair<int64_t, NackElement>& entry, int64_t key) { return entry.first < key; });
  if (found != nack_list_.end() && found->first == unwrapped) nack_list_.erase(found);

  // A late or retransmitted packet only clears its own entry.
  if (unwrapped < sequence_num_last_received_unwrapped_) return;

  samples_per_packet_ =
      (timestamp - timestamp_last_received_rtp_) /
      static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_);

  const uint16_t missing_threshold =
      static_cast<uint16_t>(sequence_number - nack_threshold_packets_);
  ChangeFromLateToMissing(unwrapped + SequenceDistance(missing_threshold, sequence_number));

  if (IsNewerSequenceNumber(sequence_number,
                            static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1))) {
    if (any_rtp_decoded_ &&
        !IsNewerSequenceNumber(sequence_number, sequence_num_last_decoded_rtp_)) {
      RTC_LOG(LS_ERROR) << "Should assert here??" << sequence_number << ":"
                        << sequence_num_last_decoded_rtp_;
    } else {
      // Only the part of the gap that the size limit below keeps: a jump of
      // 30000 numbers must not insert 30000 entries to drop them again.
      const int64_t oldest_kept =
          unwrapped - static_cast<int64_t>(max_nack_list_size_ % 65536);
      AddToList(std::max(sequence_num_last_received_unwrapped_ + 1, oldest_kept), unwrapped,
                sequence_number);
    }
  }

  sequence_num_last_received_rtp_ = sequence_number;
  sequence_num_last_received_unwrapped_ = unwrapped;
  timestamp_last_received_rtp_ = timestamp;
  LimitNackListSize();
}

void NackTracker::AddToList(int64_t first_unwrapped, int64_t end_unwrapped,
                            uint16_t sequence_number) {
  const uint16_t missing_threshold =
      static_cast<uint16_t>(sequence_number - nack_threshold_packets_);
  for (int64_t n_unwrapped = first_unwrapped; n_unwrapped < end_unwrapped; ++n_unwrapped) {
    const uint16_t n = static_cast<uint16_t>(n_unwrapped);
    const uint16_t packets_after_last = static_cast<uint16_t>(n - sequence_num_last_received_rtp_);
    const uint32_t estimated_timestamp =
        timestamp_last_received_rtp_ + samples_per_packet_ * packets_after_last;
    const NackElement element{TimeToPlay(estimated_timestamp), estimated_timestamp,
                              IsNewerSequenceNumber(missing_threshold, n)};
    // Every gap number is newer than the whole list, so it goes at the end;
    // an existing entry for it stays.
    if (nack_list_.empty() || nack_list_.back().first < n_unwrapped) {
      nack_list_.emplace_back(n_unwrapped, element);
    }
  }
}

void NackTracker::ChangeFromLateToMissing(int64_t sequence_number_unwrapped) {
  // Every entry older than the previous newest packet's threshold was
  // marked missing then (or when it was added), so the walk starts there.
  const uint16_t previous_threshold = static_cast<uint16_t>(
      sequence_num_last_received_rtp_ - nack_threshold_packets_);
  const int64_t previous_threshold_unwrapped =
      sequence_num_last_received_unwrapped_ +
      SequenceDistance(previous_threshold, sequence_num_last_received_rtp_);
  auto it = std::lower_bound(
      nack_list_.begin(), nack_list_.end(), previous_threshold_unwrapped,
      [](const std::pair<int64_t, NackElement>& entry, int64_t key) { return entry.first < key; });
  for (; it != nack_list_.end() && it->first < sequence_number_unwrapped; ++it) {
    it->second.is_missing = true;
  }
}

void NackTracker::UpdateEstimatedPlayoutTimeBy10ms() {
  while (!nack_list_.empty() && nack_list_.front().second.time_to_play_ms <= kPlayoutStepMs) {
    nack_list_.pop_front();
  }
  for (auto& entry : nack_list_) entry.second.time_to_play_ms -= kPlayoutStepMs;
}

void NackTracker::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (IsNewerSequenceNumber(sequence_number, sequence_num_last_decoded_rtp_) ||
      !any_rtp_decoded_) {
    sequence_num_last_decoded_rtp_ = sequence_number;
    timestamp_last_decoded_rtp_ = timestamp;
    // Everything up to the decoded packet is past.
    const int64_t decoded_unwrapped = UnwrapNearLastReceived(sequence_number);
    EraseUpTo(decoded_unwrapped);
    for (auto& entry : nack_list_) {
      entry.second.time_to_play_ms = TimeToPlay(entry.second.estimated_timestamp);
    }
  } else {
    if (sequence_number != sequence_num_last_decoded_rtp_) {
      RTC_LOG(LS_ERROR) << "Should assert here too??" << sequence_number << ":"
                        << sequence_num_last_decoded_rtp_;
      sequence_num_last_decoded_rtp_ = sequence_number;
    }
    // The same packet again: one more 10 ms of output went by.
    UpdateEstimatedPlayoutTimeBy10ms();
    timestamp_last_decoded_rtp_ += static_cast<uint32_t>(kPlayoutStepMs * sample_rate_khz_);
  }
  any_rtp_decoded_ = true;
}

void NackTracker::Reset() {
  nack_list_.clear();
  sequence_num_last_received_rtp_ = 0;
  sequence_num_last_received_unwrapped_ = 0;
  timestamp_last_received_rtp_ = 0;
  any_rtp_received_ = false;
  sequence_num_last_decoded_rtp_ = 0;
  timestamp_last_decoded_rtp_ = 0;
  any_rtp_decoded_ = false;
  sample_rate_khz_ = 48;
  samples_per_packet_ = 960;
}

void NackTracker::SetMaxNackListSize(size_t max_nack_list_size) {
  RTC_CHECK(max_nack_list_size > 0);
  RTC_CHECK(max_nack_list_size <= kNackListSizeLimitLocal);
  max_nack_list_size_ = max_nack_list_size;
  LimitNackListSize();
}

void NackTracker::LimitNackListSize() {
  const int64_t limit = sequence_num_last_received_unwrapped_ -
                        static_cast<int64_t>(max_nack_list_size_ % 65536) - 1;
  EraseUpTo(limit);
}

void NackTracker::EraseUpTo(int64_t last_removed) {
  while (!nack_list_.empty() && nack_list_.front().first <= last_removed) nack_list_.pop_front();
}

std::vector<uint16_t> NackTracker::GetNackList(int64_t round_trip_time_ms) const {
  std::vector<uint16_t> sequence_numbers;
  if (nack_list_.empty()) return sequence_numbers;
  // Times to play stay below 2^32, so with the configured tolerance held
  // within +-2^62 the sum cannot overflow.
  constexpr int64_t kToleranceBound = int64_t{1} << 62;
  const int64_t tolerance_ms =
      std::max(-kToleranceBound,
               std::min(kToleranceBound,
                        VexoGlobalConfig::GetInstance()->NeteqNackPlayoutToleranceThreshold));
  for (const auto& entry : nack_list_) {
    if (entry.second.is_missing && entry.second.time_to_play_ms + tolerance_ms > round_trip_time_ms) {
      sequence_numbers.push_back(static_cast<uint16_t>(entry.first));
    }
  }
  return sequence_numbers;
}

std::vector<std::pair<uint16_t, NackTracker::NackElement>> NackTracker::Entries() const {
  std::vector<std::pair<uint16_t, NackElement>> entries;
  entries.reserve(nack_list_.size());
  for (const auto& entry : nack_list_) {
    entries.emplace_back(static_cast<uint16_t>(entry.first), entry.second);
  }
  return entries;
}

}  // namespace vrtc
