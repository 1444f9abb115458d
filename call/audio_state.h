// vrtc::AudioState records: what the audio state joining the mixer, the
// processing module and the device module of one voice engine is built from.
// The audio state starts and stops device recording and playout as streams
// come and go and owns the transport the device module calls.
//
//   vrtc::AudioState::Config config;
//   config.audio_mixer = mixer;
//   config.audio_processing = apm;
//   config.audio_device_module = adm;
#ifndef CALL_AUDIO_STATE_H_
#define CALL_AUDIO_STATE_H_

#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/scoped_refptr.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_transport.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioSendStream;

class AudioState : public rtc::RefCountInterface {
 public:
  struct Config {
    Config() = default;
    Config(const Config&) = default;
    Config& operator=(const Config&) = default;
    // The device module goes first, then processing, then the mixer: the
    // device may still call into processing while it stops.
    ~Config() {
      audio_device_module = nullptr;
      audio_processing = nullptr;
      audio_mixer = nullptr;
    }

    rtc::scoped_refptr<AudioMixer> audio_mixer;
    rtc::scoped_refptr<AudioProcessing> audio_processing;
    rtc::scoped_refptr<AudioDeviceModule> audio_device_module;
  };

  virtual AudioProcessing* audio_processing() = 0;
  // The transport the voice engine registers with the device module.
  virtual AudioTransport* audio_transport() = 0;
  // Capture audio passes unprocessed while disabled (a dummy device).
  virtual void set_disable_audio_processing(bool disable) = 0;
  // Device playout and recording switches; both start enabled.
  virtual void SetPlayout(bool enabled) = 0;
  virtual void SetRecording(bool enabled) = 0;
  virtual void SetStereoChannelSwapping(bool enable) = 0;
  // The streams the captured audio currently goes to.
  virtual std::vector<AudioSendStream*> GetAudioSenders() = 0;

 protected:
  ~AudioState() override = default;
};

}  // namespace vrtc

#endif  // CALL_AUDIO_STATE_H_
