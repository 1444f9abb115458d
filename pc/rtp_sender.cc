/*
 * Sender logic shared by audio and video: attaching tracks, changing SSRCs, the get/set parameters
 * handshake, disabling simulcast layers, and the per-stream encryptor, transformer and observers.
 * Negotiated state lives in fields on the signalling thread, and each media-channel access is a
 * blocking Invoke on the worker thread. Sending starts only when a track and a nonzero SSRC are
 * both present, through the subclass SetSend and ClearSend hooks. Until a channel and an SSRC
 * exist, parameters are read from and written to init_parameters_; after that they go to the
 * channel, with disabled layers hidden. Stop drops the channel, so later calls return early.
 */
#include "pc/rtp_sender.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "media/base/media_engine.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// Process-wide: senders of several peer connections, each on its own
// signalling thread, draw from it.
std::atomic<int> g_track_attachment_counter{0};

// fetch_add returns the old value, so the first call yields 1, the next 2, and so on; 0 stays free
// to mean "no track".
int NextTrackAttachmentId() { return g_track_attachment_counter.fetch_add(1) + 1; }

// What GetParameters reports before any send stream exists: one default encoding, RTCP mux on,
// full-size RTCP and balanced degradation.
RtpParameters DefaultInitialParameters() {
  RtpParameters parameters;
  parameters.encodings.push_back(RtpEncodingParameters());
  parameters.rtcp.mux = true;
  parameters.rtcp.reduced_size = false;
  parameters.degradation_preference = DegradationPreference::BALANCED;
  return parameters;
}

}  // namespace

// Example: two encodings with encodings[1].bitrate_priority 2.0 give true; the same value on
// encodings[0] gives false.
bool UnimplementedRtpParameterHasValue(const RtpParameters& parameters) {
  if (!parameters.mid.empty()) return true;
  for (size_t i = 0; i < parameters.encodings.size(); ++i) {
    const RtpEncodingParameters& encoding = parameters.encodings[i];
    if (!encoding.dependency_rids.empty()) return true;
    // Only the first encoding's priorities are used.
    if (i > 0 && (encoding.bitrate_priority != 1.0 || encoding.network_priority != 1.0)) return true;
  }
  return false;
}

namespace {

bool IsDisabledRid(const std::vector<std::string>& disabled_rids, const std::string& rid) {
  return std::find(disabled_rids.begin(), disabled_rids.end(), rid) != disabled_rids.end();
}

// Logs the message with the error type's name and returns the error, so callers can fail in one
// statement.
RTCError LoggedError(RTCErrorType type, const char* message) {
  RTCError error(type, message);
  RTC_LOG(LS_ERROR) << message << " (" << ToString(type) << ")";
  return error;
}

}  // namespace

RtpSenderBase::RtpSenderBase(rtc::Thread* worker_thread, const std::string& id,
                             SetStreamsObserver* set_streams_observer)
    : worker_thread_(worker_thread),
      signaling_thread_(rtc::Thread::Current()),
      id_(id),
      init_parameters_(DefaultInitialParameters()),
      set_streams_observer_(set_streams_observer) {
  // A null worker thread aborts here, since every channel call below goes through it.
  RTC_CHECK(worker_thread_ != nullptr);
}

RtpSenderBase::~RtpSenderBase() = default;

// Order matters: hooks and observers are removed from the old track before the swap, and sending
// is decided from the state before and after it.
bool RtpSenderBase::SetTrack(MediaStreamTrackInterface* track) {
  TRACE_EVENT0("vrtc", "RtpSenderBase::SetTrack");
  if (stopped_) {
    RTC_LOG(LS_ERROR) << "SetTrack can't be called on a stopped RtpSender.";
    return false;
  }
  // A null track is accepted and detaches the current one.
  if (track != nullptr && track->kind() != SenderKind()) {
    RTC_LOG(LS_ERROR) << "SetTrack with " << track->kind() << " called on RtpSender with " << SenderKind()
                      << " track.";
    return false;
  }
  if (track_ != nullptr) {
    OnTrackDetaching();
    track_->UnregisterObserver(this);
    UnregisterTrackFromStats();
  }
  // Kept until the end of the call: the channel may still read it while
  // sending is cleared.
  rtc::scoped_refptr<MediaStreamTrackInterface> old_track = track_;
  // Replacing track A with track B while an SSRC is set never clears sending: SetSend simply runs
  // again with B.
  const bool was_able_to_send = can_send_track();
  track_ = track;
  if (track_ != nullptr) {
    track_->RegisterObserver(this);
    OnTrackAttached();
  }
  if (can_send_track()) {
    SetSend();
    RegisterTrackInStats();
  } else if (was_able_to_send) {
    ClearSend();
  }
  // Every non-null SetTrack draws a fresh id, even when the same track is set again.
  attachment_id_ = track_ != nullptr ? NextTrackAttachmentId() : 0;
  return true;
}

