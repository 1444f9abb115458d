// The signalling half of a standard statistics gathering: media-stream, track, media-source and audio/video
// synchronisation objects (data channels: rtc_stats_collector_data_channels.cc).

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/stats/rtcstats_objects.h"
#include "pc/internal/rtc_stats_ids.h"
#include "pc/rtc_stats_collector.h"
#include "pc/rtp_transceiver.h"
#include "pc/track_media_info_map.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {

namespace {

// An absent or unreadable key reads as 0, and with both thresholds 0 no
// difference lies inside the window: no event until configured.
int32_t ConfiguredThreshold(const char* key) {
  // A failed parse returns 0 whatever the parser may have written into value, so callers only ever
  // see a parsed number or 0.
  int32_t value = 0;
  if (!vexo_config::ParseInt32(GetConfigValue(key), &value)) return 0;
  return value;
}

// Unwraps each sender proxy of the transceiver to its internal object, keeping the transceiver's
// sender order. Wrapping the raw pointer in a new scoped_refptr gives the vector its own reference
// to each sender.
std::vector<rtc::scoped_refptr<RtpSenderInternal>> SendersOf(const RTCStatsCollector::TransceiverStatsEntry& entry) {
  std::vector<rtc::scoped_refptr<RtpSenderInternal>> senders;
  for (const auto& sender : entry.transceiver->wrapped_object()->senders()) {
    senders.push_back(rtc::scoped_refptr<RtpSenderInternal>(sender->wrapped_object()));
  }
  return senders;
}

// Receiver-side twin of SendersOf. It returns the internal receivers in the transceiver's order,
// each held by its own reference.
std::vector<rtc::scoped_refptr<RtpReceiverInternal>> ReceiversOf(
    const RTCStatsCollector::TransceiverStatsEntry& entry) {
  std::vector<rtc::scoped_refptr<RtpReceiverInternal>> receivers;
  for (const auto& receiver : entry.transceiver->wrapped_object()->receivers()) {
    receivers.push_back(rtc::scoped_refptr<RtpReceiverInternal>(receiver->wrapped_object()));
  }
  return receivers;
}

// Fills only the fields that sender and receiver tracks share. The id comes from the direction
// flag plus the attachment id, and remoteSource is the inverse of sender, so every receiver's
// track is marked remote. ended is true only for the kEnded state, and detached is always false
// here.
std::unique_ptr<RTCMediaStreamTrackStats> NewTrackStats(int64_t timestamp_us, bool sender, int attachment_id,
                                                        const MediaStreamTrackInterface& track) {
  auto stats = std::make_unique<RTCMediaStreamTrackStats>(stats_ids::TrackAttachmentId(sender, attachment_id),
                                                          timestamp_us, track.kind());
  stats->trackIdentifier = track.id();
  stats->ended = track.state() == MediaStreamTrackInterface::kEnded;
  stats->remoteSource = !sender;
  stats->detached = false;
  return stats;
}

// Each conditional field is copied only when the info holds it, so absent values leave the stats
// member unset. captureAudioLevel and dlnoise_model_ver are the only fields written
// unconditionally, so a default-constructed info passes its defaults through for just those two.
void SetSenderAudioTrack(const rtcmedia::VoiceSendStreamInfo& send, RTCMediaStreamTrackStats* stats) {
  stats->captureAudioLevel = send.audio_level;
  if (send.echo_return_loss) stats->echoReturnLoss = *send.echo_return_loss;
  if (send.echo_return_loss_enhancement) stats->echoReturnLossEnhancement = *send.echo_return_loss_enhancement;
  if (send.echo_delay_median_ms) stats->echoDelayMS = *send.echo_delay_median_ms;
  if (send.residual_echo_likelihood) stats->residualEchoLikelihood = *send.residual_echo_likelihood;
  if (send.residual_echo_likelihood_recent_max) {
    stats->residualEchoLikelihoodRecentMax = *send.residual_echo_likelihood_recent_max;
  }
  if (send.dlnoise_process_ms) stats->dlnoise_process_ms = *send.dlnoise_process_ms;
  if (send.dlnoise_process_ms_max) stats->dlnoise_process_ms_max = *send.dlnoise_process_ms_max;
  if (send.dlnoise_overpro_rate) stats->dlnoise_overpro_rate = *send.dlnoise_overpro_rate;
  if (send.dlnoise_process_enabled) stats->dlnoise_process_enabled = *send.dlnoise_process_enabled;
  if (send.aec_process_mode) stats->aec_process_mode = *send.aec_process_mode;
  if (send.apm_process_ms) stats->apm_process_ms = *send.apm_process_ms;
  stats->dlnoise_model_ver = send.dlnoise_model_ver;
  if (send.ana_encode_speed) stats->ana_encode_speed = *send.ana_encode_speed;
}

void SetReceiverAudioTrack(const rtcmedia::VoiceReceiveStreamInfo& receive, RTCMediaStreamTrackStats* stats) {
  // Scales the level into 0..1 by dividing by 32767; for example, 16384 gives about 0.5. A
  // negative level leaves audioLevel unset rather than reporting a negative fraction.
  if (receive.audio_level >= 0) stats->audioLevel = static_cast<double>(receive.audio_level) / 32767.0;
  stats->jitterBufferDelay = receive.jitter_buffer_delay_seconds;
  stats->jitterBufferEmittedCount = receive.jitter_buffer_emitted_count;
  stats->totalAudioEnergy = receive.total_output_energy;
  stats->totalSamplesReceived = receive.total_samples_received;
  stats->totalSamplesDuration = receive.total_output_duration;
  stats->concealedSamples = receive.concealed_samples;
  stats->silentConcealedSamples = receive.silent_concealed_samples;
  stats->concealmentEvents = receive.concealment_events;
  stats->insertedSamplesForDeceleration = receive.inserted_samples_for_deceleration;
  stats->removedSamplesForAcceleration = receive.removed_samples_for_acceleration;
  stats->neteqVersion = receive.neteq_version;
  stats->expandRate = static_cast<double>(receive.expand_rate);
  stats->packetLossRate = static_cast<double>(receive.packet_loss_rate);
  stats->jitterBufferFlushes = receive.jitter_buffer_flushes;
  stats->delayedPacketOutageSamples = receive.delayed_packet_outage_samples;
  stats->relativePacketArrivalDelay = receive.relative_packet_arrival_delay_seconds;
  stats->currentBufferSizeMs = receive.current_buffer_size_ms;
  stats->preferredBufferSizeMs = receive.preferred_buffer_size_ms;
  stats->jitterPeaksFound = receive.jitter_peaks_found;
  stats->speechExpandRate = static_cast<double>(receive.speech_expand_rate);
  stats->preemptiveRate = static_cast<double>(receive.preemptive_expand_rate);
  stats->accelerateRate = static_cast<double>(receive.accelerate_rate);
  stats->inBandFecReceivedNb = receive.inband_fec_received;
  stats->inBandFecDiscardedNb = receive.inband_fec_discarded;
  stats->dredReceivedNb = receive.dred_received;
  stats->dredDiscardedNb = receive.dred_discarded;
  stats->inBandFecDecodeRate = static_cast<double>(receive.inband_fec_decode_rate);
  stats->inBandFecDiscardRate = static_cast<double>(receive.inband_fec_discard_rate);
  stats->dredDecodeRate = static_cast<double>(receive.dred_decode_rate);
  stats->dredDiscardRate = static_cast<double>(receive.dred_discard_rate);
  // Clamps a negative count to 0 before the unsigned cast; otherwise -1 would turn into
  // 4294967295.
  stats->interruptionCount = static_cast<uint32_t>(receive.interruption_count < 0 ? 0 : receive.interruption_count);
  // Converts milliseconds to seconds; for example, 2500 ms becomes 2.5.
  stats->totalInterruptionDuration = static_cast<double>(receive.total_interruption_duration_ms) / 1000.0;
}

void SetReceiverVideoTrack(const rtcmedia::VideoReceiveStreamInfo& receive, RTCMediaStreamTrackStats* stats) {
  stats->jitterBufferDelay = receive.jitter_buffer_delay_seconds;
  stats->jitterBufferEmittedCount = receive.jitter_buffer_emitted_count;
  // Width and height are reported only as a pair, and only when both are at least 1. A 0x0 or
  // negative size leaves both members unset instead of reporting zeros.
  if (receive.frame_width >= 1 && receive.frame_height >= 1) {
    stats->frameWidth = static_cast<uint32_t>(receive.frame_width);
    stats->frameHeight = static_cast<uint32_t>(receive.frame_height);
  }
  stats->framesReceived = receive.frames_received;
  stats->framesDecoded = receive.frames_decoded;
  stats->framesDropped = receive.frames_dropped;
  stats->freezeCount = receive.freeze_count;
  stats->pauseCount = receive.pause_count;
  // All three durations arrive in milliseconds and are stored in seconds, each divided by 1000.
  stats->totalFreezesDuration = static_cast<double>(receive.total_freezes_duration_ms) / 1000.0;
  stats->totalPausesDuration = static_cast<double>(receive.total_pauses_duration_ms) / 1000.0;
  stats->totalFramesDuration = static_cast<double>(receive.total_frames_duration_ms) / 1000.0;
  stats->sumOfSquaredFramesDuration = receive.sum_squared_frame_durations;
  stats->framerateDecoded = receive.framerate_decoded;
  stats->framerateRendered = receive.framerate_rendered;
}

}  // namespace

