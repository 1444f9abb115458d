// The per-stream RS FEC coder: turns a group of media RTP packets into repair
// payloads (sending role) and gathers received media and repair packets into
// groups, decoding each group once it holds exactly k symbols (receiving
// role).
//
//   RSFEC::RSFec sender(RSFEC::RSFec::kSender, RSFEC::RSFec::HeaderFormFromConfig(),
//                       media_ssrc, fec_ssrc);
//   sender.Encode(group_packets, k, m);          // ascending sequence order
//   for (rtc::CopyOnWriteBuffer& payload : sender.TakeEncodedPayloads()) ...
//
//   RSFEC::RSFec receiver(RSFEC::RSFec::kReceiver, form, media_ssrc, fec_ssrc);
//   receiver.SetListener(&listener);              // gets rebuilt packets
//   receiver.OnReceivedPacket(packet);            // every packet of both SSRCs
//
// A media packet becomes a data block of its length (2 bytes, big-endian)
// followed by its bytes without padding, with the send path's extension
// values zeroed; the block length B of a group is its largest packet
// (padding included) plus 2.
//
// Not synchronised: one thread at a time. The listener is called on that
// thread from inside OnReceivedPacket and may call it again.
#ifndef MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_FEC_H_
#define MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_FEC_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <unordered_map>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"
#include "modules/rtp_rtcp/source/rtp_packet.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/monotonic_clock.h"

namespace RSFEC {

// A media packet as its data block without the zero tail.
struct ReceivedMediaPacket {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  std::vector<uint8_t> bytes;
};

// A repair packet: its RTP header and payload, and the parsed RS FEC header
// whose mask points into `bytes`.
struct ReceivedFecPacket {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  std::unique_ptr<RSFecHeader> header;
  std::vector<uint8_t> bytes;
  size_t payload_offset = 0;
  size_t payload_length() const { return bytes.size() - payload_offset; }
};

// A group's media packets by data column: adding one costs no allocation,
// as every media packet may be added to every group.
class GroupMedia {
 public:
  void Reset(size_t columns) {
    slots_.assign(columns, nullptr);
    count_ = 0;
  }
  // False when the column is filled already or outside the group.
  bool Add(int column, std::shared_ptr<ReceivedMediaPacket> packet) {
    if (column < 0 || static_cast<size_t>(column) >= slots_.size() || slots_[column]) return false;
    slots_[column] = std::move(packet);
    ++count_;
    return true;
  }
  size_t size() const { return count_; }
  // Null where the column's packet is missing.
  const std::vector<std::shared_ptr<ReceivedMediaPacket>>& slots() const { return slots_; }
  void clear() {
    slots_.clear();
    count_ = 0;
  }

 private:
  std::vector<std::shared_ptr<ReceivedMediaPacket>> slots_;
  size_t count_ = 0;
};

// One group being collected.
struct RecvInfo {
  RecvInfo();
  ~RecvInfo();
  RecvInfo(RecvInfo&&);
  RecvInfo& operator=(RecvInfo&&);
  // Decoded or found complete: its later repair packets are ignored.
  bool decoded = false;
  int64_t created_ms = 0;
  // base first, then the mask's numbers: data column j is entry j.
  std::vector<uint16_t> protected_seqs;
  std::list<std::shared_ptr<ReceivedFecPacket>> fec;
  GroupMedia media;
  // From the first repair packet, which later ones must match.
  std::shared_ptr<ReceivedFecPacket> first;
  bool index_seen[256] = {};
  // Listed in the receiver's index by protected sequence number.
  bool indexed = false;
};

class RSFec {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // `packet` is valid only during the call.
    virtual void OnRecoveredPacket(const uint8_t* packet, size_t length) = 0;
  };

  enum Role { kSender = 0, kReceiver = 1 };

  static constexpr uint32_t kMinWindow = 1000;
  static constexpr uint32_t kMaxWindow = 5000;
  static constexpr int64_t kWindowPeriodMs = 5000;
  static constexpr int64_t kGroupLifetimeMs = 10000;
  static constexpr int64_t kMaxGroupKeySpan = 1000;
  static constexpr size_t kMaxRecoveredLength = 1500;

  // `clock` drives the window and group lifetimes; the process clock when
  // null.
  RSFec(int role, int header_form, uint32_t media_ssrc, uint32_t fec_ssrc,
        const rtc::MonotonicClock* clock = nullptr);
  ~RSFec();
  RSFec(const RSFec&) = delete;
  RSFec& operator=(const RSFec&) = delete;

