// The receiving half of RSFEC::RSFec: group reassembly, the adaptive media
// window, group expiry and decoding.
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace RSFEC {
namespace {

// The P bit in the first byte of an RTP header.
constexpr uint8_t kRtpPaddingBit = 0x20;

int PopCount(const uint8_t* bytes, size_t length) {
  int count = 0;
  for (size_t i = 0; i < length; ++i) count += __builtin_popcount(bytes[i]);
  return count;
}

// Column of `seq` in the group, or -1. Constant time in the group's size,
// since every media packet is tried against every group.
int RankOf(const RecvInfo& info, uint16_t seq) {
  if (info.protected_seqs.empty()) return -1;
  const RSFecHeader& header = *info.first->header;
  // Distance from the base modulo 2^16, so seq 2 with base 65530 gives d = 8 across the wrap.
  const int d = static_cast<uint16_t>(seq - header.base_seq);
  if (d == 0) return 0;
  if (!header.MaskBit(d)) return -1;
  const int bit = d - 1;
  // The rank is 1 for the base, plus the set bits in the mask bytes before this one, plus the set
  // bits above this bit in its own byte. With mask FF E0 and d = 11 (bit 10): 1 + 8 +
  // popcount(0xE0 >> 6) = 1 + 8 + 2 = 11.
  int rank = 1 + PopCount(header.mask, bit / 8);
  rank += __builtin_popcount(header.mask[bit / 8] >> (8 - bit % 8));
  return rank;
}

// The first 20 payload bytes in hex, for the verbose receive log.
std::string PayloadPrefix(const uint8_t* payload, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < std::min<size_t>(size, 20); ++i) {
    text += kHex[payload[i] >> 4];
    text += kHex[payload[i] & 0xF];
  }
  return text;
}

}  // namespace

// Packets on any other SSRC are ignored. One clock reading serves all handling of this packet.
void RSFec::OnReceivedPacket(const vrtc::RtpPacketReceived& packet) {
  const int64_t now_ms = clock_->NowMillis();
  if (packet.Ssrc() == fec_ssrc_) {
    OnFecPacket(packet, now_ms);
  } else if (packet.Ssrc() == media_ssrc_) {
    OnMediaPacket(packet, now_ms);
  }
}

bool RSFec::IsConsistentHeader(const RSFecHeader& header) {
  // k and m must each be at least 1, and their sum must fit the 255 rows a byte can name.
  if (header.k < 1 || header.m < 1 || header.k + header.m > kMaxRowsOnWire) return false;
  if (header.L > kMaxMaskLength) return false;
  // The index must name a repair row: with k = 4 and m = 3, only 4..6 pass.
  if (header.index < header.k || header.index > header.k + header.m - 1) return false;
  // The base plus one packet per mask bit is the whole group.
  return header.k == 1 + PopCount(header.mask, header.L);
}

// A later repair packet joins a group only if its base, k, m, L and mask bytes equal those of the
// group's first packet. The key already matched in the lookup.
bool RSFec::MatchesGroup(const RSFecHeader& first, const RSFecHeader& header) {
  return header.base_seq == first.base_seq && header.k == first.k && header.m == first.m &&
         header.L == first.L && memcmp(header.mask, first.mask, header.L) == 0;
}

// Moves the group's lists into the job and marks the group decoded, so later packets for it are
// ignored. The group stays in groups_ until expiry, and its empty protected_seqs makes RankOf
// return -1 for it.
RSFec::DecodeJob RSFec::TakeForDecoding(int64_t key, RecvInfo* info) {
  DecodeJob job;
  job.key = key;
  job.protected_seqs = std::move(info->protected_seqs);
  job.fec = std::move(info->fec);
  job.media = std::move(info->media);
  info->protected_seqs.clear();
  info->fec.clear();
  info->media.clear();
  info->decoded = true;
  return job;
}

