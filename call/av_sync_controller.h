// Pairs each remote peer's received audio with that peer's received video for
// lip synchronisation. In a conference many peers share one connection, so
// streams cannot be paired by their labels: the receive streams report the
// peer id their packets carry and the controller hands, per peer, the peer's
// first audio stream (in identity order) to the synchroniser of every video
// stream of that peer that asks for sync. One controller serves every call of
// a peer-connection factory and owns the "AVSyncProcessThread" those calls
// run their synchronisation on.
//
//   rtc::scoped_refptr<vrtc::AVSyncController> sync(
//       new rtc::RefCountedObject<vrtc::AVSyncController>(worker_thread));
//   sync->AddAudioStream(&audio);          // call, on creating the streams
//   sync->AddVideoStream(&video);
//   sync->UpdateVideoStreamPeer(7, &video);  // delivering thread
//   sync->UpdateAudioStreamPeer(7, &audio);  // now paired
//   std::vector<vrtc::AVSyncPairStats> stats = sync->GetAVSyncStats();
#ifndef CALL_AV_SYNC_CONTROLLER_H_
#define CALL_AV_SYNC_CONTROLLER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "api/call/multi_stream_adaptive_sub.h"
#include "call/av_sync_streams.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

class AVSyncController : public AVSyncControllerInterface, public AVSyncAudioStreamObserver {
 public:
  // Called on any thread; checks in with `worker_thread` first.
  explicit AVSyncController(rtc::Thread* worker_thread);
  AVSyncController(const AVSyncController&) = delete;
  AVSyncController& operator=(const AVSyncController&) = delete;

  // AVSyncControllerInterface: the call's streams, reached through their
  // sync parts; a stream without one is ignored.
  void AddAudioStream(AudioReceiveStream* stream) override;
  void AddVideoStream(VideoReceiveStream* stream) override;
  void RemoveAudioStream(AudioReceiveStream* stream) override;
  void RemoveVideoStream(VideoReceiveStream* stream) override;
  void UpdateAudioStreamPeer(uint32_t peer_id, AudioReceiveStream* stream) override;
  void UpdateVideoStreamPeer(uint32_t peer_id, VideoReceiveStream* stream) override;
  ProcessThread* GetProcessThread() override { return process_thread_.get(); }
  std::vector<AVSyncPairStats> GetAVSyncStats() override;

  // The same on the sync parts themselves. Any thread.
  void AddAudioStream(AVSyncAudioStream* stream);
  void AddVideoStream(AVSyncVideoStream* stream);
  void RemoveAudioStream(AVSyncAudioStream* stream);
  void RemoveVideoStream(AVSyncVideoStream* stream);
  void UpdateAudioStreamPeer(uint32_t peer_id, AVSyncAudioStream* stream);
  void UpdateVideoStreamPeer(uint32_t peer_id, AVSyncVideoStream* stream);

  // AVSyncAudioStreamObserver: the stream's destructor.
  void OnAudioStreamDestroyed(AVSyncAudioStream* stream) override;

 protected:
  ~AVSyncController() override;

 private:
  // Hands peer `peer_id`'s first audio stream to each of its video streams
  // that needs sync. `mutex_` held.
  void SyncPeerLocked(uint32_t peer_id);

  std::unique_ptr<ProcessThread> process_thread_;
  rtc::Thread* const worker_thread_;
  std::mutex mutex_;
  // Stream → peer id (0: none reported yet), in stream identity order.
  std::map<AVSyncAudioStream*, uint32_t> audio_streams_;
  std::map<AVSyncVideoStream*, uint32_t> video_streams_;
};

}  // namespace vrtc

#endif  // CALL_AV_SYNC_CONTROLLER_H_