void RtpSenderBase::SetStreams(const std::vector<std::string>& stream_ids) {
  ReplaceStreamIds(stream_ids);
  // Unlike ReplaceStreamIds, this tells the observer; Stop nulls the observer, so later calls skip
  // it.
  if (set_streams_observer_ != nullptr) set_streams_observer_->OnSenderStreamsSet();
}

void RtpSenderBase::SetSsrc(uint32_t ssrc) {
  TRACE_EVENT0("vrtc", "RtpSenderBase::SetSsrc");
  // Setting the same SSRC again does not restart sending.
  if (stopped_ || ssrc == ssrc_) return;
  // Sending on the old SSRC is cleared before the switch, so the channel never sees two streams
  // for one sender.
  if (can_send_track()) {
    ClearSend();
    UnregisterTrackFromStats();
  }
  // Example: 0 to 1234 with a track skips the clear above and starts sending below; 1234 to 0
  // clears and does not restart.
  ssrc_ = ssrc;
  if (can_send_track()) {
    SetSend();
    RegisterTrackInStats();
  }
  // The initial encodings are applied once, to the first send stream; without
  // a channel they wait for the next SSRC.
  if (!init_parameters_.encodings.empty() && media_channel_ != nullptr) {
    worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetSsrc"), [&] {
      RtpParameters current = media_channel_->GetRtpSendParameters(ssrc_);
      // Either list may be shorter than the other; only the positions both
      // hold are merged.
      const size_t merged = std::min(current.encodings.size(), init_parameters_.encodings.size());
      for (size_t i = 0; i < merged; ++i) {
        RtpEncodingParameters& initial = init_parameters_.encodings[i];
        // Each merged position keeps the channel's SSRC and rid and takes every other field from
        // the initial encoding; with three current and two initial encodings, the third stays as
        // the channel had it.
        initial.ssrc = current.encodings[i].ssrc;
        initial.rid = current.encodings[i].rid;
        current.encodings[i] = initial;
      }
      // Only the encodings and the degradation preference reach the channel; the other initial
      // fields are not applied here.
      current.degradation_preference = init_parameters_.degradation_preference;
      media_channel_->SetRtpSendParameters(ssrc_, current);
      // Clearing makes later SSRC changes skip this block and leaves init_send_encodings() empty.
      init_parameters_.encodings.clear();
    });
  }
  // A new send stream starts without them: hand them over again. The
  // observers are not kept, so they are not re-applied.
  if (frame_encryptor_ != nullptr) SetFrameEncryptor(frame_encryptor_);
  if (frame_transformer_ != nullptr) SetEncoderToPacketizerFrameTransformer(frame_transformer_);
}

RtpParameters RtpSenderBase::GetParameters() const {
  RtpParameters parameters = GetParametersInternal();
  // Each call replaces the id, so only the parameters from the latest call can be set.
  last_transaction_id_ = rtc::CreateRandomUuid();
  parameters.transaction_id = *last_transaction_id_;
  return parameters;
}

RtpParameters RtpSenderBase::GetParametersInternal() const {
  // A stopped sender reports empty parameters, with no encodings.
  if (stopped_) return RtpParameters();
  // Layers disabled before a stream existed were already erased from init_parameters_, so no
  // filtering is needed here.
  if (media_channel_ == nullptr || ssrc_ == 0) return init_parameters_;
  return worker_thread_->Invoke<RtpParameters>(RTC_FROM_HERE_WITH_FUNCTION("GetParametersInternal"), [&] {
    RtpParameters parameters = media_channel_->GetRtpSendParameters(ssrc_);
    // Disabled layers are removed from the result, so callers see only the active layout.
    parameters.encodings.erase(std::remove_if(parameters.encodings.begin(), parameters.encodings.end(),
                                              [&](const RtpEncodingParameters& encoding) {
                                                return IsDisabledRid(disabled_rids_, encoding.rid);
                                              }),
                               parameters.encodings.end());
    return parameters;
  });
}

