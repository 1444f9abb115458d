/*
 * Keeps the list of missing RTP sequence numbers for a video stream and decides when to ask for
 * each one again. OnReceivedPacket records gaps and at once sends the entries that are due by
 * sequence number. Process, run on a 20 ms grid, sends the entries that are due by time. GiveUp
 * collects entries dropped for retries, list overflow or key-frame trimming, and
 * TakeGivenUpPackets hands them out. One recursive lock guards the state, and GetNackBatch,
 * AddPacketsToNack, RemovePacketsUntilKeyFrame and GiveUp are only called with it held.
 */
#include "modules/video_coding/nack_module.h"

#include <stdlib.h>

#include <algorithm>
#include <string>

#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Numbers further than this behind the newest are dropped from the lists.
constexpr int kMaxPacketAge = 10000;
// Caps both the NACK list size and the number of given-up spans.
constexpr int kMaxNackPackets = 1000;
constexpr int64_t kDefaultRttMs = 100;
constexpr int64_t kProcessIntervalMs = 20;
// An entry must be at least this old before it is NACKed; the field trial can only lower it.
constexpr int64_t kDefaultSendNackDelayMs = 20;
// RTT and jitter not refreshed for this long fall back to their defaults.
constexpr int64_t kStaleAfterMs = 3000;

bool AheadOf(uint16_t a, uint16_t b) { return IsNewerSequenceNumber(a, b); }

// Accepts only a whole decimal number from 1 to 20; anything else, including trailing characters,
// keeps the default of 20.
int64_t SendNackDelayFromFieldTrial() {
  const std::string text = FindFieldTrial("VRTC-SendNackDelayMs");
  if (text.empty()) return kDefaultSendNackDelayMs;
  char* end = nullptr;
  const long value = strtol(text.c_str(), &end, 10);  // NOLINT(runtime/int)
  if (end == text.c_str() || *end != '\0' || value < 1 || value > kDefaultSendNackDelayMs)
    return kDefaultSendNackDelayMs;
  RTC_LOG(LS_INFO) << "SendNackDelay is set to " << value;
  return value;
}

// A configured limit of zero or less takes the default.
int RetryLimitFrom(int configured) {
  return configured > 0 ? configured : NackModule::kDefaultRetryLimit;
}

}  // namespace

// The retry limit comes from the process-wide configuration.
NackModule::NackModule(Clock* clock, NackSender* nack_sender,
                       KeyFrameRequestSender* keyframe_request_sender)
    : NackModule(clock, nack_sender, keyframe_request_sender,
                 ::VexoGlobalConfig::GetInstance()->DownlinkVideoRetransmitTimes) {}

NackModule::NackModule(Clock* clock, NackSender* nack_sender,
                       KeyFrameRequestSender* keyframe_request_sender, int retry_limit)
    : clock_(clock),
      nack_sender_(nack_sender),
      keyframe_request_sender_(keyframe_request_sender),
      rtt_ms_(kDefaultRttMs),
      send_nack_delay_ms_(SendNackDelayFromFieldTrial()),
      retry_limit_(RetryLimitFrom(retry_limit)) {}

NackModule::~NackModule() = default;

int NackModule::OnReceivedPacket(uint16_t seq_num, bool is_keyframe, bool is_recovered) {
  rtc::RecursiveLockScope scope(&lock_);
  // The first packet only sets the reference point; nothing before it counts as missing.
  if (!initialized_) {
    newest_seq_num_ = seq_num;
    if (is_keyframe) keyframe_list_.insert(seq_num);
    initialized_ = true;
    return 0;
  }
  if (seq_num == newest_seq_num_) return 0;

  // For a late packet that is on the list, returns how many NACKs were sent for it; any other late
  // arrival returns 0.
  if (AheadOf(newest_seq_num_, seq_num)) {
    // A late packet: it may be one we asked for.
    auto it = nack_list_.find(seq_num);
    if (it == nack_list_.end()) return 0;
    const int nacks_sent_for_packet = it->second.retries;
    nack_list_.erase(it);
    return nacks_sent_for_packet;
  }

  // Key frames and recovered packets more than kMaxPacketAge behind this one are trimmed as each
  // new one is added.
  if (is_keyframe) {
    keyframe_list_.insert(seq_num);
    keyframe_list_.erase(keyframe_list_.begin(),
                         keyframe_list_.lower_bound(seq_num - kMaxPacketAge));
  }
  // A recovered packet returns before the gap is recorded and newest_seq_num_ moves; the next
  // regular packet adds the gap and skips numbers already in recovered_list_.
  if (is_recovered) {
    recovered_list_.insert(seq_num);
    recovered_list_.erase(recovered_list_.begin(),
                          recovered_list_.lower_bound(seq_num - kMaxPacketAge));
    return 0;
  }

  // Adds every number strictly between the old newest and this one; when seq_num is just one
  // ahead, the range is empty.
  AddPacketsToNack(newest_seq_num_ + 1, seq_num);
  newest_seq_num_ = seq_num;

  // Only entries due by sequence number go out here; resends by time are left to Process.
  const std::vector<uint16_t> nack_batch = GetNackBatch(kSeqNumOnly);
  if (!nack_batch.empty()) {
    LogBatch("[VNack] For Recv Send Nack:", nack_batch);
    // Sent under the lock: the batch is in the order this packet saw.
    nack_sender_->SendNack(nack_batch, true);
  }
  return 0;
}

