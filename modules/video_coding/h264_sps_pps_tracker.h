// Prepares depacketized H.264 packets for the packet buffer: rewrites each
// payload into Annex B form (a start code in front of every NAL unit,
// STAP-A aggregates split), remembers which PPS refers to which SPS and the
// picture size of each SPS, asks for a key frame when an IDR frame's
// parameter sets were never seen, and puts parameter sets received out of
// band (SDP sprop-parameter-sets) in front of an IDR frame that needs them.
// One tracker per receive stream, used on its receive thread only.
//
//   vrtc::H264SpsPpsTracker tracker;
//   tracker.InsertOutOfBandSpsPps(sprop.sps_bytes, sprop.pps_bytes);
//   switch (tracker.FixBitstream(&packet)) {
//     case vrtc::H264SpsPpsTracker::kInsertPacket: buffer.InsertPacket(&packet); break;
//     case vrtc::H264SpsPpsTracker::kRequestKeyFrame: RequestKeyFrame(); break;
//     case vrtc::H264SpsPpsTracker::kDropPacket: break;
//   }
#ifndef MODULES_VIDEO_CODING_H264_SPS_PPS_TRACKER_H_
#define MODULES_VIDEO_CODING_H264_SPS_PPS_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "modules/video_coding/received_video_packet.h"
#include "rtc_base/one_in_n_counter.h"

namespace vrtc {

class H264SpsPpsTracker {
 public:
  enum PacketAction { kInsertPacket = 0, kDropPacket = 1, kRequestKeyFrame = 2 };

  // On kInsertPacket the packet's payload is replaced by its Annex B form;
  // otherwise the packet is left as it was.
  PacketAction FixBitstream(ReceivedVideoPacket* packet);

  // Each argument is one NAL unit with its header byte, without start code.
  void InsertOutOfBandSpsPps(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);

 private:
  struct StoredSps {
    int width = -1;
    int height = -1;
    std::vector<uint8_t> data;  // empty unless received out of band
  };
  struct StoredPps {
    int sps_id = -1;
    std::vector<uint8_t> data;
  };

  // Keyed by wire ids, and only ids the standard allows, so a peer cannot
  // grow them beyond 32 and 256 entries.
  std::map<uint32_t, StoredSps> sps_data_;
  std::map<uint32_t, StoredPps> pps_data_;

  // The lines a peer can make FixBitstream log for every packet it sends:
  // an IDR frame whose slice names no readable PPS, a PPS or SPS never seen,
  // or so many units that the out-of-band parameter sets put in front find
  // no room in the codec header. Of the packets that raise a line, only the
  // 1st, 101st, 201st, ... log it (as the other lines a peer can repeat at
  // packet rate). One tracker per receive stream, so the counts are per
  // stream.
  struct PeerWarnings {
    rtc::OneInNCounter no_pps_id{100};
    rtc::OneInNCounter unknown_pps{100};
    rtc::OneInNCounter unknown_sps{100};
    rtc::OneInNCounter no_room_for_out_of_band{100};
  };
  PeerWarnings peer_warnings_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_H264_SPS_PPS_TRACKER_H_
