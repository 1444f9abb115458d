// rtcmedia::MediaConfig: the per-peer-connection settings a media channel is
// created with (copied from the peer connection's configuration).
//
//   rtcmedia::MediaConfig config;
//   config.enable_dscp = true;
//   std::unique_ptr<rtcmedia::DataMediaChannel> channel(data_engine.CreateChannel(config));
#ifndef MEDIA_BASE_MEDIA_CONFIG_H_
#define MEDIA_BASE_MEDIA_CONFIG_H_

namespace rtcmedia {

struct MediaConfig {
  // Whether packets are marked with the channel's preferred DSCP; without
  // it every socket keeps the default marking.
  bool enable_dscp = false;

  struct Video {
    bool enable_cpu_adaptation = true;
    bool suspend_below_min_bitrate = false;
    bool enable_prerenderer_smoothing = true;
    bool periodic_alr_bandwidth_probing = false;
    bool experiment_cpu_load_estimator = false;
    int rtcp_report_interval_ms = 1000;
  } video;

  struct Audio {
    int rtcp_report_interval_ms = 1000;
  } audio;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_MEDIA_CONFIG_H_
