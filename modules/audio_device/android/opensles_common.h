// Helpers shared by the OpenSL ES player and recorder: result names for log
// lines, the PCM format of a device direction, and an owning handle for
// OpenSL ES objects.
//
//   SLDataFormat_PCM format = vrtc::MakePcmFormat(1, 48000, 16);
//   vrtc::ScopedSLObjectItf player;
//   (*engine)->CreateAudioPlayer(engine, player.Receive(), ...);
//   ALOGE("%s", vrtc::GetSLErrorString(result));   // "SL_RESULT_IO_ERROR"
#ifndef MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_COMMON_H_
#define MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_COMMON_H_

#include <stddef.h>

#include "platform/opensles/opensles.h"

namespace vrtc {

// The standard name of `code`; "SL_RESULT_UNKNOWN_ERROR" for 17 and above.
const char* GetSLErrorString(size_t code);

// 16-bit little-endian PCM of `channels` (1 or 2) at `sample_rate` (one of
// 8000 ... 96000 Hz). Any other rate or channel count is fatal.
SLDataFormat_PCM MakePcmFormat(size_t channels, int sample_rate, size_t bits_per_sample);

// Owns one OpenSL ES object and destroys it when reset or destroyed.
class ScopedSLObjectItf {
 public:
  ScopedSLObjectItf() = default;
  ~ScopedSLObjectItf() { Reset(); }
  ScopedSLObjectItf(const ScopedSLObjectItf&) = delete;
  ScopedSLObjectItf& operator=(const ScopedSLObjectItf&) = delete;

  // For the creation call to fill in; the previous object is destroyed.
  SLObjectItf* Receive() {
    Reset();
    return &object_;
  }
  SLObjectItf Get() const { return object_; }
  // Reaches the object's functions: holder->Realize(holder.Get(), ...).
  const SLObjectItf_* operator->() const { return *object_; }
  void Reset() {
    if (object_) (*object_)->Destroy(object_);
    object_ = nullptr;
  }

 private:
  SLObjectItf object_ = nullptr;
};

// Creates and realizes a thread-safe engine object; null (with the failure
// logged) when either step fails. The caller owns the object.
SLObjectItf CreateRealizedOpenSLEngine();

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_ANDROID_OPENSLES_COMMON_H_
