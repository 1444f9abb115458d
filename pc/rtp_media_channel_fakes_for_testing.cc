/*
 * Test doubles for media channels, built so that tests can see every media call.
 * CallSiteRecordingThread keeps a stack of the function names of the blocking Sends it is running.
 * When MediaChannelCallLog::Add runs on such a thread, it tags each record with the innermost of
 * those names. Each override in the voice and video channels appends a record to its channel's
 * log, and send parameters go through a SendParametersStore that can be told to refuse. The video
 * channel also keeps, per SSRC, a sink and an encoded-frame callback under its own mutex, so tests
 * can read them back or deliver frames.
 */
#include "pc/rtp_media_channel_fakes_for_testing.h"

#include <utility>

#include "api/rtp_receiver_interface.h"
#include "media/base/video_options.h"
#include "rtc_base/null_socket_server.h"

namespace rtcmedia {

// The constructor is private, so the object is built with plain new rather than std::make_unique.
std::unique_ptr<CallSiteRecordingThread> CallSiteRecordingThread::Create() {
  return std::unique_ptr<CallSiteRecordingThread>(new CallSiteRecordingThread());
}

// A NullSocketServer gives a thread that only processes messages and has no socket I/O.
CallSiteRecordingThread::CallSiteRecordingThread()
    : rtc::Thread(std::unique_ptr<rtc::SocketServer>(new rtc::NullSocketServer())) {}

// Stopping here ends the thread while call_sites_ and mutex_ still exist; the base destructor
// would run only after they were destroyed.
CallSiteRecordingThread::~CallSiteRecordingThread() { Stop(); }

void CallSiteRecordingThread::Send(const rtc::Location& posted_from, rtc::MessageHandler* handler, uint32_t id,
                                   rtc::MessageData* data) {
  {
    // The name is pushed before Send, so code running on this thread during the call sees it as
    // current. The lock is released first: Send blocks until the handler finishes, and the handler
    // reaches current_call_site, which takes this same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    call_sites_.push_back(posted_from.function_name());
  }
  rtc::Thread::Send(posted_from, handler, id, data);
  std::lock_guard<std::mutex> lock(mutex_);
  // Concurrent senders may finish in any order: drop this call's own entry.
  for (auto it = call_sites_.rbegin(); it != call_sites_.rend(); ++it) {
    if (*it == posted_from.function_name()) {
      call_sites_.erase(std::next(it).base());
      break;
    }
  }
}

std::string CallSiteRecordingThread::current_call_site() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty stack means no Send is in progress, which gives "".
  return call_sites_.empty() ? std::string() : call_sites_.back();
}

void MediaChannelCallLog::Add(const std::string& name, uint32_t ssrc, int64_t value, bool with_source) {
  MediaChannelCall call;
  call.name = name;
  call.ssrc = ssrc;
  // Current() can be null on a thread not wrapped by rtc::Thread; dynamic_cast of a null pointer
  // yields null, so the call site simply stays empty.
  call.thread = rtc::Thread::Current();
  if (auto* recording = dynamic_cast<CallSiteRecordingThread*>(call.thread)) {
    // This reads under the thread's own mutex before this log's mutex is taken, so the two locks
    // never nest.
    call.call_site = recording->current_call_site();
  }
  call.value = value;
  call.with_source = with_source;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

// This returns a copy, so callers can iterate while other threads keep adding.
std::vector<MediaChannelCall> MediaChannelCallLog::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Exact name match, keeping the calls in the order they were made.
std::vector<MediaChannelCall> MediaChannelCallLog::Named(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<MediaChannelCall> named;
  for (const MediaChannelCall& call : calls_) {
    if (call.name == name) named.push_back(call);
  }
  return named;
}

void MediaChannelCallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

vrtc::RtpParameters SendParametersStore::Get(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = parameters_.find(ssrc);
  // Get never inserts anything, so an SSRC that was never Set gets a fresh default on every call.
  if (it != parameters_.end()) return it->second;
  vrtc::RtpParameters parameters;
  parameters.encodings.emplace_back();
  parameters.encodings[0].ssrc = ssrc;
  return parameters;
}

void SendParametersStore::Set(uint32_t ssrc, const vrtc::RtpParameters& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  parameters_[ssrc] = parameters;
}

// Voice.

vrtc::RtpParameters CallLoggingVoiceMediaChannel::GetRtpSendParameters(uint32_t ssrc) const {
  // This is a const override, yet logging changes calls_, which is not mutable.
  const_cast<MediaChannelCallLog&>(calls_).Add("GetRtpSendParameters", ssrc);
  return send_parameters_.Get(ssrc);
}

vrtc::RTCError CallLoggingVoiceMediaChannel::SetRtpSendParameters(uint32_t ssrc,
                                                                const vrtc::RtpParameters& parameters) {
  // The value is the number of encodings, so 3 encodings log 3. The call is logged before the
  // failure check, so refused calls still appear.
  calls_.Add("SetRtpSendParameters", ssrc, static_cast<int64_t>(parameters.encodings.size()));
  // A refusal leaves the stored parameters unchanged; a later Get returns the earlier ones.
  if (send_parameters_.fail()) return vrtc::RTCError(vrtc::RTCErrorType::INVALID_PARAMETER, "refused");
  send_parameters_.Set(ssrc, parameters);
  return vrtc::RTCError::OK();
}

void CallLoggingVoiceMediaChannel::SetFrameEncryptor(uint32_t ssrc,
                                                   rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) {
  // with_source records whether an encryptor was passed; null means it was removed.
  calls_.Add("SetFrameEncryptor", ssrc, 0, encryptor != nullptr);
}

void CallLoggingVoiceMediaChannel::SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) {
  // Channel-wide calls are logged with SSRC 0.
  calls_.Add("SetEncoderStatsObserver", 0, 0, observer != nullptr);
}

