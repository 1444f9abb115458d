// The video media channel's statistics: one sender record per send-stream
// holder and one receiver record per receive-stream holder, built from the
// call streams' statistics, plus the FEC scheme in use, the FEC and RTX
// overhead ratios, per-layer sender records, the remote peer and the
// rendering-stall figures of each receiver; and the send bitrates summed
// for the bandwidth-estimation record. At most once per 10 s the statistics
// texts also go to the log.
//
//   rtcmedia::VideoStatsLogGate gate;                 // one per channel
//   rtcmedia::VideoChannelStatsSources sources;
//   sources.send_streams = {send_holder};
//   sources.receive_streams = {receive_holder};
//   sources.send_codecs = send_params.codecs;
//   rtcmedia::VideoMediaInfo info;
//   rtcmedia::FillVideoMediaInfo(sources, video_call, &gate, &info);
//
// Worker thread only.
#ifndef MEDIA_ENGINE_VRTC_VIDEO_CHANNEL_STATS_H_
#define MEDIA_ENGINE_VRTC_VIDEO_CHANNEL_STATS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "call/rtp_config.h"
#include "media/base/codec.h"
#include "media/engine/video_call_interface.h"
#include "media/engine/vrtc_video_receive_stream.h"
#include "media/engine/vrtc_video_send_stream.h"
#include "media/base/media_channel_stats.h"
#include "rtc_base/monotonic_clock.h"

class VexoGlobalConfig;

namespace rtcmedia {

// Decides which statistics reads also write the periodic log lines: the
// first, then the first read more than 10 s after the last line.
class VideoStatsLogGate {
 public:
  // True when this read logs; it then becomes the last logging read.
  bool TakeTurn(int64_t now_ms);

 private:
  int64_t last_log_ms_ = -1;
};

// "rsfec", "rqfec", "flexfec" or "nofec" for the FEC sections of a send
// configuration; RQ FEC wins over RS FEC when `prefer_rqfec` (the
// "enable_video_rqfec" setting).
std::string SenderFecScheme(const vrtc::RtpConfig& rtp, bool prefer_rqfec);
// The same names by the FEC streams a receive holder has.
std::string ReceiverFecScheme(const VrtcVideoReceiveStream& stream);

// `stream` is not const: reading its statistics records the input rate.
VideoSendStreamInfo MakeVideoSenderInfo(VrtcVideoSendStream* stream,
                                        bool prefer_rqfec,
                                        bool log_periodic,
                                        int64_t now_ms);
VideoReceiveStreamInfo MakeVideoReceiverInfo(VrtcVideoReceiveStream* stream,
                                             bool log_periodic,
                                             int64_t now_ms);

// What a channel reads its statistics from, in its stream order.
struct VideoChannelStatsSources {
  std::vector<VrtcVideoSendStream*> send_streams;
  std::vector<VrtcVideoReceiveStream*> receive_streams;
  std::vector<VideoCodec> send_codecs;
  std::vector<VideoCodec> receive_codecs;
  // Null: the process-wide configuration.
  const VexoGlobalConfig* global_config = nullptr;
  const rtc::MonotonicClock* clock = rtc::MonotonicClock::System();
};

// Clears `info` and fills it; always true.
bool FillVideoMediaInfo(const VideoChannelStatsSources& sources,
                        VideoCallInterface* call,
                        VideoStatsLogGate* log_gate,
                        VideoMediaInfo* info);

// Adds the send holders' bitrates to `info`.
void FillVideoBitrateInfo(const std::vector<VrtcVideoSendStream*>& send_streams,
                          BandwidthEstimationInfo* info);

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_VRTC_VIDEO_CHANNEL_STATS_H_