void RSFec::OnFecPacket(const vrtc::RtpPacketReceived& packet, int64_t now_ms) {
  const size_t header_size = packet.headers_size();
  const size_t payload_size = packet.payload_size();
  RTC_LOG(LS_VERBOSE) << "[RSFEC] RecvFecPacket:" << packet.SequenceNumber()
                      << " HeaderLen:" << header_size << " PayloadLen:" << payload_size
                      << " Payload[20]:" << PayloadPrefix(packet.payload().data(), payload_size);
  auto fec = std::make_shared<ReceivedFecPacket>();
  fec->ssrc = packet.Ssrc();
  fec->seq = packet.SequenceNumber();
  // The whole RTP packet is kept because Parse below points the header's mask into fec->bytes, and
  // the shared pointer keeps those bytes alive as long as the header.
  fec->bytes.assign(packet.data(), packet.data() + header_size + payload_size);
  fec->payload_offset = header_size;
  fec->header = CreateRsFecHeader(header_form_);
  if (!fec->header->Parse(fec->bytes.data() + header_size, payload_size)) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] FEC packet " << fec->seq << " shorter than its header";
    return;
  }
  const RSFecHeader& header = *fec->header;
  RTC_LOG(LS_VERBOSE) << "[RSFEC] parse Rtp:" << fec->seq
                      << " RSFECHeader:" << header.ToString(true);
  // Headers come from the network: one that no encoder writes would decode
  // into a corrupted packet.
  if (!IsConsistentHeader(header)) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Inconsistent FEC header dropped, seq:" << fec->seq
                        << " k:" << int{header.k} << " m:" << int{header.m}
                        << " index:" << int{header.index};
    return;
  }

  // Keys are unwrapped to 64 bits, so groups_ stays ordered across the 16-bit wrap: begin() is the
  // oldest group and rbegin() the newest.
  const int64_t key = key_unwrapper_.Unwrap(header.GetKey());
  auto found = groups_.find(key);
  if (found == groups_.end()) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] insert New recvInfo:" << header.GetKey();
    groups_.emplace(key, RecvInfo());
    const int64_t newest = groups_.rbegin()->first;
    const int64_t oldest = groups_.begin()->first;
    // If the new key stretches the span past kMaxGroupKeySpan, the oldest group is dropped. If
    // that group is the one just inserted, this repair packet goes with it.
    if (newest - oldest > kMaxGroupKeySpan) {
      RTC_LOG(LS_VERBOSE) << "[RSFEC] Newest " << newest << " " << oldest
                          << " Too Latter Delete Item";
      EraseGroup(groups_.begin());
      if (oldest == key) return;
    }
    RecvInfo& info = groups_[key];
    info.created_ms = now_ms;
    info.protected_seqs = header.ProtectedSequenceNumbers();
    // One media slot per protected number, indexed by rank.
    info.media.Reset(info.protected_seqs.size());
    info.first = fec;
    // Rows already held are recorded, so a repeated repair packet does not count as a second
    // symbol.
    info.index_seen[header.index] = true;
    info.fec.push_back(fec);
    for (size_t rank = 0; rank < info.protected_seqs.size(); ++rank) {
      const uint16_t seq = info.protected_seqs[rank];
      // Media that arrived before the group's first repair packet is collected from the store.
      // UnwrapWithoutUpdate looks the number up without moving the unwrapper.
      auto media = media_packets_.find(media_unwrapper_.UnwrapWithoutUpdate(seq));
      if (media == media_packets_.end() || media->second->seq != seq) continue;
      RTC_LOG(LS_VERBOSE) << "[RSFEC] Move " << seq << " to RecvInfo From MediaPacket";
      info.media.Add(static_cast<int>(rank), media->second);
      // Plain groups do not overlap; extended ones may share packets.
      if (header_form_ == 0) media_packets_.erase(media);
      // Once every protected packet is held, there is nothing left to rebuild.
      if (info.media.size() == info.protected_seqs.size()) {
        info.decoded = true;
        break;
      }
    }
    // A group whose media all arrived first is erased below; listing it
    // under its numbers would only be undone (each of its repair packets
    // goes this way, as the erased group is made anew).
    if (info.media.size() != info.first->header->k) IndexGroup(key, &info);
    // Looked up again because the earlier find returned end().
    found = groups_.find(key);
  } else {
    RecvInfo& info = found->second;
    if (info.decoded) {
      RTC_LOG(LS_VERBOSE) << "[RSFEC] Block Index:" << header.GetKey() << " Has Decode Ignore It";
      return;
    }
    // A repair packet with a different header, or with a row already held, is dropped. Expiry
    // still runs before returning.
    if (!MatchesGroup(*info.first->header, header) || info.index_seen[header.index]) {
      RTC_LOG(LS_VERBOSE) << "[RSFEC] FEC packet " << fec->seq << " does not fit group "
                          << header.GetKey();
      ExpireGroups(now_ms);
      return;
    }
    // Every repair payload in a group must be the same size, since each carries a block of the
    // same length. A packet of another size is logged and not added.
    if (fec->bytes.size() - fec->payload_offset !=
        info.first->bytes.size() - info.first->payload_offset) {
      RTC_LOG(LS_ERROR) << "FecPacket Size" << info.first->payload_length()
                        << " Not Equal Packet Size" << fec->payload_length();
    } else {
      info.index_seen[header.index] = true;
      info.fec.push_back(fec);
    }
  }

  RecvInfo& info = found->second;
  const size_t k = info.first->header->k;
  // All k media present: the group is erased, including a group created just above from stored
  // media.
  if (info.media.size() == k) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] " << header.GetKey() << " Media Complete";
    EraseGroup(found);
  } else if (!info.decoded && info.fec.size() + info.media.size() == k) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] " << header.GetKey() << " Complete StartDecodeFec";
    DecodeJob job = TakeForDecoding(key, &info);
    DecodeGroup(&job);
  }
  ExpireGroups(now_ms);
}