// Groups track attachment ids under each stream id, then emits one RTCMediaStreamStats per stream.
// Senders name their streams through stream_ids(), while receivers give stream objects whose id()
// is used. Within each transceiver, sender ids come before receiver ids. A track in several
// streams is listed under each of them. Because std::map is ordered, streams are added to the
// report sorted by stream id.
void RTCStatsCollector::ProduceMediaStreamStats_s(int64_t timestamp_us, RTCStatsReport* report) const {
  std::map<std::string, std::vector<std::string>> track_ids_by_stream;
  for (const TransceiverStatsEntry& entry : transceiver_entries_) {
    for (const auto& sender : SendersOf(entry)) {
      // Trackless senders too: the stream lists the attachment even though
      // no track object exists for it.
      const std::string track_id = stats_ids::TrackAttachmentId(true, sender->TrackAttachmentId());
      for (const std::string& stream_id : sender->stream_ids()) track_ids_by_stream[stream_id].push_back(track_id);
    }
    for (const auto& receiver : ReceiversOf(entry)) {
      const std::string track_id = stats_ids::TrackAttachmentId(false, receiver->GetAttachmentId());
      for (const auto& stream : receiver->streams()) track_ids_by_stream[stream->id()].push_back(track_id);
    }
  }
  // The loop iterates by non-const reference so each id vector can be moved into its stats object.
  // The map is not read again after this.
  for (auto& stream : track_ids_by_stream) {
    auto stats = std::make_unique<RTCMediaStreamStats>(stats_ids::MediaStreamId(stream.first), timestamp_us);
    stats->streamIdentifier = stream.first;
    stats->trackIds = std::move(stream.second);
    report->Add(std::move(stats));
  }
}

