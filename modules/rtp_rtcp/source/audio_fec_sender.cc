/*
 * Generates Reed-Solomon repair packets for one audio stream and tunes how many to send. Each
 * media packet is copied into a pending queue. Once a full group is buffered, the coder encodes it
 * into m repair payloads and the window slides by move packets. Each payload goes out on the FEC
 * SSRC with its own sequence numbers. m and move come from a protection level set from RTT, loss,
 * gain and receiver burst reports, or set directly through SetAudioFecLevel when allocate_bitrate
 * is on.
 */
#include "modules/rtp_rtcp/source/audio_fec_sender.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/rs_fec_protection_tables.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// RTP timestamps of the repair stream run at 48 kHz from this offset.
constexpr uint32_t kTimestampOffset = 2022;
constexpr uint32_t kTicksPerMs = 48;
constexpr int64_t kRateWindowMs = 1000;
// Each stored copy reserves at least this many bytes, more for a bigger packet.
constexpr size_t kRecordCapacity = 1600;

// Maps a protection level to the repair count m and the window step move. In every row, m / move ×
// 100 equals the level, so 75 means 3 repair packets per 4 media packets.
struct LevelEntry {
  int level;
  AudioFECSender::Protection protection;
};
constexpr LevelEntry kLevels[] = {
    {0, {0, 1}},   {25, {1, 4}},  {50, {1, 2}},  {75, {3, 4}},  {100, {1, 1}}, {125, {5, 4}},
    {150, {3, 2}}, {175, {7, 4}}, {200, {2, 1}}, {250, {5, 2}}, {300, {3, 1}}, {350, {7, 2}},
    {400, {4, 1}}, {500, {5, 1}}, {600, {6, 1}}, {700, {7, 1}}};

