// What the AV sync controller needs of the receive streams it pairs: an audio
// stream offers its synchronisable part, a video stream its RTP stream
// synchroniser. The call's receive streams implement these next to their
// public interfaces; the controller reaches them from those interfaces by a
// cross cast, so a stream that does not implement them is simply not paired.
//
//   class MyAudio : public vrtc::AudioReceiveStream, public vrtc::AVSyncAudioStream {...};
//   controller->AddAudioStream(&my_audio);   // found through AVSyncAudioStream
#ifndef CALL_AV_SYNC_STREAMS_H_
#define CALL_AV_SYNC_STREAMS_H_

#include <stdint.h>

#include "api/call/multi_stream_adaptive_sub.h"

namespace vrtc {

// The audio half the video stream's synchroniser reads playout timing from.
class Syncable;

// Told first when an audio stream goes away, so it is never paired after.
class AVSyncAudioStreamObserver {
 public:
  virtual void OnAudioStreamDestroyed(class AVSyncAudioStream* stream) = 0;

 protected:
  virtual ~AVSyncAudioStreamObserver() = default;
};

class AVSyncAudioStream {
 public:
  virtual ~AVSyncAudioStream() = default;
  // The back-pointer the stream calls from its destructor; null clears it.
  virtual void SetAVSyncObserver(AVSyncAudioStreamObserver* observer) = 0;
  virtual Syncable* GetSyncable() = 0;
  // A packet arrived within the last 5000 ms.
  virtual bool IsReceiving() const = 0;
  virtual uint32_t RemoteSsrc() const = 0;
  // Queues the change on the sync process thread.
  virtual void SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) = 0;
};

// A video stream's RTP stream synchroniser.
class AVSyncSynchronizer {
 public:
  virtual ~AVSyncSynchronizer() = default;
  // The same part changes nothing; another restarts the synchronisation for
  // the new pair of SSRCs; null stops it.
  virtual void ConfigureSync(Syncable* audio) = 0;
  // Fills the timing fields of `stats`; false when it has no figures.
  virtual bool GetAVSyncStats(AVSyncPairStats* stats) = 0;
};

class AVSyncVideoStream {
 public:
  virtual ~AVSyncVideoStream() = default;
  virtual bool IsNeedSync() const = 0;
  virtual AVSyncSynchronizer* GetSynchronizer() = 0;
  virtual bool IsReceiving() const = 0;
  virtual uint32_t RemoteSsrc() const = 0;
};

}  // namespace vrtc

#endif  // CALL_AV_SYNC_STREAMS_H_