void CallLoggingVoiceMediaChannel::SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) {
  calls_.Add("SetSceneChangeObserver", 0, 0, observer != nullptr);
}

void CallLoggingVoiceMediaChannel::SetEncoderToPacketizerFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) {
  calls_.Add("SetEncoderToPacketizerFrameTransformer", ssrc, 0, transformer != nullptr);
}

bool CallLoggingVoiceMediaChannel::SetAudioSend(uint32_t ssrc, bool enable, const AudioOptions*, AudioSource* source) {
  // value is 1 for enable and 0 for disable. The call is logged even when the result is forced to
  // false.
  calls_.Add("SetAudioSend", ssrc, enable ? 1 : 0, source != nullptr);
  // On a forced failure audio_source_ is not updated, so the previous source stays reported.
  if (!set_audio_send_result_) return false;
  // A null source is stored too, so detaching clears audio_source().
  audio_source_ = source;
  return true;
}

bool CallLoggingVoiceMediaChannel::CanInsertDtmf() {
  calls_.Add("CanInsertDtmf", 0);
  return can_insert_dtmf_;
}

bool CallLoggingVoiceMediaChannel::InsertDtmf(uint32_t ssrc, int event, int duration_ms) {
  // The event and duration are packed into one value. For example, event 5 and 100 ms give 500100;
  // this decodes uniquely while the duration stays below 100000.
  calls_.Add("InsertDtmf", ssrc, event * 100000 + duration_ms);
  return insert_dtmf_result_;
}

vrtc::VEXOAudioLevel CallLoggingVoiceMediaChannel::GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) {
  // The same fixed level is returned for any SSRC and direction; only is_send is logged, as 1 or
  // 0.
  calls_.Add("GetAudioLevelBySSrc", ssrc, is_send ? 1 : 0);
  vrtc::VEXOAudioLevel level;
  level.peer_id = 7;
  level.volume = -20;
  return level;
}

// Video.

rtc::VideoSinkInterface<vrtc::VideoFrame>* CallLoggingVideoMediaChannel::sink(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_.find(ssrc);
  // Null both for an SSRC never set and for one whose last SetSink passed null.
  return it == sinks_.end() ? nullptr : it->second;
}

bool CallLoggingVideoMediaChannel::DeliverEncodedFrame(uint32_t ssrc, const vrtc::RecordableEncodedFrame& frame) {
  // The callback is copied under the lock and called outside it, so it can call back into this
  // channel (for example, to clear itself) without deadlocking on mutex_.
  EncodedFrameCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = encoded_callbacks_.find(ssrc);
    if (it == encoded_callbacks_.end()) return false;
    callback = it->second;
  }
  callback(frame);
  return true;
}

bool CallLoggingVideoMediaChannel::has_encoded_frame_callback(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encoded_callbacks_.count(ssrc) != 0;
}

vrtc::RtpParameters CallLoggingVideoMediaChannel::GetRtpSendParameters(uint32_t ssrc) const {
  const_cast<MediaChannelCallLog&>(calls_).Add("GetRtpSendParameters", ssrc);
  return send_parameters_.Get(ssrc);
}

vrtc::RTCError CallLoggingVideoMediaChannel::SetRtpSendParameters(uint32_t ssrc,
                                                                const vrtc::RtpParameters& parameters) {
  calls_.Add("SetRtpSendParameters", ssrc, static_cast<int64_t>(parameters.encodings.size()));
  if (send_parameters_.fail()) return vrtc::RTCError(vrtc::RTCErrorType::INVALID_PARAMETER, "refused");
  send_parameters_.Set(ssrc, parameters);
  return vrtc::RTCError::OK();
}