RTCError RtpSenderBase::SetParameters(const RtpParameters& parameters) {
  TRACE_EVENT0("vrtc", "RtpSenderBase::SetParameters");
  if (stopped_) {
    return LoggedError(RTCErrorType::INVALID_STATE, "Cannot set parameters on a stopped sender.");
  }
  if (!last_transaction_id_) {
    return LoggedError(RTCErrorType::INVALID_STATE,
                       "Failed to set parameters since getParameters() has never been called on this sender");
  }
  // Example: calling GetParameters twice and setting the first result fails here, because the
  // second call replaced the id.
  if (parameters.transaction_id != *last_transaction_id_) {
    return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                       "Failed to set parameters since the transaction_id doesn't match the last value returned "
                       "from getParameters()");
  }
  RTCError result = SetParametersInternal(parameters);
  // One use per getParameters(), whatever the outcome.
  last_transaction_id_.reset();
  return result;
}

RTCError RtpSenderBase::SetParametersInternal(const RtpParameters& parameters) {
  // Checked before anything is stored or sent, so an unsupported field leaves all state untouched.
  if (UnimplementedRtpParameterHasValue(parameters)) {
    return LoggedError(RTCErrorType::UNSUPPORTED_PARAMETER,
                       "Attempted to set an unimplemented parameter of RtpParameters.");
  }
  // With no stream yet, the change is validated against the stored initial parameters and kept
  // only if valid; nothing reaches the channel.
  if (media_channel_ == nullptr || ssrc_ == 0) {
    RTCError result = rtcmedia::CheckRtpParametersInvalidModificationAndValues(init_parameters_, parameters);
    if (result.ok()) init_parameters_ = parameters;
    return result;
  }
  return worker_thread_->Invoke<RTCError>(RTC_FROM_HERE_WITH_FUNCTION("SetParametersInternal"), [&] {
    if (disabled_rids_.empty()) return media_channel_->SetRtpSendParameters(ssrc_, parameters);
    // Disabled layers are hidden from the caller: put them back in their
    // places, filling every other place with the caller's encodings in order.
    RtpParameters rebuilt = parameters;
    // Example: channel rids h, m, l with m disabled and caller encodings H2, L2 rebuild to H2, m,
    // L2. One caller encoding fails at l, and three fail the count check below.
    const RtpParameters current = media_channel_->GetRtpSendParameters(ssrc_);
    rebuilt.encodings.clear();
    size_t next = 0;
    for (const RtpEncodingParameters& encoding : current.encodings) {
      if (IsDisabledRid(disabled_rids_, encoding.rid)) {
        rebuilt.encodings.push_back(encoding);
      } else if (next < parameters.encodings.size()) {
        rebuilt.encodings.push_back(parameters.encodings[next++]);
      } else {
        return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                           "Attempted to set RtpParameters with different encoding count");
      }
    }
    // Caller encodings left over after every active place is filled mean the count did not match.
    if (next != parameters.encodings.size()) {
      return LoggedError(RTCErrorType::INVALID_MODIFICATION,
                         "Attempted to set RtpParameters with different encoding count");
    }
    return media_channel_->SetRtpSendParameters(ssrc_, rebuilt);
  });
}

