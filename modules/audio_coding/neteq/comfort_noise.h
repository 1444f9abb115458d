// vrtc::ComfortNoise: renders RFC 3389 comfort noise in the jitter buffer
// from the latest SID parameters, through the active comfort-noise decoder,
// and blends the start of each comfort-noise period into the playout
// buffer.
//
//   vrtc::ComfortNoise cn(8000, &decoder_database, &sync_buffer);
//   cn.UpdateParameters(sid_packet);            // a SID arrived
//   cn.Reset();                                 // a new noise period
//   vrtc::AudioMultiVector noise(1);
//   if (cn.Generate(80, &noise) != vrtc::ComfortNoise::kOK) { /* zeros */ }
#ifndef MODULES_AUDIO_CODING_NETEQ_COMFORT_NOISE_H_
#define MODULES_AUDIO_CODING_NETEQ_COMFORT_NOISE_H_

#include <stddef.h>

#include "modules/audio_coding/neteq/packet.h"
#include "rtc_base/system/library_namespace.h"

namespace vrtc {
class AudioMultiVector;
}  // namespace vrtc

namespace NORVANE_NAMESPACE(vrtc) {

class DecoderDatabase;
class SyncBuffer;

class ComfortNoise {
 public:
  enum ReturnCodes {
    kOK = 0,
    kUnknownPayloadType = 1,
    kInternalError = 2,
    kMultiChannelNotSupported = 3
  };

  ComfortNoise(int fs_hz, DecoderDatabase* decoder_database, SyncBuffer* sync_buffer);
  ComfortNoise(const ComfortNoise&) = delete;
  ComfortNoise& operator=(const ComfortNoise&) = delete;

  // The next Generate starts a new noise period.
  void Reset() { first_call_ = true; }
  // Makes the packet's payload type the active comfort-noise decoder and
  // hands it the SID payload.
  int UpdateParameters(const Packet& packet);
  // Writes `requested_length` samples of noise into `output` (mono only).
  // The first call of a period also overlap-adds its start onto the end of
  // the playout buffer.
  int Generate(size_t requested_length, AudioMultiVector* output);

 private:
  const int fs_hz_;
  bool first_call_ = true;
  // The expansion's overlap length, fs / 1600.
  const size_t overlap_length_;
  DecoderDatabase* const decoder_database_;
  SyncBuffer* const sync_buffer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_COMFORT_NOISE_H_
