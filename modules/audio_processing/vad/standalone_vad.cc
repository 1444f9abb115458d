/*
 * Buffers 16 kHz audio in 10 ms blocks and, on request, runs the core detector once over
 * everything buffered. It turns that single decision into one probability per block. AddAudio and
 * GetActivity share buffer_ and index_, and a successful GetActivity empties the buffer.
 */
#include "modules/audio_processing/vad/standalone_vad.h"

#include <algorithm>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {
constexpr int kVadCoreSampleRateHz = 16000;
constexpr double kActiveProbability = 0.5;
constexpr double kInactiveProbability = 0.01;
}  // namespace

std::unique_ptr<StandaloneVad> StandaloneVad::Create() {
  std::unique_ptr<Vad> vad = CreateVad(Vad::kVadVeryAggressive);
  if (!vad) return nullptr;
  return std::unique_ptr<StandaloneVad>(new StandaloneVad(std::move(vad)));
}

StandaloneVad::StandaloneVad(std::unique_ptr<Vad> vad)
    : vad_(std::move(vad)) {}

StandaloneVad::~StandaloneVad() = default;

int StandaloneVad::AddAudio(const int16_t* data, size_t length) {
  if (length != kFrameSamples) return -1;
  // A fourth block with no GetActivity call in between discards the three blocks already buffered.
  if (index_ + length > kBufferSamples) index_ = 0;
  std::copy(data, data + length, &buffer_[index_]);
  index_ += length;
  return 0;
}

int StandaloneVad::GetActivity(double* p, size_t length_p) {
  if (index_ == 0) return -1;
  const size_t num_frames = index_ / kFrameSamples;
  if (num_frames > length_p) return -1;
  // The whole buffer, up to 480 samples, is classified in one call, so every block receives the
  // same probability.
  const Vad::Activity activity = vad_->VoiceActivity(buffer_, index_, kVadCoreSampleRateHz);
  if (activity == Vad::kError) return -1;
  p[0] = activity == Vad::kActive ? kActiveProbability : kInactiveProbability;
  for (size_t n = 1; n < num_frames; n++) p[n] = p[0];
  index_ = 0;
  return activity;
}

}  // namespace vrtc
