/*
 * Builds Vp8FrameConfig values from three per-buffer flag sets and answers whether a frame reads
 * or writes a given buffer by masking that buffer's flags.
 */
#include "api/video_codecs/vp8_frame_config.h"

namespace vrtc {

Vp8FrameConfig::Vp8FrameConfig() : Vp8FrameConfig(kNone, kNone, kNone, false) {}

Vp8FrameConfig::Vp8FrameConfig(BufferFlags last, BufferFlags golden, BufferFlags arf)
    : Vp8FrameConfig(last, golden, arf, false) {}

Vp8FrameConfig::Vp8FrameConfig(BufferFlags last, BufferFlags golden, BufferFlags arf,
                               FreezeEntropy)
    : Vp8FrameConfig(last, golden, arf, true) {}

// A frame that neither reads nor writes any buffer is marked as dropped. Example: kNone for last,
// golden and altref gives drop_frame true, so the default constructor yields a dropped frame.
Vp8FrameConfig::Vp8FrameConfig(BufferFlags last, BufferFlags golden, BufferFlags arf,
                               bool freeze_entropy)
    : drop_frame(last == kNone && golden == kNone && arf == kNone),
      last_buffer_flags(last),
      golden_buffer_flags(golden),
      arf_buffer_flags(arf),
      freeze_entropy(freeze_entropy) {}

namespace {

// kCount, or any other value that is not a real buffer, maps to kNone, so References and Updates
// return false for it.
int FlagsOf(const Vp8FrameConfig& config, Vp8FrameConfig::Buffer buffer) {
  switch (buffer) {
    case Vp8FrameConfig::Buffer::kLast:
      return config.last_buffer_flags;
    case Vp8FrameConfig::Buffer::kGolden:
      return config.golden_buffer_flags;
    case Vp8FrameConfig::Buffer::kAltref:
      return config.arf_buffer_flags;
    default:
      return Vp8FrameConfig::kNone;
  }
}

}  // namespace

// Example: kReferenceAndUpdate (3) masked with kReference (1) gives 1, so the result is true;
// kUpdate (2) masked the same way gives 0.
bool Vp8FrameConfig::References(Buffer buffer) const {
  return (FlagsOf(*this, buffer) & kReference) != 0;
}

bool Vp8FrameConfig::Updates(Buffer buffer) const {
  return (FlagsOf(*this, buffer) & kUpdate) != 0;
}

}  // namespace vrtc
