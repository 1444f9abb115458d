// The peer connection's remaining entry points: statistics requests and the
// figures the collectors pull, bitrate limits, audio playout and recording,
// the event log, the RTP receive watchdog, and Close.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/rtc_event_log/rtc_event_log.h"
#include "call/call.h"
#include "media/base/media_engine.h"
#include "pc/channel.h"
#include "pc/data_channel.h"
#include "pc/channel_manager.h"
#include "pc/peer_connection.h"

#include <algorithm>
#include "pc/peer_connection_factory.h"
#include "pc/rtc_stats_collector.h"
#include "pc/rtp_transceiver.h"
#include "pc/stats_collector.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// The watchdog uses this value twice: as the delay between its checks and as the longest allowed
// gap in audio RTP. For example, a last packet at 1000 ms and a check at 7000 ms gives 7000 - 1000
// = 6000 > 5000, so a timeout is posted.
constexpr int kRtpReceiveWatchdogIntervalMs = 5000;
// Output period passed to StartLogging when the new-format field trial is enabled.
constexpr int64_t kRtcEventLogNewFormatPeriodMs = 5000;
// Zero period, passed to StartLogging when the field trial is off.
constexpr int64_t kRtcEventLogImmediateOutput = 0;

// Logs the text and wraps it, so each failed check in CheckBitrateSettings is a single return; the
// error type is always INVALID_PARAMETER.
RTCError BitrateError(const char* text) {
  RTC_LOG(LS_ERROR) << text;
  return RTCError(RTCErrorType::INVALID_PARAMETER, text);
}

// Every bound is optional, and a check runs only when both values it compares are present, so any
// subset passes as long as the present values are non-negative and ordered min <= start <= max.
// Checks run in order and the first failure is returned. For example, min 300000 with start 200000
// fails at the second check, and unset min with start 200000 and max 100000 fails at max < start.
// Zero passes every check.
RTCError CheckBitrateSettings(const BitrateSettings& bitrate) {
  if (bitrate.min_bitrate_bps && *bitrate.min_bitrate_bps < 0) return BitrateError("min_bitrate_bps <= 0");
  if (bitrate.start_bitrate_bps) {
    if (bitrate.min_bitrate_bps && *bitrate.start_bitrate_bps < *bitrate.min_bitrate_bps) {
      return BitrateError("start_bitrate_bps < min_bitrate_bps");
    }
    if (*bitrate.start_bitrate_bps < 0) return BitrateError("curent_bitrate_bps < 0");
  }
  if (bitrate.max_bitrate_bps) {
    if (bitrate.start_bitrate_bps && *bitrate.max_bitrate_bps < *bitrate.start_bitrate_bps) {
      return BitrateError("max_bitrate_bps < start_bitrate_bps");
    }
    if (bitrate.min_bitrate_bps && *bitrate.max_bitrate_bps < *bitrate.min_bitrate_bps) {
      return BitrateError("max_bitrate_bps < min_bitrate_bps");
    }
    if (*bitrate.max_bitrate_bps < 0) return BitrateError("max_bitrate_bps < 0");
  }
  return RTCError::OK();
}

}  // namespace

// Legacy stats path. It refreshes the collector synchronously so that the track check sees current
// reports, then posts the observer through the message handler, so the observer is called later
// and not inside this call. It returns false for a null observer or for a track id with no report.
// The output level parameter is unnamed and has no effect.
bool PeerConnection::GetStats(StatsObserver* observer, MediaStreamTrackInterface* track, StatsOutputLevel) {
  TRACE_EVENT0("vrtc", "PeerConnection::GetStats");
  if (!observer) {
    RTC_LOG(LS_ERROR) << "GetStats - observer is NULL.";
    return false;
  }
  stats_->Refresh();
  if (track && !stats_->HasTrackReport(track->id())) {
    RTC_LOG(LS_WARNING) << "GetStats is called with an invalid track: " << track->id();
    return false;
  }
  message_handler_->PostGetStats(observer, track);
  return true;
}

// The raw callback is wrapped in a scoped_refptr, so the collector holds its own reference until
// it delivers.
void PeerConnection::GetStats(RTCStatsCollectorCallback* callback) {
  TRACE_EVENT0("vrtc", "PeerConnection::GetStats");
  stats_collector_->RequestReport(rtc::scoped_refptr<RTCStatsCollectorCallback>(callback));
}