// Emits one track stats object per sender with a track and per receiver with both a track and
// receive info. A sender whose ssrc is 0, or whose ssrc has no record, is still reported, filled
// from a default-constructed record. A receiver without a matching record produces no object at
// all.
void RTCStatsCollector::ProduceTrackStats_s(int64_t timestamp_us, RTCStatsReport* report) const {
  for (const TransceiverStatsEntry& entry : transceiver_entries_) {
    const TrackMediaInfoMap& map = *entry.media_info_map;
    for (const auto& sender : SendersOf(entry)) {
      rtc::scoped_refptr<MediaStreamTrackInterface> track = sender->track();
      // Audio versus video is decided here by the sender's media type, whereas
      // ProduceMediaSourceStats_s decides it by the track's kind.
      const bool audio = sender->media_type() == rtcmedia::MEDIA_TYPE_AUDIO;
      if (!track) {
        if (audio) RTC_LOG(LS_VERBOSE) << "No audio Track !!!";
        continue;
      }
      const uint32_t ssrc = sender->ssrc();
      const int attachment_id = sender->TrackAttachmentId();
      auto stats = NewTrackStats(timestamp_us, true, attachment_id, *track);
      // Built from the same inputs as the id of the matching RTCMediaSourceStats. The two ids
      // match only while the sender's media type and its track's kind agree.
      stats->mediaSourceId = stats_ids::MediaSourceId(audio, attachment_id);
      if (audio) {
        // An ssrc of 0 skips the lookup entirely. The warning fires only when a nonzero ssrc has
        // no matching record.
        const rtcmedia::VoiceSendStreamInfo* send = ssrc != 0 ? map.VoiceSendBySsrc(ssrc) : nullptr;
        if (ssrc != 0 && !send) {
          RTC_LOG(LS_WARNING) << "RTCStatsCollector: No voice sender info for sender with ssrc " << ssrc;
        }
        SetSenderAudioTrack(send ? *send : rtcmedia::VoiceSendStreamInfo(), stats.get());
      } else {
        const rtcmedia::VideoSendStreamInfo* send = ssrc != 0 ? map.VideoSendBySsrc(ssrc) : nullptr;
        if (ssrc != 0 && !send) {
          RTC_LOG(LS_WARNING) << "RTCStatsCollector: No video sender info for sender with ssrc " << ssrc;
        }
        // A local default-constructed record takes the place of a missing one. The four video
        // fields below are therefore always written, carrying default values when no record
        // exists.
        const rtcmedia::VideoSendStreamInfo empty;
        const rtcmedia::VideoSendStreamInfo& record = send ? *send : empty;
        stats->frameWidth = record.send_frame_width;
        stats->frameHeight = record.send_frame_height;
        stats->framesSent = record.frames_encoded;
        stats->hugeFramesSent = record.huge_frames_sent;
      }
      report->Add(std::move(stats));
    }
    for (const auto& receiver : ReceiversOf(entry)) {
      rtc::scoped_refptr<MediaStreamTrackInterface> track = receiver->track();
      if (!track) continue;
      auto stats = NewTrackStats(timestamp_us, false, receiver->GetAttachmentId(), *track);
      if (receiver->media_type() == rtcmedia::MEDIA_TYPE_AUDIO) {
        const rtcmedia::VoiceReceiveStreamInfo* receive =
            map.VoiceReceiveOfTrack(static_cast<AudioTrackInterface*>(track.get()));
        // With no receive info, continue drops this receiver's stats object, which is freed as it
        // leaves scope.
        if (!receive) continue;
        SetReceiverAudioTrack(*receive, stats.get());
      } else {
        const rtcmedia::VideoReceiveStreamInfo* receive =
            map.VideoReceiveOfTrack(static_cast<VideoTrackInterface*>(track.get()));
        if (!receive) continue;
        SetReceiverVideoTrack(*receive, stats.get());
      }
      report->Add(std::move(stats));
    }
  }
}