void NackModule::ClearUpTo(uint16_t seq_num) {
  rtc::RecursiveLockScope scope(&lock_);
  // Each list keeps seq_num itself and drops only entries before it.
  nack_list_.erase(nack_list_.begin(), nack_list_.lower_bound(seq_num));
  keyframe_list_.erase(keyframe_list_.begin(), keyframe_list_.lower_bound(seq_num));
  recovered_list_.erase(recovered_list_.begin(), recovered_list_.lower_bound(seq_num));
}

void NackModule::UpdateRtt(int64_t rtt_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  rtt_ms_ = rtt_ms;
  // Timestamp for the staleness check in GetNackBatch.
  rtt_set_time_ms_ = clock_->NowMs();
}

void NackModule::UpdateJitter(int64_t jitter_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  jitter_ms_ = jitter_ms;
  jitter_set_time_ms_ = clock_->NowMs();
}

std::vector<NackModule::SeqNumSpan> NackModule::TakeGivenUpPackets() {
  rtc::RecursiveLockScope scope(&lock_);
  std::vector<SeqNumSpan> spans;
  // The swap hands over the spans and leaves the list empty for the next collection.
  spans.swap(given_up_);
  return spans;
}

void NackModule::GiveUp(uint16_t first, uint16_t last) {
  // A number directly after the last span extends it, so consecutive give-ups form one span; the
  // cast makes 65535 followed by 0 adjacent.
  if (!given_up_.empty() && static_cast<uint16_t>(given_up_.back().last + 1) == first) {
    given_up_.back().last = last;
    return;
  }
  given_up_.push_back({first, last});
  // Beyond kMaxNackPackets spans, the oldest one is dropped.
  if (given_up_.size() > static_cast<size_t>(kMaxNackPackets)) given_up_.erase(given_up_.begin());
}

bool NackModule::RemovePacketsUntilKeyFrame() {
  while (!keyframe_list_.empty()) {
    // Gives up every entry older than the oldest key frame and returns true. A key frame with
    // nothing before it is discarded and the next one is tried; false means no key frame could
    // shrink the list.
    auto it = nack_list_.lower_bound(*keyframe_list_.begin());
    if (it != nack_list_.begin()) {
      // Everything before the oldest key frame is not needed to decode it.
      for (auto given_up = nack_list_.begin(); given_up != it; ++given_up)
        GiveUp(given_up->first, given_up->first);
      nack_list_.erase(nack_list_.begin(), it);
      return true;
    }
    // No entry before this key frame: it trims nothing, try the next one.
    keyframe_list_.erase(keyframe_list_.begin());
  }
  return false;
}

void NackModule::AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end) {
  // First drops entries more than kMaxPacketAge behind the new end.
  nack_list_.erase(nack_list_.begin(),
                   nack_list_.lower_bound(static_cast<uint16_t>(seq_num_end - kMaxPacketAge)));

  // The uint16 subtraction counts across the wrap: start 65534 and end 2 give 4 new numbers.
  const uint16_t num_new_nacks = seq_num_end - seq_num_start;
  // Trims to key frames until the new numbers fit or no key frame helps.
  while (nack_list_.size() + num_new_nacks > static_cast<size_t>(kMaxNackPackets) &&
         RemovePacketsUntilKeyFrame()) {
  }
  // Still no room: every entry and the new range are given up and a key frame is requested, and
  // the new numbers are not added.
  if (nack_list_.size() + num_new_nacks > static_cast<size_t>(kMaxNackPackets)) {
    for (const auto& entry : nack_list_) GiveUp(entry.first, entry.first);
    // seq_num_end itself arrived, so the given-up range ends one number before it.
    if (num_new_nacks > 0) GiveUp(seq_num_start, static_cast<uint16_t>(seq_num_end - 1));
    nack_list_.clear();
    RTC_LOG(LS_WARNING) << "NACK list full, clearing NACK list and requesting keyframe.";
    keyframe_request_sender_->RequestKeyFrame();
    return;
  }

  const int64_t now_ms = clock_->NowMs();
  for (uint16_t seq_num = seq_num_start; seq_num != seq_num_end; ++seq_num) {
    // Numbers already recovered are not NACKed.
    if (recovered_list_.count(seq_num) != 0) continue;
    NackInfo& info = nack_list_[seq_num];
    info.seq_num = seq_num;
    // No reordering statistics exist to wait for: a number may be NACKed as
    // soon as anything after it arrived.
    info.send_at_seq_num = seq_num;
    info.created_at_time = now_ms;
    // -1 marks an entry as never sent, which selects the sequence-number rule in GetNackBatch.
    info.sent_at_time = -1;
    info.retries = 0;
  }
}

