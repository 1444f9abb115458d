// Decodes arbitrary bytes as the header symbols and spectra of both iSAC
// bands: every decoder must stay inside the stream buffer and end.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"
#include "modules/audio_coding/codecs/isac/bitstream/coefficient_coding.h"
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the pitch gain; the rest is the stream.
  const int16_t pitch_gain_q12 =
      static_cast<int16_t>(((data[0] << 8) | data[1]) & 0x1FFF);
  data += 2;
  size -= 2;
  vrtc::IsacBitstream bitstream;
  memset(bitstream.stream, 0, sizeof(bitstream.stream));
  memcpy(bitstream.stream, data,
         size < vrtc::kIsacStreamBytes ? size : vrtc::kIsacStreamBytes);
  double re[240];
  double im[240];

  // Lower band: header, then up to two spectra.
  bitstream.Reset();
  int16_t value;
  if (vrtc::IsacDecodeFrameLength(&bitstream, &value) >= 0 &&
      vrtc::IsacDecodeBandwidthIndex(&bitstream, &value) >= 0) {
    for (int frame = 0; frame < 2; ++frame) {
      if (vrtc::IsacDecodeSpectrum(&bitstream, pitch_gain_q12,
                                   vrtc::IsacSpectrumBand::kLower, re,
                                   im) < 0) {
        break;
      }
    }
  }

  // Upper band: delay flag, bandwidth, spectrum of that bandwidth.
  bitstream.Reset();
  int16_t bandwidth = 0;
  if (vrtc::IsacDecodeDelayFlag(&bitstream, &value) >= 0 &&
      vrtc::IsacDecodeBandwidth(&bitstream, &bandwidth) >= 0) {
    vrtc::IsacDecodeSpectrum(&bitstream, 0,
                             bandwidth == 12 ? vrtc::IsacSpectrumBand::kUpper12
                                             : vrtc::IsacSpectrumBand::kUpper16,
                             re, im);
  }
  return 0;
}