void CallLoggingVideoMediaChannel::SetFrameEncryptor(uint32_t ssrc,
                                                   rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) {
  calls_.Add("SetFrameEncryptor", ssrc, 0, encryptor != nullptr);
}

void CallLoggingVideoMediaChannel::SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) {
  calls_.Add("SetEncoderStatsObserver", 0, 0, observer != nullptr);
}

void CallLoggingVideoMediaChannel::SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) {
  calls_.Add("SetSceneChangeObserver", 0, 0, observer != nullptr);
}

void CallLoggingVideoMediaChannel::SetEncoderToPacketizerFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) {
  calls_.Add("SetEncoderToPacketizerFrameTransformer", ssrc, 0, transformer != nullptr);
}

void CallLoggingVideoMediaChannel::SetDepacketizerToDecoderFrameTransformer(
    uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) {
  calls_.Add("SetDepacketizerToDecoderFrameTransformer", ssrc, 0, transformer != nullptr);
}

void CallLoggingVideoMediaChannel::SetFrameDecryptor(uint32_t ssrc,
                                                   rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) {
  calls_.Add("SetFrameDecryptor", ssrc, 0, decryptor != nullptr);
}

void CallLoggingVideoMediaChannel::SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) {
  calls_.Add("SetFrameDecodedObserver", 0, 0, observer != nullptr);
}

vrtc::VideoPauseStatusObserver* CallLoggingVideoMediaChannel::SetVideoSend(
    uint32_t ssrc, const VideoOptions* options, rtc::VideoSourceInterface<vrtc::VideoFrame>* source) {
  // value is 1 when options were passed and 0 otherwise.
  calls_.Add("SetVideoSend", ssrc, options != nullptr ? 1 : 0, source != nullptr);
  // A call without options leaves the last screencast flag as it was; last_is_screencast_set()
  // stays false until the first call with options.
  if (options != nullptr) last_is_screencast_ = options->is_screencast;
  // The pause observer is returned only while a source is attached, and is null if none was
  // configured.
  return source != nullptr ? pause_observer_ : nullptr;
}

bool CallLoggingVideoMediaChannel::SetSink(uint32_t ssrc, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) {
  calls_.Add("SetSink", ssrc, 0, sink != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  // A null sink still gets an entry, so sink() returns null for that SSRC.
  sinks_[ssrc] = sink;
  return true;
}

void CallLoggingVideoMediaChannel::RequestKeyFrame(uint32_t ssrc) { calls_.Add("RequestKeyFrame", ssrc); }

void CallLoggingVideoMediaChannel::ConsumerPauseOrResume(uint32_t ssrc, bool pause) {
  calls_.Add("ConsumerPauseOrResume", ssrc, pause ? 1 : 0);
}

void CallLoggingVideoMediaChannel::SetConsumerIsScreen(uint32_t ssrc, bool is_screen) {
  calls_.Add("SetConsumerIsScreen", ssrc, is_screen ? 1 : 0);
}

// The layer index is logged as the value.
void CallLoggingVideoMediaChannel::ChangeLayer(uint32_t ssrc, int layer) { calls_.Add("ChangeLayer", ssrc, layer); }

void CallLoggingVideoMediaChannel::SetRecordableEncodedFrameCallback(uint32_t ssrc, EncodedFrameCallback callback) {
  calls_.Add("SetRecordableEncodedFrameCallback", ssrc);
  std::lock_guard<std::mutex> lock(mutex_);
  // This replaces any callback already installed for the SSRC.
  encoded_callbacks_[ssrc] = std::move(callback);
}

void CallLoggingVideoMediaChannel::ClearRecordableEncodedFrameCallback(uint32_t ssrc) {
  calls_.Add("ClearRecordableEncodedFrameCallback", ssrc);
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an SSRC without a callback does nothing, but the call is still logged.
  encoded_callbacks_.erase(ssrc);
}

void CallLoggingVideoMediaChannel::GenerateKeyFrame(uint32_t ssrc) { calls_.Add("GenerateKeyFrame", ssrc); }

vrtc::RtpVideoSenderInterface* CallLoggingVideoMediaChannel::GetRtpVideoSender(uint32_t ssrc) {
  // No RTP video sender is ever returned.
  calls_.Add("GetRtpVideoSender", ssrc);
  return nullptr;
}

bool CallLoggingVideoMediaChannel::SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) {
  // The delay is logged as the value, and the call always succeeds.
  calls_.Add("SetBaseMinimumPlayoutDelayMs", ssrc, delay_ms);
  return true;
}

}  // namespace rtcmedia
