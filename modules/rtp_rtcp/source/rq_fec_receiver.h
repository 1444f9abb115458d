// vrtc::RqFecReceiver: files received RQ FEC and protected media packets by
// the group and index their FEC-information extension names, asks the RQ
// decoder for the missing media packets once a group holds enough of them and
// hands the rebuilt packets to the call. Media reaches the call on its own
// path; this receiver never holds it back.
//
//   vrtc::RqFecReceiver receiver(fec_ssrc, media_ssrc, &call);
//   receiver.OnRtpPacket(packet);    // both SSRCs, one thread
//
// Group id, size, repair count and index come from the network and are
// checked before a packet is filed. Groups live at most 10 s, at most 5,000
// of them, each of at most 2,048 packets, 20,000 packets in all. A decode
// costs a pass over the whole group, so a group is not decoded on every
// packet it gains: the first attempt comes once it holds as many packets as
// media slots, and after a failure the next when its surplus over that has
// doubled (1, 2, 4, ... packets more), a few attempts per group whatever its
// size. With the switched-off coder no decode is attempted.
#ifndef MODULES_RTP_RTCP_SOURCE_RQ_FEC_RECEIVER_H_
#define MODULES_RTP_RTCP_SOURCE_RQ_FEC_RECEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/include/recovered_packet_receiver.h"
#include "modules/rtp_rtcp/source/rq_fec_coder.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {

class RqFecReceiver {
 public:
  static constexpr size_t kMaxGroups = 5000;
  static constexpr int64_t kGroupLifetimeMs = 10000;
  static constexpr int64_t kLogIntervalMs = 10000;
  static constexpr size_t kMaxRecoveredLength = 1400;
  // Decoding a group takes a 1,400-byte slot per packet of it: a peer's
  // group size would otherwise commit up to 92 MB. 2,048 packets hold a
  // 2.8 MB frame.
  static constexpr int kMaxGroupTotal = 2048;
  // Packets held over all groups (28 MB at 1,400 bytes): the oldest groups
  // go first beyond it, as a peer could otherwise fill every group.
  static constexpr size_t kMaxHeldPackets = 20000;

  enum State { kCollecting = 0, kDecoded = 1, kDecodeFailed = 2, kWaiting = 3 };

  struct Counters {
    int64_t packets = 0;
    int64_t fec_without_info = 0;
    int64_t fec_accepted = 0;
    int64_t recovered = 0;
    int64_t expired_media = 0;
  };

  // `coder` null: this system's switched-off coder; `clock` null: the
  // process clock. Neither owned.
  RqFecReceiver(uint32_t fec_ssrc, uint32_t protected_media_ssrc,
                RecoveredPacketReceiver* recovered_packet_receiver,
                RqErasureCoder* coder = nullptr, const rtc::MonotonicClock* clock = nullptr);
  ~RqFecReceiver();
  RqFecReceiver(const RqFecReceiver&) = delete;
  RqFecReceiver& operator=(const RqFecReceiver&) = delete;

  void OnRtpPacket(const RtpPacketReceived& packet);

  const Counters& counters() const { return counters_; }
  size_t NumGroupsForTesting() const { return groups_.size(); }

 private:
  struct Entry {
    std::vector<uint8_t> bytes;  // media: whole packet; FEC: payload
    int64_t arrival_ms;
    bool fec;
  };
  struct Group {
    uint16_t id = 0;
    int total = 0;
    int repair = 0;
    int state = kCollecting;
    int attempts = 0;
    // Packets the group must hold before the next decode attempt.
    int next_attempt_size = 0;
    int64_t created_ms = 0;
    std::map<int, Entry> packets;
    int media = 0;
    int fec = 0;
  };

  void ExpireGroups(int64_t now_ms);
  void EraseGroup(std::map<uint16_t, Group>::iterator it);
  void TryDecode(std::map<uint16_t, Group>::iterator it, int64_t now_ms);
  // The process-wide limiter of the repeated warnings.
  static bool LogAllowed(int64_t now_ms);

  const uint32_t fec_ssrc_;
  const uint32_t protected_media_ssrc_;
  RecoveredPacketReceiver* const recovered_packet_receiver_;
  const rtc::MonotonicClock* const clock_;
  RqfecDecoderWrapper decoder_;
  std::map<uint16_t, Group> groups_;
  // (creation time, id) in creation order; entries of groups removed
  // otherwise are skipped when they come up.
  std::deque<std::pair<int64_t, uint16_t>> creation_order_;
  Counters counters_;
  size_t held_packets_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RQ_FEC_RECEIVER_H_