// Emits one media source stats object per sender that has a track, with no filter on ssrc. The
// audio or video subtype follows the track's kind. Audio values come from the voice send record
// found by ssrc. Video size comes from the track's source, while its frame rate comes from the
// video send record.
void RTCStatsCollector::ProduceMediaSourceStats_s(int64_t timestamp_us, RTCStatsReport* report) const {
  for (const TransceiverStatsEntry& entry : transceiver_entries_) {
    const TrackMediaInfoMap& map = *entry.media_info_map;
    for (const auto& sender : SendersOf(entry)) {
      rtc::scoped_refptr<MediaStreamTrackInterface> track = sender->track();
      if (!track) continue;
      const uint32_t ssrc = sender->ssrc();
      const int attachment_id = sender->TrackAttachmentId();
      std::unique_ptr<RTCMediaSourceStats> stats;
      if (track->kind() == MediaStreamTrackInterface::kAudioKind) {
        auto audio = std::make_unique<RTCAudioSourceStats>(stats_ids::MediaSourceId(true, attachment_id), timestamp_us);
        if (const rtcmedia::VoiceSendStreamInfo* send = ssrc != 0 ? map.VoiceSendBySsrc(ssrc) : nullptr) {
          // Uses the same 32767 scaling as receiver audio levels, so a level of 32767 reads as
          // 1.0.
          audio->audioLevel = static_cast<double>(send->audio_level) / 32767.0;
          audio->totalAudioEnergy = send->total_input_energy;
          audio->totalSamplesDuration = send->total_input_duration;
        }
        stats = std::move(audio);
      } else {
        auto video =
            std::make_unique<RTCVideoSourceStats>(stats_ids::MediaSourceId(false, attachment_id), timestamp_us);
        auto* video_track = static_cast<VideoTrackInterface*>(track.get());
        VideoTrackSourceInterface::Stats source_stats;
        if (VideoTrackSourceInterface* source = video_track->GetSource()) {
          // Width and height are set only when the track has a source and GetStats reports
          // success. Otherwise both stay unset.
          if (source->GetStats(&source_stats)) {
            video->width = static_cast<uint32_t>(source_stats.input_width);
            video->height = static_cast<uint32_t>(source_stats.input_height);
          }
        }
        if (const rtcmedia::VideoSendStreamInfo* send = ssrc != 0 ? map.VideoSendBySsrc(ssrc) : nullptr) {
          // The uint32_t cast drops any fractional part of the input frame rate.
          video->framesPerSecond = static_cast<uint32_t>(send->framerate_input);
        }
        stats = std::move(video);
      }
      // These fields are set through the base-class pointer once, after the branch has picked the
      // subtype, so audio and video share them.
      stats->trackIdentifier = track->id();
      stats->kind = track->kind();
      report->Add(std::move(stats));
    }
  }
}