// Maps the public sender proxy to its internal sender by pointer identity, searching every
// transceiver. The inner break ends the scan of one transceiver, and the outer check stops the
// scan at the first match. A null selector skips the search and passes a null sender.
void PeerConnection::GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                              rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  TRACE_EVENT0("vrtc", "PeerConnection::GetStats");
  rtc::scoped_refptr<RtpSenderInternal> internal_sender;
  if (selector) {
    for (const auto& transceiver : transceivers_) {
      for (const auto& sender : transceiver->wrapped_object()->senders()) {
        if (sender.get() == selector.get()) {
          internal_sender = sender->wrapped_object();
          break;
        }
      }
      if (internal_sender) break;
    }
  }
  // A selector this connection does not know yields an empty report.
  stats_collector_->RequestReport(internal_sender, callback);
}

// Same lookup as the sender overload, but over receivers. A null or unmatched selector passes a
// null internal receiver to the collector.
void PeerConnection::GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector,
                              rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  TRACE_EVENT0("vrtc", "PeerConnection::GetStats");
  rtc::scoped_refptr<RtpReceiverInternal> internal_receiver;
  if (selector) {
    for (const auto& transceiver : transceivers_) {
      for (const auto& receiver : transceiver->wrapped_object()->receivers()) {
        if (receiver.get() == selector.get()) {
          internal_receiver = receiver->wrapped_object();
          break;
        }
      }
      if (internal_receiver) break;
    }
  }
  stats_collector_->RequestReport(internal_receiver, callback);
}

// The null check covers a connection with no collector; in that case there is nothing to drop.
void PeerConnection::ClearStatsCache() {
  if (stats_collector_) stats_collector_->DropCachedReport();
}

// Builds a map from content name to transport name out of three sources, written in order:
// transceiver channels, the RTP data channel, then the SCTP mid. A later source overwrites an
// earlier one under the same key. The SCTP entry is added only when both its mid and a data
// transport name are present.
std::map<std::string, std::string> PeerConnection::TransportNamesPerMid() const {
  std::map<std::string, std::string> names;
  for (const auto& transceiver : transceivers_) {
    if (rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel()) {
      names[channel->GetContentName()] = channel->GetTransportName();
    }
  }
  if (rtcmedia::RtpDataChannel* rtp_data = rtp_data_channel()) {
    names[rtp_data->GetContentName()] = rtp_data->GetTransportName();
  }
  absl::optional<std::string> sctp_mid = sctp_content_mid();
  if (sctp_mid) {
    if (absl::optional<std::string> name = data_transport_name()) names[*sctp_mid] = *name;
  }
  return names;
}

// Called off the network thread, the method reruns itself there through a blocking Invoke, so the
// body always runs on the network thread. Capturing transport_names by reference is sound because
// Invoke returns only after the lambda finishes. Names the controller has no stats for are logged
// and left out, and an absent controller (reset by Close) yields an empty map.
std::map<std::string, rtcmedia::TransportStats> PeerConnection::GetTransportStatsByNames(
    const std::set<std::string>& transport_names) {
  if (!network_thread()->IsCurrent()) {
    return network_thread()->Invoke<std::map<std::string, rtcmedia::TransportStats>>(
        rtc::Location("GetTransportStatsByNames", "../../pc/peer_connection.cc:6393"),
        [this, &transport_names] { return GetTransportStatsByNames(transport_names); });
  }
  std::map<std::string, rtcmedia::TransportStats> stats_by_name;
  if (!transport_controller_) return stats_by_name;
  for (const std::string& name : transport_names) {
    rtcmedia::TransportStats stats;
    if (transport_controller_->GetStats(name, &stats)) {
      stats_by_name[name] = std::move(stats);
    } else {
      RTC_LOG(LS_ERROR) << "Failed to get transport stats for transport_name=" << name;
    }
  }
  return stats_by_name;
}

// Only the raw allocator pointer is captured, and it is read on the calling thread. A null
// allocator yields an empty vector.
std::vector<rtcmedia::CandidateStats> PeerConnection::GetPooledCandidateStats() const {
  rtcmedia::PortAllocator* allocator = port_allocator_.get();
  return network_thread()->Invoke<std::vector<rtcmedia::CandidateStats>>(
      rtc::Location("GetPooledCandidateStats", "../../pc/peer_connection.cc:6358"), [allocator] {
        std::vector<rtcmedia::CandidateStats> stats;
        if (allocator) allocator->GetCandidateStatsFromPooledSessions(&stats);
        return stats;
      });
}

// Same pattern as GetTransportStatsByNames: a blocking hop so that call_ is only read on the
// worker thread.
Call::Stats PeerConnection::GetCallStats(bool with_round_trip_fields) {
  if (!worker_thread()->IsCurrent()) {
    return worker_thread()->Invoke<Call::Stats>(rtc::Location("GetCallStats", "../../pc/peer_connection.cc:6913"),
                                                [this, with_round_trip_fields] {
                                                  return GetCallStats(with_round_trip_fields);
                                                });
  }
  if (!call_) return Call::Stats();  // no call, or Close took it: all zero
  return call_->GetStats(with_round_trip_fields);
}