// kRttSteps holds the levels TargetLevel can pick. kLadder adds 0 and is the scale that burst
// deltas move along.
constexpr int kRttSteps[] = {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
constexpr int kLadder[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
constexpr int kLadderSize = sizeof(kLadder) / sizeof(kLadder[0]);
constexpr int kBurstDeltaCeiling = 300;

// Extra step index for a longer round trip: 150 ms adds 0, 1500 ms adds 4, and 5000 ms or more
// adds 10.
int RttIndex(int64_t rtt_ms) {
  if (rtt_ms <= 199) return 0;
  if (rtt_ms <= 399) return 1;
  if (rtt_ms <= 599) return 2;
  if (rtt_ms <= 999) return 3;
  if (rtt_ms <= 1999) return 4;
  if (rtt_ms <= 4999) return 5;
  return 10;
}

// The ladder position closest to `value`, the first of equally close ones.
int ClosestLadderIndex(int value) {
  int best = 0;
  for (int i = 1; i < kLadderSize; ++i) {
    // Strict less-than keeps the earlier index on a tie, so 225 gives the index of 200.
    if (abs(kLadder[i] - value) < abs(kLadder[best] - value)) best = i;
  }
  return best;
}

}  // namespace

AudioFECSender::Settings AudioFECSender::Settings::FromGlobalConfig() {
  const ::VexoGlobalConfig* config = ::VexoGlobalConfig::GetInstance();
  Settings settings;
  settings.allocate_bitrate = config->EnableAudioAllocateBitrate;
  settings.burst_loss_fec = config->EnableAudioBurstLossFec;
  return settings;
}

AudioFECSender::AudioFECSender(int payload_type, uint32_t fec_ssrc, uint32_t media_ssrc,
                               FecRedundantRateMonitor* monitor)
    : AudioFECSender(payload_type, fec_ssrc, media_ssrc, monitor, Settings::FromGlobalConfig()) {}

AudioFECSender::AudioFECSender(int payload_type, uint32_t fec_ssrc, uint32_t media_ssrc,
                               FecRedundantRateMonitor* monitor, const Settings& settings,
                               const rtc::MonotonicClock* clock)
    : settings_(settings),
      clock_(clock ? clock : rtc::MonotonicClock::System()),
      coder_(RSFEC::RSFec::kSender, /*header_form=*/1, media_ssrc, fec_ssrc),
      fec_ssrc_(fec_ssrc),
      media_ssrc_(media_ssrc),
      payload_type_(payload_type),
      level_time_ms_(clock_->NowMillis()),
      delta_time_ms_(level_time_ms_),
      last_report_ms_(level_time_ms_),
      media_rate_(kRateWindowMs, 8000.0f),
      fec_rate_(kRateWindowMs, 8000.0f),
      monitor_(monitor) {}

AudioFECSender::~AudioFECSender() = default;

const AudioFECSender::Protection* AudioFECSender::LookUpLevel(int level) {
  for (const LevelEntry& entry : kLevels) {
    if (entry.level == level) return &entry.protection;
  }
  return nullptr;
}

// Takes the first step index whose level is at least twice the loss factor r, adds RttIndex and
// caps the result at 11. Example: 2r of 60 picks 75 at index 2, and an RTT of 450 ms adds 2 for
// 125. With r of 0, or no step reaching 2r, the index starts at -1, so a short RTT gives level 0.
int AudioFECSender::TargetLevel(int64_t rtt_ms, int loss_fraction) {
  if (loss_fraction >= rs_fec_tables::kAudioLossTableSize) return 400;
  const int r = rs_fec_tables::AudioLossFactor(loss_fraction);
  int t = -1;
  if (r != 0) {
    for (int i = 0; i < 12; ++i) {
      if (kRttSteps[i] >= 2 * r) {
        t = i;
        break;
      }
    }
  }
  // A long RTT makes retransmission slow, so FEC steps up with it.
  t += RttIndex(rtt_ms);
  return t >= 0 ? kRttSteps[std::min(t, 11)] : 0;
}

std::vector<std::unique_ptr<RtpPacketToSend>> AudioFECSender::AddPacketAndGenerateFec(
    const RtpPacketToSend& packet) {
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  const int64_t now_ms = clock_->NowMillis();
  {
    rtc::RecursiveLockScope scope(&rate_lock_);
    media_rate_.Update(static_cast<int64_t>(packet.size()), now_ms);
  }
  // Stored as raw bytes and parsed again when its group is encoded.
  Record record{packet.SequenceNumber(), packet.Timestamp(), {}};
  record.bytes.reserve(std::max(kRecordCapacity, packet.size()));
  record.bytes.assign(packet.data(), packet.data() + packet.size());
  pending_.push_back(std::move(record));

  std::vector<RtpPacket> group;
  if (pending_.size() >= kGroupSize) {
    group.reserve(kGroupSize);
    for (size_t i = 0; i < kGroupSize; ++i) {
      RtpPacket parsed;
      // A record that fails to parse is removed and no repair is made this round; the next full
      // group tries again.
      if (!parsed.Parse(pending_[i].bytes.data(), pending_[i].bytes.size())) {
        RTC_LOG(LS_WARNING) << "AudioFEC " << media_ssrc_
                            << " RtpPacket Parse Packet Failed Seq:" << pending_[i].seq;
        // The record would block every later group: drop it instead.
        pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(i));
        group.clear();
        break;
      }
      group.push_back(std::move(parsed));
    }
    if (!group.empty()) {
      // Only the oldest `move` records leave, so groups overlap whenever move is below the group
      // size.
      const size_t move = static_cast<size_t>(this->move());
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<ptrdiff_t>(std::min(move, pending_.size())));
    }
  }
  if (pending_.size() >= kMaxPending) pending_.pop_front();

  const int m = this->m();
  // At level 0 (m of 0), the group is still consumed but no repair is made.
  if (group.empty() || m <= 0) return out;
  coder_.Encode(group, static_cast<uint8_t>(kGroupSize), static_cast<uint8_t>(m));
  std::list<rtc::CopyOnWriteBuffer> payloads = coder_.TakeEncodedPayloads();
  if (payloads.empty()) {
    RTC_LOG(LS_INFO) << "[AudioFEC] AudioFec Send Ratio:" << level() << " K:" << kGroupSize
                     << " M:" << m << " But No FecPackets";
    return out;
  }
  RTC_LOG(LS_VERBOSE) << "[AudioFEC] AudioFec Add Pacekt Fec Param ";
  // Shared by all repair packets of this call. At 5000 ms it is 2022 + 240000 = 242022, and the
  // product wraps modulo 2^32.
  const uint32_t timestamp =
      kTimestampOffset + static_cast<uint32_t>(kTicksPerMs * static_cast<uint64_t>(now_ms));
  for (const rtc::CopyOnWriteBuffer& payload : payloads) {
    std::unique_ptr<RtpPacketToSend> fec;
    {
      rtc::RecursiveLockScope scope(&extension_lock_);
      fec = std::make_unique<RtpPacketToSend>(&extension_map_);
      // The transport sequence number is only reserved here. Without that extension registered, a
      // warning is logged once per hundred media sequence numbers.
      if (extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber)) {
        fec->ReserveExtension<TransportSequenceNumber>();
      } else if (packet.SequenceNumber() % 100 == 0) {
        RTC_LOG(LS_WARNING) << "Error unset transport cc seq Type Audio FEC:"
                            << packet.SequenceNumber();
      }
      if (extension_map_.IsRegistered(kRtpExtensionMid) && !mid_.empty()) {
        fec->SetExtension<RtpMid>(mid_);
      }
    }
    fec->set_packet_type(RtpPacketToSend::Type::kAudioForwardErrorCorrection);
    fec->set_allow_retransmission(false);
    fec->SetSsrc(fec_ssrc_);
    fec->SetSequenceNumber(next_sequence_number_++);
    fec->SetMarker(false);
    fec->SetPayloadType(static_cast<uint8_t>(payload_type_));
    fec->SetTimestamp(timestamp);
    fec->set_capture_time_ms(now_ms);
    uint8_t* body = fec->AllocatePayload(payload.size());
    if (body == nullptr) continue;
    memcpy(body, payload.cdata(), payload.size());
    {
      rtc::RecursiveLockScope scope(&rate_lock_);
      fec_rate_.Update(static_cast<int64_t>(fec->size()), now_ms);
    }
    out.push_back(std::move(fec));
  }
  return out;
}

