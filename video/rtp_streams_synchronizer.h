// Lip synchronisation of one video receive stream with the audio stream of
// the same remote peer. The video stream owns one and registers it on the
// call's synchronisation process thread, where `Process` runs once a second:
// it compares the capture times of the latest audio and video frames (mapped
// to the sender's NTP clock through their RTCP sender reports) with their
// arrival times and playout delays, and asks each stream for the minimum
// playout delay that brings them into line. The AV sync controller pairs and
// unpairs the streams through `ConfigureSync`; the video stream asks for the
// current audio/video offset of each frame it renders.
//
//   vrtc::RtpStreamsSynchronizer sync(video_syncable);
//   process_thread->RegisterModule(&sync, RTC_FROM_HERE);
//   sync.ConfigureSync(audio_syncable);                    // from the AV sync controller
//   int64_t offset_ms = 0; double freq_khz = 0;
//   if (sync.GetStreamSyncOffsetInMs(frame.timestamp(), frame.render_time_ms(),
//                                    &offset_ms, &freq_khz)) {
//     stats_proxy->OnSyncOffsetUpdated(offset_ms, freq_khz);
//   }
//
// Locking: one mutex guards everything, and the syncables' GetInfo,
// GetPlayoutTimestamp and SetMinimumPlayoutDelay are called with it held. A
// caller of GetStreamSyncOffsetInMs, GetSyncInfo, GetAVSyncStats,
// ConfigureSync or ResetAudioMinimumPlayoutDelay must therefore hold no lock
// that a syncable takes in those operations.
#ifndef VIDEO_RTP_STREAMS_SYNCHRONIZER_H_
#define VIDEO_RTP_STREAMS_SYNCHRONIZER_H_

#include <stdint.h>

#include <memory>
#include <mutex>

#include "absl/types/optional.h"
#include "call/av_sync_streams.h"
#include "call/syncable.h"
#include "modules/include/module.h"
#include "video/stream_synchronization.h"

namespace vrtc {

class Clock;

class RtpStreamsSynchronizer : public Module, public AVSyncSynchronizer {
 public:
  // The synchronisation report of the video stream.
  struct SyncInfo {
    int64_t audio_ntp_ms = 0;
    int64_t video_ntp_ms = 0;
    uint32_t audio_rtp_timestamp = 0;
    uint32_t video_rtp_timestamp = 0;
    // audio NTP - video NTP.
    int32_t sync_difference_ms = 0;
    int32_t smoothed_audio_target_ms = 0;
    int32_t smoothed_video_target_ms = 0;
  };

  // A video frame position older than this, or an audio play time older
  // than the next, makes the report stale.
  static constexpr int64_t kMaxVideoUpdateAgeMs = 600;
  static constexpr int64_t kMaxAudioPlayAgeMs = 200;

  // Reads the delay variant and its settings from the SDK configuration.
  explicit RtpStreamsSynchronizer(Syncable* syncable_video);
  // `clock` gives the monotonic time (the system clock when null);
  // `settings` replaces the SDK configuration.
  RtpStreamsSynchronizer(Syncable* syncable_video, Clock* clock,
                         const StreamSynchronization::Settings& settings);
  ~RtpStreamsSynchronizer() override;
  RtpStreamsSynchronizer(const RtpStreamsSynchronizer&) = delete;
  RtpStreamsSynchronizer& operator=(const RtpStreamsSynchronizer&) = delete;

  // AVSyncSynchronizer. Another partner (or none) drops the delay filter, so
  // a new pairing starts from zero delays.
  void ConfigureSync(Syncable* syncable_audio) override;
  // The report of GetSyncInfo in the controller's record; the record's peer
  // and SSRC fields are the caller's.
  bool GetAVSyncStats(AVSyncPairStats* stats) override;

  // Module.
  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // The offset between the audio now played and the video frame `rtp_timestamp`
  // (audio NTP - video NTP), and the video sender's RTP clock rate in kHz.
  // False without an audio partner or while either stream's NTP mapping is
  // unknown.
  bool GetStreamSyncOffsetInMs(uint32_t rtp_timestamp, int64_t render_time_ms,
                               int64_t* stream_offset_ms, double* estimated_freq_khz);
  bool GetSyncInfo(SyncInfo* info);
  void ResetAudioMinimumPlayoutDelay();

 private:
  static bool UpdateMeasurements(StreamSynchronization::Measurements* measurements,
                                 const Syncable::Info& info);

  Syncable* const syncable_video_;
  Clock* const clock_;
  const StreamSynchronization::Settings settings_;

  std::mutex mutex_;
  uint32_t last_video_rtp_timestamp_ = 0;
  int64_t last_video_ntp_ms_ = 0;
  int64_t last_video_update_ms_ = 0;
  Syncable* syncable_audio_ = nullptr;
  std::unique_ptr<StreamSynchronization> sync_;
  StreamSynchronization::Measurements audio_measurement_;
  StreamSynchronization::Measurements video_measurement_;
  int64_t last_process_time_ms_;
  int32_t smoothed_audio_target_ms_ = 0;
  int32_t smoothed_video_target_ms_ = 0;
};

}  // namespace vrtc

#endif  // VIDEO_RTP_STREAMS_SYNCHRONIZER_H_
