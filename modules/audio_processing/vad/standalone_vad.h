// The energy-based voice activity detector in its most aggressive mode, fed
// 10 ms at a time and asked once per 30 ms block for a coarse speech
// probability.
//
//   auto vad = vrtc::StandaloneVad::Create();
//   vad->AddAudio(block160, 160);  // up to three times
//   double p[3];
//   int active = vad->GetActivity(p, 3);
#ifndef MODULES_AUDIO_PROCESSING_VAD_STANDALONE_VAD_H_
#define MODULES_AUDIO_PROCESSING_VAD_STANDALONE_VAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common_audio/vad/include/vad.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class StandaloneVad {
 public:
  static constexpr size_t kFrameSamples = 160;   // 10 ms at 16 kHz.
  static constexpr size_t kBufferSamples = 480;  // 30 ms.

  static std::unique_ptr<StandaloneVad> Create();
  ~StandaloneVad();

  // Appends one 10 ms block; -1 unless `length` is 160. A full buffer starts
  // over.
  int AddAudio(const int16_t* data, size_t length);
  // Classifies the buffered audio: p[0..blocks) = 0.5 when active, 0.01 when
  // not; the buffer starts over. The decision (0 or 1), or -1 when the buffer
  // is empty, holds more blocks than `length_p`, or the detector fails.
  int GetActivity(double* p, size_t length_p);

 private:
  explicit StandaloneVad(std::unique_ptr<Vad> vad);

  std::unique_ptr<Vad> vad_;
  int16_t buffer_[kBufferSamples] = {};
  size_t index_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_STANDALONE_VAD_H_