// Loss past the table applies its target at once in either direction. Otherwise a rise applies at
// once, and a fall waits until kLevelHoldMs has passed since level_time_ms_.
void AudioFECSender::OnNetWorkQuality(int64_t rtt_ms, int loss_fraction) {
  if (settings_.allocate_bitrate) return;
  const int64_t now_ms = clock_->NowMillis();
  rtc::RecursiveLockScope scope(&burst_lock_);
  const int target = TargetLevel(rtt_ms, loss_fraction);
  if (loss_fraction >= rs_fec_tables::kAudioLossTableSize) {
    if (target != level_) {
      RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms
                       << " loss:" << loss_fraction << " tFecParam:" << target
                       << "fecParam:" << level_;
      level_ = target;
      SetFecParam();
    }
    level_time_ms_ = now_ms;
  } else if (target >= level_ || now_ms - level_time_ms_ > kLevelHoldMs) {
    if (target == level_) {
      level_time_ms_ = now_ms;
    } else {
      RTC_LOG(LS_INFO) << "[AudioFEC] OnNetWorkQuality rtt:" << rtt_ms
                       << " tFecIndexMoveForRtt:" << RttIndex(rtt_ms) << " loss:" << loss_fraction
                       << " tFecParam:" << target << "fecParam:" << level_;
      level_ = target;
      level_time_ms_ = now_ms;
      SetFecParam();
    }
  } else if (!(target < 40 || target < level_ - 50)) {
    // A small decrease postpones any decrease.
    level_time_ms_ = now_ms;
  }
  CheckBurstAdjustment(now_ms);
}