// Tracks the span of numbers seen in each period. When a period longer than kWindowPeriodMs ends,
// the window moves a fifth of the way toward that span, clamped to kMinWindow..kMaxWindow. A
// window of 1000 and a span of 30000 gives (4000 + 30000) / 5 = 6800 before clamping.
void RSFec::UpdateWindow(uint16_t seq, int64_t now_ms) {
  if (!period_started_) {
    period_started_ = true;
    period_start_ms_ = now_ms;
    period_oldest_ = period_newest_ = seq;
    return;
  }
  if (vrtc::IsNewerSequenceNumber(period_oldest_, seq)) period_oldest_ = seq;
  if (vrtc::IsNewerSequenceNumber(seq, period_newest_)) period_newest_ = seq;
  if (now_ms > period_start_ms_ + kWindowPeriodMs) {
    // The span is wrap-safe: newest 2 and oldest 65530 give 8.
    const uint32_t advance = static_cast<uint16_t>(period_newest_ - period_oldest_);
    uint32_t window = (4 * window_ + advance) / 5;
    if (window <= kMinWindow) window = kMinWindow;
    if (window >= kMaxWindow) window = kMaxWindow;
    window_ = window;
    // The next period measures from the newest number seen so far.
    period_oldest_ = period_newest_;
    period_start_ms_ = now_ms;
  }
}