  // The header form "enable_smart_fec" selects: 0 plain, 1 extended.
  static int HeaderFormFromConfig();

  // Whether this instance was made to send or to receive.
  int role() const { return role_; }
  void SetListener(Listener* listener) { listener_ = listener; }

  // Appends m repair payloads for the group (`packets` in ascending sequence
  // order, as many as k; their mutable extensions are zeroed). Appends
  // nothing when the header cannot describe the group (more than 257
  // sequence numbers, k + m above 255, packets out of order): the media then
  // goes unprotected.
  void Encode(std::vector<vrtc::RtpPacket>& packets, uint8_t k, uint8_t m);
  // Moves the encoded payloads out.
  std::list<rtc::CopyOnWriteBuffer> TakeEncodedPayloads();

  // 6 + L or 8 + L as read from `payload`; 0 when shorter than 2 bytes.
  size_t GetFecHeaderLength(const uint8_t* payload, size_t size) const;

  // Files one packet of the media or FEC SSRC; others are ignored.
  void OnReceivedPacket(const vrtc::RtpPacketReceived& packet);

  uint32_t window() const { return window_; }
  uint16_t group_counter() const { return group_counter_; }
  size_t NumGroupsForTesting() const { return groups_.size(); }
  size_t NumMediaPacketsForTesting() const { return media_packets_.size(); }

 private:
  struct DecodeJob {
    int64_t key = 0;
    std::vector<uint16_t> protected_seqs;
    std::list<std::shared_ptr<ReceivedFecPacket>> fec;
    GroupMedia media;
  };

  void OnFecPacket(const vrtc::RtpPacketReceived& packet, int64_t now_ms);
  void OnMediaPacket(const vrtc::RtpPacketReceived& packet, int64_t now_ms);
  // A header that can belong to a real group.
  static bool IsConsistentHeader(const RSFecHeader& header);
  // Another repair packet of the group that `first` started.
  static bool MatchesGroup(const RSFecHeader& first, const RSFecHeader& header);
  void UpdateWindow(uint16_t seq, int64_t now_ms);
  void ExpireGroups(int64_t now_ms);
  // Lists a new group under each sequence number it protects.
  void IndexGroup(int64_t key, RecvInfo* info);
  // Erases a group and its index entries.
  void EraseGroup(std::map<int64_t, RecvInfo>::iterator group);
  // Whether a rebuilt packet is the one its data column stands for: the
  // protected stream's, with that column's sequence number.
  bool IsRebuiltPacketOfGroup(const uint8_t* packet, size_t length, uint16_t expected_seq) const;
  static DecodeJob TakeForDecoding(int64_t key, RecvInfo* info);
  void DecodeGroup(DecodeJob* job);
  void Deliver(uint8_t* packet, size_t length);

  // Both keyed by unwrapped 16-bit numbers: a strict order whatever values
  // arrive. The unwrappers start far from zero, so a number from before a
  // wrap that arrives after one from behind it unwraps backwards, not a
  // whole cycle forwards (which split a group in two).
  std::map<int64_t, std::shared_ptr<ReceivedMediaPacket>> media_packets_;
  std::map<int64_t, RecvInfo> groups_;
  // Open groups by the sequence numbers they protect, so a media packet
  // finds its groups without walking all of them (up to the window's 5,000).
  std::unordered_multimap<uint16_t, int64_t> groups_by_seq_;
  vrtc::SequenceNumberUnwrapper media_unwrapper_;
  vrtc::SequenceNumberUnwrapper key_unwrapper_;
  std::list<rtc::CopyOnWriteBuffer> encoded_;
  const int role_;
  const int header_form_;
  const uint32_t media_ssrc_;
  const uint32_t fec_ssrc_;
  uint32_t window_ = kMinWindow;
  uint16_t period_oldest_ = 0;
  uint16_t period_newest_ = 0;
  bool period_started_ = false;
  int64_t period_start_ms_ = 0;
  Listener* listener_ = nullptr;
  uint16_t group_counter_ = 0;
  int64_t rejected_rebuilt_ = 0;
  const rtc::MonotonicClock* const clock_;
};

}  // namespace RSFEC

#endif  // MODULES_RTP_RTCP_SOURCE_REED_SOLOMON_RS_FEC_H_