// Applies level_ plus 100 per gain step, plus, with burst_loss_fec, the burst delta snapped to the
// nearest ladder level and capped at kBurstDeltaCeiling, all clamped to kMaxLevel. Example: level
// 75, gain 0 and delta 50 give 125, so m 5 and move 4. A value missing from the table keeps the
// old m and move.
void AudioFECSender::SetFecParam() {
  // The locks are recursive, so callers that already hold burst_lock_ can call in.
  rtc::RecursiveLockScope scope(&burst_lock_);
  const int gain = GetFecGain();
  int value = level_ + 100 * gain;
  if (settings_.burst_loss_fec) {
    const int real_delta = delta_;
    const int entry = kLadder[ClosestLadderIndex(level_ + std::max(delta_, 0))];
    const int adjusted = std::max(std::min(entry, kBurstDeltaCeiling) - level_, 0);
    RTC_LOG(LS_INFO) << "[AudioFEC] [BLL] AdjustFecParamDelta fec_param = " << level_
                     << ", delta = " << real_delta << ", real_fec_param = " << level_ + real_delta
                     << ", adjusted_fec_param = " << level_ + adjusted
                     << ", adjusted_delta = " << adjusted;
    value += adjusted;
  }
  value = std::min(value, kMaxLevel);
  const Protection* protection = LookUpLevel(value);
  if (protection == nullptr) {
    RTC_LOG(LS_ERROR) << "SetFecParam FecParam Not Support "
                      << " Ratio:" << level_ << " delta:" << delta_;
    return;
  }
  bool changed = false;
  {
    rtc::RecursiveLockScope group(&group_lock_);
    changed = m_ != protection->m || move_ != protection->move;
    m_ = protection->m;
    move_ = protection->move;
  }
  // The monitor hears only about changes, as value / 100; for example, 125 becomes 1.25.
  if (changed) {
    RTC_LOG(LS_INFO) << "[AudioFEC]Fec Ratio:" << level_ << " delta:" << delta_
                     << " M:" << protection->m << " Gain:" << gain
                     << " Move:" << protection->move;
    if (monitor_ != nullptr) monitor_->OnFecRedundantRate(static_cast<float>(value) / 100.0f);
  }
}

// A silence longer than kReportGapMs clears the history and flags the gap, so the next check drops
// the delta. Reports with a longer burst after recovery than before are dropped; the newest three
// valid ones are kept.
void AudioFECSender::OnBurstLossLength(uint64_t packed_report) {
  if (settings_.allocate_bitrate) return;
  const int before = static_cast<int>((packed_report >> 32) & 0xFF);
  const int after = static_cast<int>((packed_report >> 40) & 0xFF);
  const int64_t now_ms = clock_->NowMillis();
  rtc::RecursiveLockScope scope(&burst_lock_);
  if (now_ms - last_report_ms_ > kReportGapMs) {
    reports_.clear();
    report_gap_ = true;
    delta_time_ms_ = now_ms;
  }
  last_report_ms_ = now_ms;
  if (before >= after) {
    reports_.push_back({before, after});
    while (reports_.size() > 3) reports_.pop_front();
    new_report_ = true;
  } else {
    RTC_LOG(LS_WARNING) << "[AudioFEC] [BLL] invalid burst_loss_length : burst_loss_length_before("
                        << before << ") is less than burst_loss_length_after(" << after
                        << "), and drop it whose id is " << (packed_report >> 48)
                        << " and meida ssrc is " << static_cast<uint32_t>(packed_report);
  }
}

void AudioFECSender::CheckBurstAdjustment(int64_t now_ms) {
  if (!settings_.burst_loss_fec) return;
  rtc::RecursiveLockScope scope(&burst_lock_);
  // A positive delta lapses once reports stop for longer than kReportGapMs; apart from that, the
  // delta changes at most once per kDeltaIntervalMs.
  if (delta_ > 0 && now_ms - last_report_ms_ > kReportGapMs) {
    delta_ = 0;
    SetFecParam();
    delta_time_ms_ = now_ms;
  }
  if (now_ms - delta_time_ms_ <= kDeltaIntervalMs) return;
  if (report_gap_) {
    delta_ = 0;
    SetFecParam();
    report_gap_ = false;
    new_report_ = false;
    return;
  }
  if (!new_report_) return;
  new_report_ = false;
  // A change needs a fresh report and three kept reports; B and A are their largest before and
  // after bursts.
  if (reports_.size() < 3) return;
  int B = 0;
  int A = 0;
  for (const BurstReport& report : reports_) {
    B = std::max(B, report.before);
    A = std::max(A, report.after);
  }
  RTC_LOG(LS_INFO) << "[AudioFEC] [BLL] max_burst_loss_length : [" << B << "," << A << "]";
  // A nonzero B with A below 2 leaves the delta unchanged. Kept reports have before at least
  // after, so B of 0 forces A of 0, and NewBurstDelta then returns 0.
  if (B == 0 || A >= 2) {
    const int delta = NewBurstDelta(B, A);
    if (delta != delta_) {
      delta_ = delta;
      SetFecParam();
      delta_time_ms_ = now_ms;
    }
  }
}