RTCError RtpSenderBase::DisableLayersByRid(const std::vector<std::string>& rids) {
  if (stopped_) {
    return LoggedError(RTCErrorType::INVALID_STATE, "Cannot disable encodings on a stopped sender.");
  }
  // An empty list succeeds without changing anything, and the transaction id stays valid.
  if (rids.empty()) return RTCError::OK();
  // Validation uses the visible encodings, so naming a layer that is already disabled fails as an
  // invalid RID.
  RtpParameters parameters = GetParametersInternal();
  for (const std::string& rid : rids) {
    const bool found = std::any_of(parameters.encodings.begin(), parameters.encodings.end(),
                                   [&](const RtpEncodingParameters& encoding) { return encoding.rid == rid; });
    if (!found) {
      const std::string message = "RID: " + rid + " does not refer to a valid layer.";
      return LoggedError(RTCErrorType::INVALID_PARAMETER, message.c_str());
    }
  }
  // Before a stream exists, the layers are erased from the initial encodings outright;
  // disabled_rids_ is not updated on this path.
  if (media_channel_ == nullptr || ssrc_ == 0) {
    auto& encodings = init_parameters_.encodings;
    encodings.erase(std::remove_if(encodings.begin(), encodings.end(),
                                   [&](const RtpEncodingParameters& encoding) {
                                     return IsDisabledRid(rids, encoding.rid);
                                   }),
                    encodings.end());
    // The encoding layout changed, so parameters fetched earlier must be fetched again.
    last_transaction_id_.reset();
    return RTCError::OK();
  }
  // With a stream, the layers are kept but marked inactive. disabled_rids_ does not yet hold these
  // rids, so the rebuild in SetParametersInternal counts them as caller encodings and the counts
  // match.
  for (RtpEncodingParameters& encoding : parameters.encodings) {
    if (IsDisabledRid(rids, encoding.rid)) encoding.active = false;
  }
  RTCError result = SetParametersInternal(parameters);
  if (result.ok()) {
    // Recorded only on success, after which GetParameters hides these layers.
    disabled_rids_.insert(disabled_rids_.end(), rids.begin(), rids.end());
    last_transaction_id_.reset();
  }
  return result;
}

// Stored even when it cannot be applied yet, so SetSsrc can hand it to the next send stream.
void RtpSenderBase::SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor) {
  frame_encryptor_ = std::move(frame_encryptor);
  // A stopped sender keeps the encryptor but never passes it on.
  if (media_channel_ == nullptr || ssrc_ == 0 || stopped_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetFrameEncryptor"),
                               [&] { media_channel_->SetFrameEncryptor(ssrc_, frame_encryptor_); });
}

void RtpSenderBase::SetEncoderToPacketizerFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) {
  frame_transformer_ = std::move(transformer);
  if (media_channel_ == nullptr || ssrc_ == 0 || stopped_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetEncoderToPacketizerFrameTransformer"), [&] {
    media_channel_->SetEncoderToPacketizerFrameTransformer(ssrc_, frame_transformer_);
  });
}

void RtpSenderBase::SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> feedback) {
  // Without a send stream the observer is dropped without error; it is not stored for later.
  if (media_channel_ == nullptr || ssrc_ == 0 || stopped_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetEncoderStatsObserver"),
                               [&] { media_channel_->SetEncoderStatsObserver(feedback); });
}

void RtpSenderBase::SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> feedback) {
  if (media_channel_ == nullptr || ssrc_ == 0 || stopped_) return;
  worker_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("SetSceneChangeObserver"),
                               [&] { media_channel_->SetSceneChangeObserver(feedback); });
}

// A null observer also clears the sent flag, so a later observer is not told about an earlier
// packet.
void RtpSenderBase::SetFirstPacketSentObserver(FirstPacketSentObserver* observer) {
  first_packet_sent_observer_ = observer;
  if (observer == nullptr) {
    first_packet_sent_ = false;
  } else if (first_packet_sent_) {
    observer->OnFirstPacketSent(media_type());
  }
}

// Packets reported for any other SSRC are ignored.
void RtpSenderBase::NotifyFirstPacketSent(void* /*context*/, uint32_t ssrc) {
  if (ssrc != ssrc_) return;
  if (first_packet_sent_observer_ != nullptr) first_packet_sent_observer_->OnFirstPacketSent(media_type());
  first_packet_sent_ = true;
}

// A second Stop does nothing. ClearSend runs only if a track and a nonzero SSRC were present,
// which is the condition for sending.
void RtpSenderBase::Stop() {
  TRACE_EVENT0("vrtc", "RtpSenderBase::Stop");
  if (stopped_) return;
  if (track_ != nullptr) {
    OnTrackDetaching();
    track_->UnregisterObserver(this);
    if (ssrc_ != 0) {
      ClearSend();
      UnregisterTrackFromStats();
    }
  }
  // After this, the channel checks in the setters and parameter calls fail or return early, so the
  // worker thread is no longer reached.
  media_channel_ = nullptr;
  set_streams_observer_ = nullptr;
  stopped_ = true;
}

}  // namespace vrtc
