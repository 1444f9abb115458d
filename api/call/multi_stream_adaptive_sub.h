// The multi-stream adaptive subscription manager and the AV-sync controller
// as a peer-connection factory holds them: counted references it creates once
// and shares with every call. The manager's operations are the ones the
// factory forwards the application's subscription calls to; the call
// subsystem implements them.
//
//   vrtc::MultiStreamInfo info;
//   info.peer_id = 7;
//   info.stream_id = "camera";
//   factory->OnUserPreferredLayersChanged(ssrc, info);
#ifndef API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_
#define API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioReceiveStream;
class ProcessThread;
class ReceiveSideCongestionController;
class VideoReceiveStream;

// One remote peer's audio/video pair as the synchroniser last saw it.
struct AVSyncPairStats {
  uint32_t peer_id = 0;
  int64_t audio_ntp_time_ms = 0;
  int64_t video_ntp_time_ms = 0;
  uint32_t audio_rtp_timestamp = 0;
  uint32_t video_rtp_timestamp = 0;
  uint32_t audio_ssrc = 0;
  uint32_t video_ssrc = 0;
  int32_t sync_difference_ms = 0;
  int32_t audio_extra_delay_ms = 0;
  int32_t video_extra_delay_ms = 0;
};

// What the application says about one subscribed remote stream.
struct MultiStreamInfo {
  uint32_t peer_id = 0;
  int32_t peer_priority = 0;
  int32_t downgrade_indication = 0;
  std::string stream_id;
  int32_t sub_model = 0;
  int32_t multi_stream_type = 0;
};

// Receives the manager's layer decisions.
class MultiStreamAdaptiveSubObserver {
 public:
  virtual ~MultiStreamAdaptiveSubObserver() = default;
  // A new spatial layer (10 + index) for a stream, and its temporal layer.
  virtual void OnMASPreferLayerChange(const std::string& stream_id, int sub_model, int multi_stream_type,
                                      int temporal_layer_index, bool by_perf) = 0;
  virtual void OnMASMuteVideoStream(const std::string& stream_id, bool by_perf) = 0;
  virtual void OnMASUnmuteVideoStream(const std::string& stream_id) = 0;
};

// Told the bitrate each subscribed source is received at; a call hands its
// figures to the manager through this.
class MultiStreamSourceBrObserver {
 public:
  virtual ~MultiStreamSourceBrObserver() = default;
};

// Every operation but OnUpdateViewPriority runs on the worker thread.
class MultiStreamAdaptiveSubInterface : public rtc::RefCountInterface, public MultiStreamSourceBrObserver {
 public:
  virtual void SetObserver(MultiStreamAdaptiveSubObserver* observer) = 0;
  virtual void RegisterReceiveSideCongestionController(ReceiveSideCongestionController* controller) = 0;
  virtual void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) = 0;
  virtual void OnUserPauseRemoteStream(uint32_t ssrc) = 0;
  virtual void OnUserResumeRemoteStream(uint32_t ssrc) = 0;
  virtual void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) = 0;
  virtual void OnUpdateViewPriority(const std::string& stream_id, int view_priority) = 0;

  // What every call of the factory tells the manager about its receive side
  // (worker thread). A manager that does not track streams ignores them.
  virtual void AddAudioStream(AudioReceiveStream* /*stream*/,
                              ReceiveSideCongestionController* /*controller*/) {}
  virtual void RemoveAudioStream(AudioReceiveStream* /*stream*/) {}
  virtual void OnAddVideoReceiveStream(VideoReceiveStream* /*stream*/,
                                       ReceiveSideCongestionController* /*controller*/) {}
  virtual void OnRemoveVideoReceiveStream(VideoReceiveStream* /*stream*/) {}
  virtual void UnregisterReceiveSideCongestionController(
      ReceiveSideCongestionController* /*controller*/) {}

 protected:
  ~MultiStreamAdaptiveSubInterface() override = default;
};

// Pairs each remote peer's audio with its video. Every call of the factory
// registers its receive streams (worker thread) and reports the peer of each
// stream when it changes (delivering thread). A controller that does not
// track streams ignores them.
class AVSyncControllerInterface : public rtc::RefCountInterface {
 public:
  virtual void AddAudioStream(AudioReceiveStream* /*stream*/) {}
  virtual void RemoveAudioStream(AudioReceiveStream* /*stream*/) {}
  virtual void AddVideoStream(VideoReceiveStream* /*stream*/) {}
  virtual void RemoveVideoStream(VideoReceiveStream* /*stream*/) {}
  virtual void UpdateAudioStreamPeer(uint32_t /*peer_id*/, AudioReceiveStream* /*stream*/) {}
  virtual void UpdateVideoStreamPeer(uint32_t /*peer_id*/, VideoReceiveStream* /*stream*/) {}
  virtual std::vector<AVSyncPairStats> GetAVSyncStats() { return {}; }
  // The thread the calls run their synchronisation on; null: each call's
  // own module thread.
  virtual ProcessThread* GetProcessThread() { return nullptr; }

 protected:
  ~AVSyncControllerInterface() override = default;
};

}  // namespace vrtc

#endif  // API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_
