/*
 * Converts a linear 16-bit-scale level to dBFS, and a decibel value to a linear amplitude ratio.
 */
#include "modules/audio_processing/agc2/agc2_common.h"

#include <cmath>

namespace vrtc {

float FloatS16ToDbfs(float level) {
  return level <= 1.0f ? -kFullScaleDb : 20.0f * std::log10(level) - kFullScaleDb;
}

float DbToRatio(float db) {
  return std::pow(10.0f, db / 20.0f);
}

}  // namespace vrtc