std::vector<uint16_t> NackModule::GetNackBatch(NackFilterOptions options) {
  // kSeqNumOnly and kTimeOnly each enable one rule; any other option enables both.
  const bool consider_seq_num = options != kTimeOnly;
  const bool consider_timestamp = options != kSeqNumOnly;
  const int64_t now_ms = clock_->NowMs();
  // A stale RTT reverts to 100 ms and a stale jitter to 0 before either is used.
  if (now_ms - rtt_set_time_ms_ > kStaleAfterMs) rtt_ms_ = kDefaultRttMs;
  if (now_ms - jitter_set_time_ms_ > kStaleAfterMs) jitter_ms_ = 0;

  std::vector<uint16_t> nack_batch;
  auto it = nack_list_.begin();
  while (it != nack_list_.end()) {
    NackInfo& info = it->second;
    const int64_t age_ms = now_ms - info.created_at_time;
    bool due_by_seq_num = false;
    bool due_by_time = false;
    if (info.sent_at_time == -1) {
      // A never-sent entry is due once newest_seq_num_ is not behind its send_at_seq_num and its
      // age exceeds a third of both RTT and jitter; with an RTT of 100 that means an age of at
      // least 34 ms.
      due_by_seq_num = !AheadOf(info.send_at_seq_num, newest_seq_num_) && age_ms > rtt_ms_ / 3 &&
                       age_ms > jitter_ms_ / 3;
    } else if (info.sent_at_time >= 0) {
      // Wait one RTT, a third longer every three retries.
      const int64_t since_sent_ms = now_ms - info.sent_at_time;
      // With an RTT of 100, retries 0 to 2 wait 100 ms, 3 to 5 wait 133 ms and 6 to 8 wait 166 ms,
      // and never less than the jitter.
      due_by_time = since_sent_ms >= rtt_ms_ + rtt_ms_ * (info.retries / 3) / 3 &&
                    since_sent_ms >= jitter_ms_;
    }
    // Due or not, every entry must also be at least send_nack_delay_ms_ old.
    if (age_ms >= send_nack_delay_ms_ &&
        ((consider_timestamp && due_by_time) || (consider_seq_num && due_by_seq_num))) {
      nack_batch.push_back(info.seq_num);
      ++info.retries;
      info.sent_at_time = now_ms;
      // Reaching the limit drops the entry after this last send; erase returns the next iterator,
      // so the loop goes on without the increment.
      if (info.retries >= retry_limit_) {
        RTC_LOG(LS_WARNING) << "Sequence number " << info.seq_num
                            << " removed from NACK list due to max retries:" << info.retries;
        GiveUp(info.seq_num, info.seq_num);
        it = nack_list_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return nack_batch;
}

int64_t NackModule::TimeUntilNextProcess() {
  rtc::RecursiveLockScope scope(&lock_);
  // Clamped at 0 once the scheduled time has passed.
  return std::max<int64_t>(next_process_time_ms_ - clock_->NowMs(), 0);
}

void NackModule::Process() {
  if (nack_sender_ != nullptr) {
    std::vector<uint16_t> nack_batch;
    {
      rtc::RecursiveLockScope scope(&lock_);
      nack_batch = GetNackBatch(kTimeOnly);
    }
    if (!nack_batch.empty()) {
      LogBatch("[VNack] For Time Send Nack:", nack_batch);
      nack_sender_->SendNack(nack_batch, false);
    }
  }
  rtc::RecursiveLockScope scope(&lock_);
  // Stay on the 20 ms grid even when a run comes late.
  const int64_t now_ms = clock_->NowMs();
  if (next_process_time_ms_ == -1) {
    next_process_time_ms_ = now_ms + kProcessIntervalMs;
  } else {
    // For example, due at 100 and running at 127: 127 + 20 - 7 = 140, the next grid point.
    next_process_time_ms_ =
        now_ms + kProcessIntervalMs - (now_ms - next_process_time_ms_) % kProcessIntervalMs;
  }
}

void NackModule::LogBatch(const char* prefix, const std::vector<uint16_t>& batch) {
  // Formatting is skipped unless sensitive logging is on.
  if (!RTC_LOG_IS_ON(LS_SENSITIVE)) return;
  std::string numbers;
  for (uint16_t seq_num : batch) numbers += std::to_string(seq_num) + " ";
  RTC_LOG(LS_SENSITIVE) << prefix << numbers;
}

}  // namespace vrtc
