/*
 * Keeps each received audio and video sync part in a map to the peer id last reported for it, all
 * under one mutex. It re-points the synchronisers of a peer's video streams whenever a stream's
 * peer changes or a stream with a peer leaves. The overloads taking call streams dynamic_cast to
 * the sync parts and forward to them. Audio streams get this controller as their observer so their
 * destruction removes them, and the destructor detaches any that are left. Stats are gathered
 * under the lock and read from the synchronisers after it is released.
 */
#include "call/av_sync_controller.h"

#include <utility>

#include "call/audio_receive_stream.h"
#include "call/video_receive_stream.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

// Returns the address unchanged, so logs identify streams and controllers by pointer.
const void* Id(const void* stream) {
  return stream;
}

}  // namespace

AVSyncController::AVSyncController(rtc::Thread* worker_thread) : worker_thread_(worker_thread) {
  // Makes sure the worker runs before the calls start reporting through it.
  worker_thread_->Invoke<void>(RTC_FROM_HERE, [] {});
  // Created and started here and stopped only in the destructor; GetProcessThread hands out this
  // thread for the calls' synchronisation.
  process_thread_ = ProcessThread::Create("AVSyncProcessThread");
  process_thread_->Start();
}

AVSyncController::~AVSyncController() {
  ProcessThread* thread = process_thread_.get();
  bool stopped = false;
  // Stop runs on the worker if it still runs tasks; `stopped` stays false when it did not run this
  // one.
  worker_thread_->Invoke<void>(RTC_FROM_HERE, [thread, &stopped] {
    thread->Stop();
    stopped = true;
  });
  // The last reference can go after the factory has stopped its worker
  // thread, which then runs nothing: stop here, or the process thread would
  // still wait on what its destruction tears down (and never return).
  if (!stopped) thread->Stop();
  // The call has removed its streams before; a remaining audio stream must
  // not call back into a destroyed controller.
  for (auto& entry : audio_streams_) {
    entry.first->SetAVSyncObserver(nullptr);
  }
}

void AVSyncController::AddAudioStream(AudioReceiveStream* stream) {
  // dynamic_cast yields null for a stream without an audio sync part, which is then skipped; the
  // other five forwarders do the same.
  if (auto* part = dynamic_cast<AVSyncAudioStream*>(stream)) {
    AddAudioStream(part);
  }
}

void AVSyncController::AddVideoStream(VideoReceiveStream* stream) {
  if (auto* part = dynamic_cast<AVSyncVideoStream*>(stream)) {
    AddVideoStream(part);
  }
}

void AVSyncController::RemoveAudioStream(AudioReceiveStream* stream) {
  if (auto* part = dynamic_cast<AVSyncAudioStream*>(stream)) {
    RemoveAudioStream(part);
  }
}

void AVSyncController::RemoveVideoStream(VideoReceiveStream* stream) {
  if (auto* part = dynamic_cast<AVSyncVideoStream*>(stream)) {
    RemoveVideoStream(part);
  }
}

void AVSyncController::UpdateAudioStreamPeer(uint32_t peer_id, AudioReceiveStream* stream) {
  if (auto* part = dynamic_cast<AVSyncAudioStream*>(stream)) {
    UpdateAudioStreamPeer(peer_id, part);
  }
}

void AVSyncController::UpdateVideoStreamPeer(uint32_t peer_id, VideoReceiveStream* stream) {
  if (auto* part = dynamic_cast<AVSyncVideoStream*>(stream)) {
    UpdateVideoStreamPeer(peer_id, part);
  }
}

void AVSyncController::AddAudioStream(AVSyncAudioStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream->SetAVSyncObserver(this);
  // New streams start with peer 0; emplace keeps an existing entry and its peer on a duplicate
  // add.
  audio_streams_.emplace(stream, 0u);
  RTC_LOG(LS_INFO) << "[AVSync] Add AudioStream:" << Id(stream) << " AVSyncController:" << Id(this);
}

void AVSyncController::AddVideoStream(AVSyncVideoStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  video_streams_.emplace(stream, 0u);
  RTC_LOG(LS_INFO) << "[AVSync] Add VideoStream:" << Id(stream) << " AVSyncController:" << Id(this);
}

void AVSyncController::RemoveAudioStream(AVSyncAudioStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = audio_streams_.find(stream);
  if (it == audio_streams_.end()) {
    RTC_LOG(LS_INFO) << "[AVSync] Remove Failed stream:" << Id(stream);
    return;
  }
  // The peer is read before erasing so its remaining video streams can be re-paired with another
  // of its audio streams, or with none.
  const uint32_t peer_id = it->second;
  audio_streams_.erase(it);
  stream->SetAVSyncObserver(nullptr);
  if (peer_id != 0) {
    SyncPeerLocked(peer_id);
  }
  RTC_LOG(LS_INFO) << "[AVSync] PeerId:" << peer_id << " Remove Success stream:" << Id(stream);
}

void AVSyncController::RemoveVideoStream(AVSyncVideoStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = video_streams_.find(stream);
  if (it == video_streams_.end()) {
    RTC_LOG(LS_INFO) << "[AVSync] Remove Failed stream:" << Id(stream);
    return;
  }
  const uint32_t peer_id = it->second;
  video_streams_.erase(it);
  if (peer_id != 0) {
    SyncPeerLocked(peer_id);
  }
  RTC_LOG(LS_INFO) << "[AVSync] PeerId:" << peer_id << " Remove Success stream:" << Id(stream);
}