void RSFec::OnMediaPacket(const vrtc::RtpPacketReceived& packet, int64_t now_ms) {
  const uint16_t seq = packet.SequenceNumber();
  auto media = std::make_shared<ReceivedMediaPacket>();
  media->ssrc = packet.Ssrc();
  media->seq = seq;
  {
    // Protected as the sender saw it, before the send path stamped its
    // extensions.
    vrtc::RtpPacket copy(packet);
    copy.ZeroMutableExtensions();
    const size_t length = copy.headers_size() + copy.payload_size();
    // Stored as a 2-byte big-endian length followed by the packet. This is the same form
    // DecodeGroup copies into a slot and reads back from a rebuilt one.
    media->bytes.resize(2 + length);
    vrtc::WriteBigEndian16(media->bytes.data(), static_cast<uint16_t>(length));
    memcpy(media->bytes.data() + 2, copy.data(), length);
  }
  const int64_t unwrapped = media_unwrapper_.Unwrap(seq);
  // A duplicate is dropped before it can move the window or join a group.
  if (media_packets_.count(unwrapped) != 0) return;
  UpdateWindow(seq, now_ms);
  media_packets_[unwrapped] = media;
  RTC_LOG(LS_VERBOSE) << "[RSFEC] Add Media Packet:" << seq << " to MediaPackets";

  // The groups protecting `seq`, oldest first as the walk over all of them
  // took them.
  std::vector<int64_t> keys;
  const auto listed = groups_by_seq_.equal_range(seq);
  keys.reserve(static_cast<size_t>(std::distance(listed.first, listed.second)));
  for (auto it = listed.first; it != listed.second; ++it) keys.push_back(it->second);
  // Sorted by unwrapped key, so the oldest group comes first. The plain form relies on this when
  // it stops after one group.
  std::sort(keys.begin(), keys.end());
  std::vector<DecodeJob> jobs;
  for (int64_t group_key : keys) {
    auto entry = groups_.find(group_key);
    if (entry == groups_.end()) continue;
    RecvInfo& info = entry->second;
    // A group already taken for decoding has an empty list and ranks -1.
    const int rank = RankOf(info, seq);
    if (rank < 0) continue;
    const uint16_t key = info.first->header->GetKey();
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Add Media Packet:" << seq << " to RecvInfo " << key;
    const bool added = info.media.Add(rank, media);
    if (added) {
      const size_t k = info.first->header->k;
      if (info.media.size() == k) {
        RTC_LOG(LS_VERBOSE) << "[RSFEC] " << key << " MediaPacketComplete Drop It";
        // All media present: marked decoded and left for expiry, since nothing is missing.
        info.decoded = true;
      } else if (!info.decoded && info.fec.size() + info.media.size() == k) {
        RTC_LOG(LS_VERBOSE) << "[RSFEC] " << key << " Complete";
        // Jobs are decoded after the loop. Delivering a rebuilt packet can re-enter this receiver,
        // and doing it here would change groups_ while it is being walked.
        jobs.push_back(TakeForDecoding(entry->first, &info));
      }
    }
    // Plain groups do not overlap, so only the oldest listed group takes the packet.
    if (header_form_ == 0) break;
  }
  for (DecodeJob& job : jobs) DecodeGroup(&job);

  // At most one stored packet is dropped per arrival, once the unwrapped span from oldest to
  // newest exceeds window_.
  if (!media_packets_.empty() &&
      media_packets_.rbegin()->first - media_packets_.begin()->first >
          static_cast<int64_t>(window_)) {
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Remove Media Packet:" << media_packets_.begin()->second->seq
                        << " Too Old But Not Find RecoverInfo";
    media_packets_.erase(media_packets_.begin());
  }
  ExpireGroups(now_ms);
}

// Drops groups in key order while the oldest is older than kGroupLifetimeMs or more groups are
// held than window_. An age equal to the lifetime still stays. Only the oldest key's age is
// checked, so an old group behind a live one waits.
void RSFec::ExpireGroups(int64_t now_ms) {
  while (!groups_.empty()) {
    auto oldest = groups_.begin();
    if (now_ms - oldest->second.created_ms <= kGroupLifetimeMs && groups_.size() <= window_) {
      break;
    }
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Remote Too Old recvInfo:" << oldest->first;
    EraseGroup(oldest);
  }
}

// Lists the group under each protected number, so OnMediaPacket can find it directly. `indexed`
// records that these entries exist and must be removed with the group.
void RSFec::IndexGroup(int64_t key, RecvInfo* info) {
  for (uint16_t seq : info->protected_seqs) groups_by_seq_.emplace(seq, key);
  info->indexed = true;
}