// Validation runs before the state checks, so invalid values get INVALID_PARAMETER even on a
// closed connection. The settings are captured by value for the hop to the worker thread.
RTCError PeerConnection::SetBitrate(const BitrateSettings& bitrate) {
  if (!worker_thread()->IsCurrent()) {
    return worker_thread()->Invoke<RTCError>(rtc::Location("SetBitrate", "../../pc/peer_connection.cc:3950"),
                                             [this, bitrate] { return SetBitrate(bitrate); });
  }
  RTCError error = CheckBitrateSettings(bitrate);
  if (!error.ok()) return error;
  // Close drops the call: valid settings would otherwise vanish unheard.
  if (IsClosed()) {
    RTC_LOG(LS_ERROR) << "SetBitrate: PeerConnection is closed.";
    return RTCError(RTCErrorType::INVALID_STATE, "SetBitrate: PeerConnection is closed.");
  }
  // A connection made without a call (a factory without one) has nowhere
  // to keep the settings: answering OK would report them applied.
  if (!call_) {
    RTC_LOG(LS_ERROR) << "SetBitrate: PeerConnection has no call.";
    return RTCError(RTCErrorType::INVALID_STATE, "SetBitrate: PeerConnection has no call.");
  }
  call_->SetClientBitratePreferences(bitrate);
  return RTCError::OK();
}

// Invoke blocks the caller until the change is applied. A missing engine, voice engine or audio
// state makes this a silent no-op.
void PeerConnection::SetAudioPlayout(bool playout) {
  if (!worker_thread()->IsCurrent()) {
    worker_thread()->Invoke<void>(rtc::Location("SetAudioPlayout", "../../pc/peer_connection.cc:3992"),
                                  [this, playout] { SetAudioPlayout(playout); });
    return;
  }
  rtcmedia::MediaEngineInterface* engine = factory_->channel_manager()->media_engine();
  if (!engine || !engine->voice()) return;
  if (rtc::scoped_refptr<AudioState> state = engine->voice()->GetAudioState()) state->SetPlayout(playout);
}

// Mirror of SetAudioPlayout for the recording flag, with the same silent no-op when any link is
// missing.
void PeerConnection::SetAudioRecording(bool recording) {
  if (!worker_thread()->IsCurrent()) {
    worker_thread()->Invoke<void>(rtc::Location("SetAudioRecording", "../../pc/peer_connection.cc:4004"),
                                  [this, recording] { SetAudioRecording(recording); });
    return;
  }
  rtcmedia::MediaEngineInterface* engine = factory_->channel_manager()->media_engine();
  if (!engine || !engine->voice()) return;
  if (rtc::scoped_refptr<AudioState> state = engine->voice()->GetAudioState()) state->SetRecording(recording);
}

// output is captured by reference and moved only inside the lambda; this works because Invoke
// blocks until the lambda returns. The method returns false once Close has reset event_log_.
bool PeerConnection::StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output, int64_t output_period_ms) {
  return worker_thread()->Invoke<bool>(
      rtc::Location("StartRtcEventLog", "../../pc/peer_connection.cc:4046"), [this, &output, output_period_ms] {
        if (!event_log_) return false;  // the output goes with the unique_ptr
        return event_log_->StartLogging(std::move(output), output_period_ms);
      });
}

// Chooses the period from the field trial: 5000 ms when it is enabled, 0 otherwise.
bool PeerConnection::StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output) {
  const int64_t period_ms =
      IsFieldTrialEnabled("VRTC-RtcEventLogNewFormat") ? kRtcEventLogNewFormatPeriodMs : kRtcEventLogImmediateOutput;
  return StartRtcEventLog(std::move(output), period_ms);
}

// Blocks until logging stops on the worker thread. It does nothing after Close has reset the log.
void PeerConnection::StopRtcEventLog() {
  worker_thread()->Invoke<void>(rtc::Location("StopRtcEventLog", "../../pc/peer_connection.cc:4063"), [this] {
    if (event_log_) event_log_->StopLogging();
  });
}

// The count is dropped without notice when there is no call, for example after Close.
void PeerConnection::NotifyRoomUserChange(uint64_t user_count) {
  worker_thread()->Invoke<void>(rtc::Location("NotifyRoomUserChange", "../../pc/peer_connection.cc:4068"),
                                [this, user_count] {
                                  if (call_) call_->SetUserCount(user_count);
                                });
}

