// Media channels for the sender, receiver and transceiver tests that record
// every call the media objects make: its name, the SSRC, the thread it ran on
// and the call-site name of the cross-thread call that carried it.
//
//   auto worker = rtcmedia::CallSiteRecordingThread::Create();
//   worker->Start();
//   rtcmedia::CallLoggingVoiceMediaChannel voice;
//   ... sender->SetSsrc(1) through the worker ...
//   EXPECT_EQ(voice.calls().Named("SetAudioSend")[0].call_site, "SetSend");
//
// Send parameters are kept per SSRC; a send stream starts with one encoding.
#ifndef PC_RTP_MEDIA_CHANNEL_FAKES_FOR_TESTING_H_
#define PC_RTP_MEDIA_CHANNEL_FAKES_FOR_TESTING_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/channel_fakes_for_testing.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

// A worker thread that remembers the call-site name of the blocking call it
// is running, so the fakes can tell which hop carried a call.
class CallSiteRecordingThread : public rtc::Thread {
 public:
  static std::unique_ptr<CallSiteRecordingThread> Create();
  ~CallSiteRecordingThread() override;

  void Send(const rtc::Location& posted_from, rtc::MessageHandler* handler, uint32_t id = 0,
            rtc::MessageData* data = nullptr) override;
  // The function name of the innermost Send running now; "" outside one.
  std::string current_call_site() const;

 private:
  CallSiteRecordingThread();
  mutable std::mutex mutex_;
  std::vector<std::string> call_sites_;
};

struct MediaChannelCall {
  std::string name;
  uint32_t ssrc = 0;
  rtc::Thread* thread = nullptr;
  std::string call_site;
  // Call-specific: enable flag, pause flag, layer, event code, duration...
  int64_t value = 0;
  bool with_source = false;
};

class MediaChannelCallLog {
 public:
  void Add(const std::string& name, uint32_t ssrc, int64_t value = 0, bool with_source = false);
  std::vector<MediaChannelCall> All() const;
  std::vector<MediaChannelCall> Named(const std::string& name) const;
  size_t Count(const std::string& name) const { return Named(name).size(); }
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<MediaChannelCall> calls_;
};

// Send parameters per SSRC, shared by both fakes.
class SendParametersStore {
 public:
  // The stream's parameters; a stream never set has one default encoding
  // carrying its SSRC.
  vrtc::RtpParameters Get(uint32_t ssrc) const;
  void Set(uint32_t ssrc, const vrtc::RtpParameters& parameters);
  void set_fail(bool fail) { fail_ = fail; }
  bool fail() const { return fail_; }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, vrtc::RtpParameters> parameters_;
  bool fail_ = false;
};

class CallLoggingVoiceMediaChannel : public FakeVoiceMediaChannel {
 public:
  const MediaChannelCallLog& calls() const { return calls_; }
  MediaChannelCallLog& calls() { return calls_; }
  SendParametersStore& send_parameters() { return send_parameters_; }
  void set_can_insert_dtmf(bool can) { can_insert_dtmf_ = can; }
  void set_insert_dtmf_result(bool result) { insert_dtmf_result_ = result; }
  void set_set_audio_send_result(bool result) { set_audio_send_result_ = result; }
  // The source the last SetAudioSend attached (null once detached).
  AudioSource* audio_source() const { return audio_source_; }

  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) override;
  void SetFrameEncryptor(uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) override;
  void SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) override;
  void SetEncoderToPacketizerFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override;
  bool SetAudioSend(uint32_t ssrc, bool enable, const AudioOptions* options, AudioSource* source) override;
  bool CanInsertDtmf() override;
  bool InsertDtmf(uint32_t ssrc, int event, int duration_ms) override;
  vrtc::VEXOAudioLevel GetAudioLevelBySSrc(uint32_t ssrc, bool is_send) override;

 private:
  MediaChannelCallLog calls_;
  SendParametersStore send_parameters_;
  bool can_insert_dtmf_ = true;
  bool insert_dtmf_result_ = true;
  bool set_audio_send_result_ = true;
  AudioSource* audio_source_ = nullptr;
};