// Both thresholds are read again on every call, so configuration changes take effect at the next
// collection. A record posts an event when its difference lies strictly between min and max in
// either sign. For example, with min 100 and max 500, differences of 200 and -200 post an event,
// while 100, 500 and 600 do not.
void RTCStatsCollector::ProduceAVSyncStats_s(int64_t timestamp_us, RTCStatsReport* report) const {
  const int32_t min = ConfiguredThreshold("av_sync_report_event_threshold_min");
  const int32_t max = ConfiguredThreshold("av_sync_report_event_threshold_max");
  for (const AVSyncPairStats& record : call_stats_.av_sync_stats) {
    // Records with peer_id 0 are skipped before anything else, so they produce neither a stats
    // object nor an event nor a log line.
    if (record.peer_id == 0) continue;
    auto stats = std::make_unique<RTCAVSyncStats>(stats_ids::AVSyncId(record.peer_id), timestamp_us);
    stats->peerId = record.peer_id;
    stats->audioSsrc = record.audio_ssrc;
    stats->videoSsrc = record.video_ssrc;
    stats->audioTimeStamp = record.audio_ntp_time_ms;
    stats->videoTimeStamp = record.video_ntp_time_ms;
    stats->avSyncDifference = record.sync_difference_ms;
    stats->avExtraAudioDelayMs = record.audio_extra_delay_ms;
    stats->avExtraVideoDelayMs = record.video_extra_delay_ms;
    const int32_t d = record.sync_difference_ms;
    if ((min < d && d < max) || (-max < d && d < -min)) {
      // The two fixed strings are passed through unchanged. Only the difference and the peer id
      // vary from record to record.
      std::vector<std::string> fields = {"110007", std::to_string(d), std::to_string(record.peer_id), "1004"};
      PostRtcEvent("rtcEvent", 0, fields);
    }
    report->Add(std::move(stats));
    // The record count printed here is the full size of av_sync_stats, including any records
    // skipped for peer_id 0.
    RTC_LOG(LS_INFO) << "[Stat] AVSync Peer:" << record.peer_id << " audioSsrc:" << record.audio_ssrc
                     << " videoSsrc:" << record.video_ssrc << " diff:" << d
                     << " records:" << call_stats_.av_sync_stats.size();
  }
}

}  // namespace vrtc