// The flag keeps a single chain of watchdog messages alive, so repeated calls do nothing. The
// first check fires one interval after this call.
void PeerConnection::StartRtpReceiveChecker() {
  RTC_LOG(LS_VERBOSE) << "StartRtpReciveChecker requested";
  if (rtp_receive_checker_started_) return;
  RTC_LOG(LS_VERBOSE) << "StartRtpReciveChecker started";
  signaling_thread()->PostDelayed(rtc::Location("StartRtpReciveChecker", "../../pc/peer_connection.cc:6833"),
                                  kRtpReceiveWatchdogIntervalMs, message_handler_.get(), MSG_RTP_WATCHDOG_CHECK);
  rtp_receive_checker_started_ = true;
}

// The time is read before the lock is taken, so the lock is held only for the store. The mutex
// pairs this writer with the read in OnRtpWatchdogCheck.
void PeerConnection::OnAudioRtpPacketReceived() {
  const int64_t now_ms = rtc::MonotonicMillis();
  std::lock_guard<std::mutex> lock(rtp_receive_mutex_);
  last_audio_rtp_receive_ms_ = now_ms;
}

// Copies the last receive time under the lock and compares it outside the lock. A timeout is
// posted as a message rather than sent to the observer directly. The check then reschedules itself
// unless the connection is closed, which is what ends the chain after Close.
void PeerConnection::OnRtpWatchdogCheck() {
  RTC_LOG(LS_VERBOSE) << "RTP receive watchdog check";
  const int64_t now_ms = rtc::MonotonicMillis();
  int64_t last_ms;
  {
    std::lock_guard<std::mutex> lock(rtp_receive_mutex_);
    last_ms = last_audio_rtp_receive_ms_;
  }
  if (now_ms - last_ms > kRtpReceiveWatchdogIntervalMs) {
    RTC_LOG(LS_VERBOSE) << "No audio RTP since " << last_ms << " ms, now " << now_ms << " ms";
    signaling_thread()->Post(rtc::Location("OnMessage", "../../pc/peer_connection.cc:4225"), message_handler_.get(),
                             MSG_RTP_RECEIVE_TIMEOUT);
  }
  if (!IsClosed()) {
    signaling_thread()->PostDelayed(rtc::Location("OnMessage", "../../pc/peer_connection.cc:4229"),
                                    kRtpReceiveWatchdogIntervalMs, message_handler_.get(), MSG_RTP_WATCHDOG_CHECK);
  }
}

// Checked again at delivery because Close may run between the post and this handler, and Close
// clears observer_.
void PeerConnection::OnRtpReceiveTimeout() {
  if (!IsClosed()) Observer()->OnRtpReceiveTimeOut();
}

// Posting under the same mutex that StopMediaNetworkNotices takes means no notice is posted once
// that call has returned.
void PeerConnection::OnMediaNetworkAvailable(bool available) {
  std::lock_guard<std::mutex> lock(media_network_mutex_);
  if (!media_network_notices_) return;
  message_handler_->Post(available ? MSG_MEDIA_NETWORK_AVAILABLE : MSG_MEDIA_NETWORK_UNAVAILABLE);
}

// Called by Close; from then on OnMediaNetworkAvailable posts nothing.
void PeerConnection::StopMediaNetworkNotices() {
  std::lock_guard<std::mutex> lock(media_network_mutex_);
  media_network_notices_ = false;
}

void PeerConnection::Close() {
  TRACE_EVENT0("vrtc", "PeerConnection::Close");
  // Taken while channels still exist, since DestroyAllChannels runs further down.
  stats_->Refresh();
  // From here IsClosed holds. That ends watchdog rescheduling, makes SetBitrate fail, and stops
  // OnRtpReceiveTimeout from calling the observer.
  ChangeSignalingState(kClosed);
  NoteUsageEvent(0x400);
  // Each transceiver is stopped before DestroyAllChannels removes its channel.
  for (const auto& transceiver : transceivers_) transceiver->Stop();
  // Any pending report is completed before the transports and the call it reads from are released.
  if (stats_collector_) stats_collector_->CompletePendingRequest();
  DestroyAllChannels();
  offer_answer_factory_.reset();
  transport_controller_.reset();
  rtcmedia::PortAllocator* allocator = port_allocator_.get();
  // Only the raw allocator pointer crosses to the network thread; a null allocator is skipped.
  network_thread()->Invoke<void>(rtc::Location("Close", "../../pc/peer_connection.cc:4164"), [allocator] {
    if (allocator) allocator->DiscardCandidatePool();
  });
  worker_thread()->Invoke<void>(rtc::Location("Close", "../../pc/peer_connection.cc:4167"), [this] {
    // The call writes to the event log, so it goes first.
    if (call_) call_->SetMediaNetworkObserver(nullptr);
    call_.reset();
    event_log_.reset();
  });
  // Comes after the call is gone, so no later network notice reaches the message handler.
  StopMediaNetworkNotices();
  ReportUsagePattern();
  // Cleared last, because ReportUsagePattern just above may still report to the observer.
  observer_ = nullptr;
}

}  // namespace vrtc
