// vrtc::Vp8FrameConfig: how one VP8 frame uses the encoder's three reference
// buffers (last, golden, alternate), and its temporal-layer marks.
//
//   vrtc::Vp8FrameConfig config(vrtc::Vp8FrameConfig::kReferenceAndUpdate,
//                               vrtc::Vp8FrameConfig::kNone,
//                               vrtc::Vp8FrameConfig::kReference);
//   config.References(vrtc::Vp8FrameConfig::Buffer::kLast);   // true
//   config.Updates(vrtc::Vp8FrameConfig::Buffer::kAltref);     // false
#ifndef API_VIDEO_CODECS_VP8_FRAME_CONFIG_H_
#define API_VIDEO_CODECS_VP8_FRAME_CONFIG_H_

#include <stdint.h>

namespace vrtc {

struct Vp8FrameConfig {
  // Bit 0 reference, bit 1 update.
  enum BufferFlags : int32_t {
    kNone = 0,
    kReference = 1,
    kUpdate = 2,
    kReferenceAndUpdate = kReference | kUpdate,
  };

  enum FreezeEntropy { kFreezeEntropy };

  enum class Buffer : int32_t {
    kLast = 0,
    kGolden = 1,
    kAltref = 2,
    kCount = 3,
  };

  // Which buffer to prefer as first or second reference; 0: no preference.
  enum class Vp8BufferReference : uint8_t {
    kNone = 0,
    kLast = 1,
    kGolden = 2,
    kAltref = 4,
  };

  Vp8FrameConfig();
  Vp8FrameConfig(BufferFlags last, BufferFlags golden, BufferFlags arf);
  Vp8FrameConfig(BufferFlags last, BufferFlags golden, BufferFlags arf, FreezeEntropy);

  // Bit 0 / bit 1 of that buffer's flags; false for any other buffer number.
  bool References(Buffer buffer) const;
  bool Updates(Buffer buffer) const;

  bool IntraFrame() const {
    // No references: a key frame or an intra-only frame.
    return !(last_buffer_flags & kReference) && !(golden_buffer_flags & kReference) &&
           !(arf_buffer_flags & kReference);
  }

  // True exactly when all three buffer flags are kNone.
  bool drop_frame;
  BufferFlags last_buffer_flags;
  BufferFlags golden_buffer_flags;
  BufferFlags arf_buffer_flags;

  int encoder_layer_id = 0;
  // The temporal index the packetizer writes; 255: none.
  int packetizer_temporal_idx = 255;
  bool layer_sync = false;
  bool freeze_entropy;

  Vp8BufferReference first_reference = Vp8BufferReference::kNone;
  Vp8BufferReference second_reference = Vp8BufferReference::kNone;
  bool retransmission_allowed = true;

 private:
  Vp8FrameConfig(BufferFlags last, BufferFlags golden, BufferFlags arf, bool freeze_entropy);
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VP8_FRAME_CONFIG_H_
