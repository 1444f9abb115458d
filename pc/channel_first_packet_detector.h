// rtcmedia::FirstPacketDetector: remembers which send SSRCs of a channel are
// watched and whether the first packet of each has gone out, so that the
// channel reports every watched stream's first packet exactly once.
//
//   rtcmedia::FirstPacketDetector detector(network_thread);
//   detector.RecordStreams({1111, 2222});
//   if (detector.IsFirstPacket(1111)) {
//     detector.RecordFirstPacket(1111);   // later packets of 1111: false
//     Report(1111);
//   }
//
// Every operation runs on the owner thread: callers elsewhere wait there by a
// blocking invoke. Without an owner thread the caller's thread is used.
#ifndef PC_CHANNEL_FIRST_PACKET_DETECTOR_H_
#define PC_CHANNEL_FIRST_PACKET_DETECTOR_H_

#include <stdint.h>

#include <unordered_map>
#include <vector>

namespace rtc {
class Thread;
}  // namespace rtc

namespace rtcmedia {

class FirstPacketDetector {
 public:
  explicit FirstPacketDetector(rtc::Thread* owner_thread);
  FirstPacketDetector(const FirstPacketDetector&) = delete;
  FirstPacketDetector& operator=(const FirstPacketDetector&) = delete;

  // Whether `ssrc` is watched and its first packet not yet seen; an SSRC that
  // was never recorded is never a first packet.
  bool IsFirstPacket(uint32_t ssrc);
  // Watches exactly these SSRCs from now on, none of them seen yet.
  void RecordStreams(const std::vector<uint32_t>& ssrcs);
  // Marks a watched SSRC as seen; nothing for others.
  void RecordFirstPacket(uint32_t ssrc);
  // Watches nothing.
  void ClearAll();

 private:
  bool IsWatched(uint32_t ssrc) const;

  rtc::Thread* const owner_thread_;
  std::vector<uint32_t> recorded_ssrcs_;
  std::unordered_map<uint32_t, bool> sent_seen_;
};

}  // namespace rtcmedia

#endif  // PC_CHANNEL_FIRST_PACKET_DETECTOR_H_