// Unlike RemoveAudioStream, the stream's observer is not reset because the stream's destructor is
// calling; an unknown stream is ignored silently.
void AVSyncController::OnAudioStreamDestroyed(AVSyncAudioStream* stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = audio_streams_.find(stream);
  if (it == audio_streams_.end()) {
    return;
  }
  const uint32_t peer_id = it->second;
  audio_streams_.erase(it);
  RTC_LOG(LS_WARNING) << "[AVSync] Sync " << peer_id << " AudioStream Destroy " << Id(stream);
  if (peer_id != 0) {
    SyncPeerLocked(peer_id);
  }
}

void AVSyncController::UpdateVideoStreamPeer(uint32_t peer_id, AVSyncVideoStream* stream) {
  // Peer 0 means none and is ignored, so a report never unpairs a stream. The operator[] below
  // also adds a stream that was never added.
  if (peer_id == 0) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  video_streams_[stream] = peer_id;
  SyncPeerLocked(peer_id);
}

void AVSyncController::UpdateAudioStreamPeer(uint32_t peer_id, AVSyncAudioStream* stream) {
  if (peer_id == 0) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = audio_streams_.find(stream);
    if (it == audio_streams_.end()) {
      audio_streams_.emplace(stream, peer_id);
    } else {
      // The old peer's video streams lose their audio half even when another
      // audio stream of that peer remains; the next report for that peer
      // pairs them again.
      const uint32_t old_peer = it->second;
      // Example: a stream moving from peer 3 to 7 clears the sync of peer 3's videos, and peer 7
      // is paired below. An old peer of 0 clears the videos that have no peer yet.
      it->second = peer_id;
      for (auto& video : video_streams_) {
        if (video.second != old_peer) {
          continue;
        }
        video.first->GetSynchronizer()->ConfigureSync(nullptr);
        RTC_LOG(LS_WARNING) << "[AVSync] Sync " << old_peer << " clear old Peer Sync success "
                            << Id(video.first);
      }
    }
  }
  // Outside the lock: the stream queues the change on the sync process
  // thread, whose work may call back into this controller.
  stream->SetBaseMinimumPlayoutDelayMsFromWorkThread(0);
  // Locked afresh, so the peer's streams are looked up again in case the maps changed in between.
  std::lock_guard<std::mutex> lock(mutex_);
  SyncPeerLocked(peer_id);
}

void AVSyncController::SyncPeerLocked(uint32_t peer_id) {
  // The peer's first audio stream in map order, the lowest address, wins. With A1 < A2 both on
  // peer 7, every peer-7 video gets A1's syncable.
  AVSyncAudioStream* audio = nullptr;
  for (const auto& entry : audio_streams_) {
    if (entry.second == peer_id) {
      audio = entry.first;
      break;
    }
  }
  bool any_video = false;
  for (const auto& entry : video_streams_) {
    if (entry.second != peer_id || !entry.first->IsNeedSync()) {
      continue;
    }
    any_video = true;
    RTC_LOG(LS_WARNING) << "[AVSync] Sync " << peer_id << " success [" << Id(entry.first) << ":"
                        << Id(audio) << "]";
    // With no audio stream for the peer this passes null, detaching the video's synchroniser from
    // any earlier audio.
    entry.first->GetSynchronizer()->ConfigureSync(audio ? audio->GetSyncable() : nullptr);
  }
  if (any_video) {
    return;
  }
  // No video of the peer needed sync, so the failure is logged with every video entry's peer and
  // sync flag.
  RTC_LOG(LS_INFO) << "[AVSync] Sync " << peer_id << " failed [" << "video_stream" << ":"
                   << Id(audio) << "]";
  for (const auto& entry : video_streams_) {
    RTC_LOG(LS_WARNING) << "[AVSync] Error :PeerId " << peer_id << " It PeerId:" << entry.second
                        << " :" << Id(entry.first) << " IsNeedSync:" << entry.first->IsNeedSync();
  }
}

std::vector<AVSyncPairStats> AVSyncController::GetAVSyncStats() {
  // Peer id → (audio, video), ascending by peer id.
  std::map<uint32_t, std::pair<AVSyncAudioStream*, AVSyncVideoStream*>> pairs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : audio_streams_) {
      if (entry.second != 0 && entry.first->IsReceiving()) {
        // Only receiving streams with a peer count. Of two audio streams on one peer, emplace
        // keeps the lowest-addressed one.
        pairs.emplace(entry.second, std::make_pair(entry.first, nullptr));
      }
    }
    for (const auto& entry : video_streams_) {
      if (entry.second == 0 || !entry.first->IsReceiving()) {
        continue;
      }
      auto it = pairs.find(entry.second);
      if (it != pairs.end()) {
        // A later video of the same peer overwrites an earlier one, so the highest-addressed
        // receiving video is paired.
        it->second.second = entry.first;
      }
    }
  }
  std::vector<AVSyncPairStats> result;
  for (const auto& pair : pairs) {
    AVSyncAudioStream* audio = pair.second.first;
    AVSyncVideoStream* video = pair.second.second;
    // A peer with receiving audio but no receiving video yields no entry.
    if (video == nullptr) {
      continue;
    }
    AVSyncPairStats stats;
    stats.peer_id = pair.first;
    stats.audio_ssrc = audio->RemoteSsrc();
    stats.video_ssrc = video->RemoteSsrc();
    // The pair is reported only when its synchroniser fills the stats and returns true.
    if (video->GetSynchronizer()->GetAVSyncStats(&stats)) {
      result.push_back(stats);
    }
  }
  return result;
}

}  // namespace vrtc
