// The H.265 counterpart of H264SpsPpsTracker: rewrites depacketized H.265
// payloads into Annex B form (aggregation packets split into their units),
// remembers which PPS refers to which SPS and which SPS to which VPS, and
// asks for a key frame when an IRAP frame's parameter sets were never seen.
// One tracker per receive stream, used on its receive thread only.
//
//   vrtc::H265VpsSpsPpsTracker tracker;
//   if (tracker.FixBitstream(&packet) == vrtc::H265VpsSpsPpsTracker::kInsertPacket) ...
#ifndef MODULES_VIDEO_CODING_H265_VPS_SPS_PPS_TRACKER_H_
#define MODULES_VIDEO_CODING_H265_VPS_SPS_PPS_TRACKER_H_

#include <stdint.h>

#include <map>
#include <vector>

#include "modules/video_coding/received_video_packet.h"
#include "rtc_base/one_in_n_counter.h"

namespace vrtc {

class H265VpsSpsPpsTracker {
 public:
  // The same values as H264SpsPpsTracker::PacketAction.
  enum PacketAction { kInsertPacket = 0, kDropPacket = 1, kRequestKeyFrame = 2 };

  PacketAction FixBitstream(ReceivedVideoPacket* packet);

 private:
  // H.265 parameter sets arrive in band only, so no bytes are kept; the
  // entries record what was seen. Keyed by wire ids within the standard's
  // ranges (VPS and SPS 0..15, PPS 0..63).
  struct StoredSps {
    int vps_id = -1;
    int width = -1;
    int height = -1;
  };
  std::map<uint32_t, bool> vps_data_;
  std::map<uint32_t, StoredSps> sps_data_;
  std::map<uint32_t, int> pps_data_;  // PPS id -> SPS id

  // The lines a peer can make FixBitstream log for every packet it sends:
  // an IRAP frame whose slice names no readable PPS, or a PPS, SPS or VPS
  // never seen. Of the packets that raise a line, only the 1st, 101st,
  // 201st, ... log it (as the other lines a peer can repeat at packet rate).
  // One tracker per receive stream, so the counts are per stream.
  struct PeerWarnings {
    rtc::OneInNCounter no_pps_id{100};
    rtc::OneInNCounter unknown_pps{100};
    rtc::OneInNCounter unknown_sps{100};
    rtc::OneInNCounter unknown_vps{100};
  };
  PeerWarnings peer_warnings_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_H265_VPS_SPS_PPS_TRACKER_H_