// Moves level plus delta one ladder rung up, capped at kBurstDeltaCeiling. Level 75 with delta 0
// goes to 100, a delta of 25; with delta 25 it goes to 125, a delta of 50. A level at or past the
// ceiling gives 0.
int AudioFECSender::NewBurstDelta(int before, int after) const {
  if (before > 0) {
    if (level_ + delta_ >= kBurstDeltaCeiling) return std::max(kBurstDeltaCeiling - level_, 0);
    int index = ClosestLadderIndex(level_ + delta_);
    if (index + 1 < kLadderSize) ++index;
    return std::max(std::min(kLadder[index], kBurstDeltaCeiling) - level_, 0);
  }
  if (delta_ <= 0) return 0;
  return after > 0 ? delta_ : 0;
}

// Each gain step adds 100 to the applied level, which is recomputed at once.
void AudioFECSender::SetFecGain(int gain) {
  if (settings_.allocate_bitrate) return;
  {
    rtc::RecursiveLockScope scope(&gain_lock_);
    gain_ = gain;
  }
  SetFecParam();
}

int AudioFECSender::GetFecGain() const {
  rtc::RecursiveLockScope scope(&gain_lock_);
  return gain_;
}

// Applies a table level directly, with neither gain nor burst delta added. Returns false when
// allocate_bitrate is off or the level is not in the table.
bool AudioFECSender::SetAudioFecLevel(int level) {
  if (!settings_.allocate_bitrate) return false;
  const Protection* protection = LookUpLevel(level);
  if (protection == nullptr) {
    RTC_LOG(LS_ERROR) << "SetAudioFecLevel FecParam Not Support "
                      << " Ratio:" << level << " delta:" << burst_delta();
    return false;
  }
  bool changed = false;
  {
    rtc::RecursiveLockScope scope(&group_lock_);
    changed = m_ != protection->m || move_ != protection->move;
    m_ = protection->m;
    move_ = protection->move;
  }
  {
    rtc::RecursiveLockScope scope(&burst_lock_);
    level_ = level;
  }
  if (changed) {
    RTC_LOG(LS_INFO) << "[AudioFEC] SetAudioFecLevel Fec Ratio:" << level
                     << " delta:" << burst_delta() << " M:" << protection->m
                     << " Gain:" << GetFecGain() << " Move:" << protection->move;
  }
  return true;
}

// Repair packets are built with this map, so extensions must be registered before the packets that
// should carry them.
void AudioFECSender::RegisterFecExtension(RtpExtensionType type, int id) {
  rtc::RecursiveLockScope scope(&extension_lock_);
  extension_map_.RegisterByType(id, type);
  RTC_LOG(LS_INFO) << "Set Ext:" << static_cast<int>(type) << " id " << id;
}

void AudioFECSender::SetMid(const std::string& mid) {
  rtc::RecursiveLockScope scope(&extension_lock_);
  mid_ = mid;
}

int AudioFECSender::level() const {
  rtc::RecursiveLockScope scope(&burst_lock_);
  return level_;
}

int AudioFECSender::burst_delta() const {
  rtc::RecursiveLockScope scope(&burst_lock_);
  return delta_;
}

int AudioFECSender::m() const {
  rtc::RecursiveLockScope scope(&group_lock_);
  return m_;
}

int AudioFECSender::move() const {
  rtc::RecursiveLockScope scope(&group_lock_);
  return move_;
}

// Bits per second over the last second, or 0 while the statistics have too little data.
uint32_t AudioFECSender::MediaRateBps() {
  rtc::RecursiveLockScope scope(&rate_lock_);
  return media_rate_.Rate(clock_->NowMillis()).value_or(0);
}

uint32_t AudioFECSender::FecRateBps() {
  rtc::RecursiveLockScope scope(&rate_lock_);
  return fec_rate_.Rate(clock_->NowMillis()).value_or(0);
}

}  // namespace vrtc
