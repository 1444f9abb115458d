/*
 * Parses reliable RTCP content into per-consumer reports and keeps them in three structures
 * updated together record by record: infos_ by source and peerId, priority_index_ by source and
 * priority, and update_order_ sorted by last update. OnReliableRTCP walks the entries without the
 * lock, then under lock_ stores each kept report and expires old ones. Erase removes a record from
 * all three. Refresh expires records by update order and drops emptied sources, and
 * GetNetworkInfos runs it before walking the priority index.
 */
#include "call/peer_network_feedback.h"

#include "rtc_base/logging.h"
#include "rtc_base/string_utils.h"

namespace vrtc {
namespace {

// Equals one entry's header plus body (2 + 23); shorter content is rejected before parsing.
constexpr size_t kMinContentBytes = 25;
// Only the second header byte, the body length, is read.
constexpr size_t kEntryHeaderBytes = 2;
// Body bytes from peerId to maxDowngradeLayer.
constexpr uint8_t kEntryBodyBytes = 23;
// A record silent for strictly more than this is expired by Refresh.
constexpr int64_t kRecordLifetimeMs = 5000;
constexpr int64_t kInfoLogIntervalMs = 2000;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads up to byte 22, so the body needs at least 23 bytes; the caller checks that, and extra
// bytes are ignored.
RemoteConsumerNetWorkInfo ParseEntryBody(const uint8_t* body) {
  RemoteConsumerNetWorkInfo info;
  info.peerId = ReadU32(body);
  info.bitrate = ReadU32(body + 4);
  info.rtt = ReadU16(body + 8);
  info.jitter = ReadU16(body + 10);
  info.fec_expect_ratio = ReadU16(body + 12);
  info.priority = body[14];
  info.loss_255 = body[15];
  info.loss_type = body[16];
  info.spatialLayer = ReadU16(body + 17);
  info.temporalLayer = ReadU16(body + 19);
  info.maxDowngradeLayer = ReadU16(body + 21);
  return info;
}

}  // namespace

PeerNetworkFeedback::PeerNetworkFeedback(const rtc::MonotonicClock* clock) : clock_(clock) {}

void PeerNetworkFeedback::OnReliableRTCP(uint64_t source, int /*message_kind*/, int32_t type,
                                         const uint8_t* content, size_t length) {
  if (content == nullptr || length < kMinContentBytes) {
    RTC_LOG(LS_ERROR) << "[E2EFeedBack] OnReliableRTCP RemoteConsumerNetWorkInfo Failed:" << length
                      << "|" << int{kEntryBodyBytes} << " "
                      << rtc::BytesToDebugString(content, content ? length : 0);
    return;
  }
  const int64_t now_ms = clock_->NowMillis();
  // The severity is chosen once per message, so all of a message's entries log at one level.
  const bool log_at_info = now_ms >= last_info_log_ms_.load() + kInfoLogIntervalMs;
  const rtc::LoggingSeverity entry_severity = log_at_info ? rtc::LS_INFO : rtc::LS_SENSITIVE;

  const size_t total_length = ReadU16(content);
  std::vector<RemoteConsumerNetWorkInfo> reports;
  // An entry is read only when its header and its whole body lie inside the
  // content; the walk stops at the first one that does not, so a truncated
  // or lying length never makes it read past the buffer.
  size_t offset = 2;
  while (offset < total_length && offset < length) {
    if (length - offset < kEntryHeaderBytes) break;
    const uint8_t body_length = content[offset + 1];
    if (length - offset - kEntryHeaderBytes < body_length) break;
    // Shorter bodies are stepped over unread, and only entries with a nonzero rtt are kept.
    if (body_length >= kEntryBodyBytes) {
      RemoteConsumerNetWorkInfo info = ParseEntryBody(content + offset + kEntryHeaderBytes);
      if (info.rtt != 0) {
        reports.push_back(info);
        RTC_LOG_V(entry_severity)
            << "[E2EFeedBack] OnReliableRTCP RemoteConsumerNetWorkInfo peerId:" << info.peerId
            << " Type:" << type << " bitrate:" << info.bitrate << " rtt:" << info.rtt
            << " jitter:" << info.jitter << " fec_expect_ratio:" << info.fec_expect_ratio
            << " priority:" << int{info.priority} << " loss_255:" << int{info.loss_255}
            << " loss_type:" << int{info.loss_type} << " spatialLayer:" << info.spatialLayer
            << " temporalLayer:" << info.temporalLayer
            << " maxDowngradeLayer:" << info.maxDowngradeLayer;
      }
    }
    // Advances at least 2 bytes even for an empty body, so the loop ends. Example: 52 bytes with
    // 23-byte bodies reads entries at offsets 2 and 27, then stops at 52.
    offset += kEntryHeaderBytes + body_length;
  }
  if (log_at_info) last_info_log_ms_.store(now_ms);

  // Reports are stored in order, so a peerId repeated in one message updates the record just
  // created.
  rtc::RecursiveLockScope scope(&lock_);
  for (const RemoteConsumerNetWorkInfo& report : reports) Store(source, report, now_ms);
  Refresh(now_ms);
}

void PeerNetworkFeedback::Store(uint64_t source, const RemoteConsumerNetWorkInfo& report,
                                int64_t now_ms) {
  std::map<uint32_t, ConsumerRecord>& consumers = infos_[source];
  auto it = consumers.find(report.peerId);
  if (it == consumers.end()) {
    if (num_consumers_ >= kMaxConsumers && !update_order_.empty()) {
      // The least recently reported consumer makes room. Erase never drops
      // a source's map, so `consumers` stays valid.
      const UpdateKey oldest = *update_order_.begin();
      Erase(std::get<1>(oldest), std::get<2>(oldest));
    }
    consumers.emplace(report.peerId, ConsumerRecord{source, report, now_ms});
    // All three structures and the count change together; Erase undoes each.
    priority_index_[source][report.priority].insert(report.peerId);
    update_order_.emplace(now_ms, source, report.peerId);
    ++num_consumers_;
    return;
  }
  ConsumerRecord& record = it->second;
  const int old_loss = record.report.loss_255;
  const int new_loss = report.loss_255;
  if (record.report.priority != report.priority) {
    std::map<uint8_t, std::set<uint32_t>>& priorities = priority_index_[source];
    auto old_priority = priorities.find(record.report.priority);
    if (old_priority != priorities.end()) {
      old_priority->second.erase(report.peerId);
      if (old_priority->second.empty()) priorities.erase(old_priority);
    }
    priorities[report.priority].insert(report.peerId);
  }
  // Uses the old last_update_ms before it is overwritten; a stale key left behind would make
  // Refresh or eviction remove this live record early.
  update_order_.erase(UpdateKey(record.last_update_ms, source, report.peerId));
  update_order_.emplace(now_ms, source, report.peerId);
  // Loss is then smoothed: rising 80 to 160 gives (400 + 480) / 8 = 110, falling 160 to 0 gives
  // 1120 / 8 = 140; the maximum is 255, so the cast never truncates.
  record.report = report;
  // Loss rises quickly and falls slowly.
  record.report.loss_255 = static_cast<uint8_t>(
      new_loss > old_loss ? (5 * old_loss + 3 * new_loss) / 8 : (7 * old_loss + new_loss) / 8);
  record.last_update_ms = now_ms;
}

void PeerNetworkFeedback::Erase(uint64_t source, uint32_t peer_id) {
  auto consumers = infos_.find(source);
  if (consumers == infos_.end()) return;
  auto it = consumers->second.find(peer_id);
  if (it == consumers->second.end()) return;
  // The stored last_update_ms rebuilds the record's exact key.
  update_order_.erase(UpdateKey(it->second.last_update_ms, source, peer_id));
  auto priorities = priority_index_.find(source);
  if (priorities != priority_index_.end()) {
    auto priority = priorities->second.find(it->second.report.priority);
    if (priority != priorities->second.end()) {
      priority->second.erase(peer_id);
      if (priority->second.empty()) priorities->second.erase(priority);
    }
    if (priorities->second.empty()) priority_index_.erase(priorities);
  }
  consumers->second.erase(it);
  // An emptied source stays in infos_ while Store may hold its map; Refresh
  // drops it.
  --num_consumers_;
}

size_t PeerNetworkFeedback::NumConsumersForTesting() {
  rtc::RecursiveLockScope scope(&lock_);
  return num_consumers_;
}

std::vector<PeerNetworkFeedback::ConsumerRecord> PeerNetworkFeedback::GetNetworkInfos(
    uint64_t source) {
  rtc::RecursiveLockScope scope(&lock_);
  // Expires first, so nothing silent for more than 5 s is returned.
  Refresh(clock_->NowMillis());
  std::vector<ConsumerRecord> result;
  // at() below relies on every indexed peer having a record in infos_.
  for (const auto& by_source : priority_index_) {
    if (source != 0 && by_source.first != source) continue;
    const std::map<uint32_t, ConsumerRecord>& consumers = infos_[by_source.first];
    // Reverse order gives highest priority first; each set yields ascending peerIds.
    for (auto priority = by_source.second.rbegin(); priority != by_source.second.rend();
         ++priority) {
      for (uint32_t peer_id : priority->second) result.push_back(consumers.at(peer_id));
    }
  }
  return result;
}

void PeerNetworkFeedback::Refresh(int64_t now_ms) {
  // Example: at 106000 ms a record from 101000 is exactly 5000 ms old and stays; one from 100999
  // goes.
  while (!update_order_.empty() &&
         now_ms - std::get<0>(*update_order_.begin()) > kRecordLifetimeMs) {
    const UpdateKey oldest = *update_order_.begin();
    Erase(std::get<1>(oldest), std::get<2>(oldest));
  }
  // The only place emptied source maps leave infos_, after Store is done with its reference.
  for (auto source = infos_.begin(); source != infos_.end();) {
    source = source->second.empty() ? infos_.erase(source) : std::next(source);
  }
}

}  // namespace vrtc