void RSFec::EraseGroup(std::map<int64_t, RecvInfo>::iterator group) {
  // From the header: the group's own list may have gone to its decoding.
  if (group->second.indexed) {
    const int64_t key = group->first;
    group->second.first->header->ForEachProtectedSequenceNumber([this, key](uint16_t seq) {
      const auto listed = groups_by_seq_.equal_range(seq);
      for (auto it = listed.first; it != listed.second; ++it) {
        // Only this group's entry under each number is removed. Other groups listed under the same
        // number keep theirs.
        if (it->second == key) {
          groups_by_seq_.erase(it);
          break;
        }
      }
    });
  }
  groups_.erase(group);
}

bool RSFec::IsRebuiltPacketOfGroup(const uint8_t* packet, size_t length,
                                   uint16_t expected_seq) const {
  constexpr size_t kFixedRtpHeaderLength = 12;
  // A rebuilt packet belongs to the group only if it has a full fixed header, carries the media
  // SSRC at bytes 8..11, and has the sequence number its column stands for at bytes 2..3.
  return length >= kFixedRtpHeaderLength && vrtc::ReadBigEndian32(packet + 8) == media_ssrc_ &&
         vrtc::ReadBigEndian16(packet + 2) == expected_seq;
}

// Fills k slots, repair blocks first and then received media by column, and runs the decoder. Each
// slot's row names the generator row or data column it holds. After decoding, the first fec_slots
// slots hold the missing data blocks, and their row gives the column each fills.
void RSFec::DecodeGroup(DecodeJob* job) {
  if (job->fec.empty()) return;
  const ReceivedFecPacket& first = *job->fec.front();
  const RSFecHeader& header = *first.header;
  const int k = header.k;
  const int m = header.m;
  // The repair block without its RS header. It has the same length as each data block: the largest
  // packet plus its 2-byte length prefix.
  const int block_size =
      static_cast<int>(first.payload_length()) - static_cast<int>(header.HeaderLength());
  if (k == 0) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Invalid parameter: h->k is 0";
    return;
  }
  // Eight-byte slots keep the coder's wide loads aligned.
  const size_t stride = block_size > 0 ? (static_cast<size_t>(block_size) + 7) & ~size_t{7} : 0;
  const size_t size = static_cast<size_t>(k) * stride;
  // Each slot needs at least the 2-byte length.
  if (block_size < 2 || size == 0 || size / k != stride) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Invalid allocation size: " << size << " (h->k=" << k
                        << ", maxBufferSize=" << stride << ")";
    return;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (!buffer) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Memory allocation failed for size: " << size;
    return;
  }
  memset(buffer.get(), 0, size);

  std::vector<RsBlock> slots(k);
  int filled = 0;
  const int media_count = static_cast<int>(job->media.size());
  // Takes only as many repair blocks as media are missing: with k = 4 and 2 media, 2 repair
  // packets are used.
  const int fec_slots_wanted = std::min(k - media_count, k);
  for (const auto& fec : job->fec) {
    if (filled >= fec_slots_wanted) break;
    RsBlock& slot = slots[filled];
    slot.block = buffer.get() + filled * stride;
    slot.row = fec->header->index;
    memcpy(slot.block, fec->bytes.data() + fec->payload_offset + fec->header->HeaderLength(),
           block_size);
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Decodec FecPacket:index:" << int{slot.row};
    ++filled;
  }
  const int fec_slots = filled;
  const auto& columns = job->media.slots();
  for (size_t column = 0; column < columns.size(); ++column) {
    if (filled >= k) break;
    if (!columns[column]) continue;
    const ReceivedMediaPacket& media = *columns[column];
    // A stored entry longer than the block would overflow its slot, so the whole decode is
    // abandoned.
    if (media.bytes.size() > static_cast<size_t>(block_size)) {
      RTC_LOG(LS_WARNING) << "[RSFEC] DevelopMentWarnReport I:" << filled << " K:" << k
                          << " maxPacketSize:" << block_size << " pkt:" << media.bytes.size()
                          << " media_seq:" << media.seq << " Loss:" << k - media_count
                          << " MediaNum:" << media_count << " FecNum:" << job->fec.size()
                          << " Header:" << header.ToString(true);
      return;
    }
    // A column past the group's list, or past 255, cannot be written as a one-byte row.
    if (column >= job->protected_seqs.size() || column > 255) {
      RTC_LOG(LS_WARNING) << "DevelopMentWarnReport Header:" << header.ToString(true)
                          << " Seq:" << media.seq;
      return;
    }
    RsBlock& slot = slots[filled];
    slot.block = buffer.get() + filled * stride;
    slot.row = static_cast<uint8_t>(column);
    // The rest of the slot stays zero from the memset above.
    memcpy(slot.block, media.bytes.data(), media.bytes.size());
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Decodec Media:index:" << int{slot.row};
    ++filled;
  }
  // With fewer than k symbols nothing can be solved. The held and expected numbers are logged
  // instead.
  if (filled < k) {
    std::string held;
    for (const auto& packet : columns) {
      if (packet) held += std::to_string(packet->seq) + " ";
    }
    std::string seqs;
    for (uint16_t seq : job->protected_seqs) seqs += std::to_string(seq) + " ";
    RTC_LOG(LS_WARNING) << "Media Packet:" << held << "Seqs:" << seqs
                        << "DevelopMentWarnReport I:" << filled;
    return;
  }
  const int result = RsDecode(RsParams{k, m, block_size}, slots.data());
  if (result != kRsOk) {
    RTC_LOG(LS_WARNING) << "[RSFEC] Decode failed ret:" << result;
    return;
  }
  // Only the first fec_slots slots held repair blocks, and now they hold the missing packets, each
  // behind its 2-byte length.
  for (int i = 0; i < fec_slots; ++i) {
    uint8_t* slot = slots[i].block;
    const size_t length = vrtc::ReadBigEndian16(slot);
    // The length comes from the peer's bytes: never past the slot.
    if (length > kMaxRecoveredLength || length > static_cast<size_t>(block_size) - 2) {
      std::vector<std::string> fields = {
          "1004", "PacketLen Too Big" + std::to_string(length) + " Header:" + header.ToString(false)};
      PostRtcEvent("rsFecErr", 0, fields);
      RTC_LOG(LS_ERROR) << "[RSFEC] Decode Failed Len Too Big:" << header.ToString(false);
      return;
    }
    // The bytes are whatever the peer's repair blocks made of them: a packet
    // of another stream, or numbered outside the group, would be delivered
    // as media it never protected.
    const int column = slots[i].row;
    if (column >= static_cast<int>(job->protected_seqs.size()) ||
        !IsRebuiltPacketOfGroup(slot + 2, length, job->protected_seqs[column])) {
      // Logs one rejection in every hundred, starting with the first.
      if (rejected_rebuilt_++ % 100 == 0) {
        RTC_LOG(LS_WARNING) << "[RSFEC] Rebuilt packet is not the group's, dropped ("
                            << rejected_rebuilt_ << " so far):" << header.ToString(false);
      }
      continue;
    }
    RTC_LOG(LS_VERBOSE) << "[RSFEC] Decode Success Loss:" << k - media_count
                        << " index:" << header.base_seq << " k:" << k << " m:" << m
                        << " BlockSize:" << block_size << " Recover PacketLen:" << length;
    Deliver(slot + 2, length);
  }
}

void RSFec::Deliver(uint8_t* packet, size_t length) {
  // Without a listener, rebuilt packets are dropped.
  if (listener_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Recover MediaPacket But Not has receiver";
    return;
  }
  // The block holds the packet without its padding.
  if (length > 0) packet[0] &= static_cast<uint8_t>(~kRtpPaddingBit);
  listener_->OnRecoveredPacket(packet, length);
}

}  // namespace RSFEC