class CallLoggingVideoMediaChannel : public FakeVideoMediaChannel {
 public:
  using EncodedFrameCallback = std::function<void(const vrtc::RecordableEncodedFrame&)>;

  const MediaChannelCallLog& calls() const { return calls_; }
  MediaChannelCallLog& calls() { return calls_; }
  SendParametersStore& send_parameters() { return send_parameters_; }
  void set_pause_status_observer(vrtc::VideoPauseStatusObserver* observer) { pause_observer_ = observer; }
  // The sink the last SetSink installed for `ssrc`, or null.
  rtc::VideoSinkInterface<vrtc::VideoFrame>* sink(uint32_t ssrc) const;
  // Calls the encoded-frame callback installed for `ssrc`; false without one.
  bool DeliverEncodedFrame(uint32_t ssrc, const vrtc::RecordableEncodedFrame& frame);
  bool has_encoded_frame_callback(uint32_t ssrc) const;

  vrtc::RtpParameters GetRtpSendParameters(uint32_t ssrc) const override;
  vrtc::RTCError SetRtpSendParameters(uint32_t ssrc, const vrtc::RtpParameters& parameters) override;
  void SetFrameEncryptor(uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) override;
  void SetEncoderStatsObserver(rtc::scoped_refptr<vrtc::EncoderStatsFeedback> observer) override;
  void SetSceneChangeObserver(rtc::scoped_refptr<vrtc::SceneChangeFeedback> observer) override;
  void SetEncoderToPacketizerFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override;
  void SetDepacketizerToDecoderFrameTransformer(
      uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameTransformerInterface> transformer) override;
  void SetFrameDecryptor(uint32_t ssrc, rtc::scoped_refptr<vrtc::FrameDecryptorInterface> decryptor) override;
  void SetFrameDecodedObserver(rtc::scoped_refptr<vrtc::DecoderStatsFeedback> observer) override;
  vrtc::VideoPauseStatusObserver* SetVideoSend(uint32_t ssrc, const VideoOptions* options,
                                               rtc::VideoSourceInterface<vrtc::VideoFrame>* source) override;
  bool SetSink(uint32_t ssrc, rtc::VideoSinkInterface<vrtc::VideoFrame>* sink) override;
  void RequestKeyFrame(uint32_t ssrc) override;
  void ConsumerPauseOrResume(uint32_t ssrc, bool pause) override;
  void SetConsumerIsScreen(uint32_t ssrc, bool is_screen) override;
  void ChangeLayer(uint32_t ssrc, int layer) override;
  void SetRecordableEncodedFrameCallback(uint32_t ssrc, EncodedFrameCallback callback) override;
  void ClearRecordableEncodedFrameCallback(uint32_t ssrc) override;
  void GenerateKeyFrame(uint32_t ssrc) override;
  vrtc::RtpVideoSenderInterface* GetRtpVideoSender(uint32_t ssrc) override;
  bool SetBaseMinimumPlayoutDelayMs(uint32_t ssrc, int delay_ms) override;

  // The options of the last SetVideoSend that carried some.
  bool last_is_screencast_set() const { return last_is_screencast_.has_value(); }
  bool last_is_screencast() const { return last_is_screencast_.value_or(false); }

 private:
  MediaChannelCallLog calls_;
  SendParametersStore send_parameters_;
  vrtc::VideoPauseStatusObserver* pause_observer_ = nullptr;
  mutable std::mutex mutex_;
  std::map<uint32_t, rtc::VideoSinkInterface<vrtc::VideoFrame>*> sinks_;
  std::map<uint32_t, EncodedFrameCallback> encoded_callbacks_;
  absl::optional<bool> last_is_screencast_;
};

}  // namespace rtcmedia

#endif  // PC_RTP_MEDIA_CHANNEL_FAKES_FOR_TESTING_H_
