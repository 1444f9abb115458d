// Decodes received bytes as the parameters of a lower-band frame and of an
// upper-band frame of either bandwidth, the order a band decoder reads them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/pitch_coding.h"

namespace {

// Aborts on the first NaN or infinite value, so the fuzzer reports it as a crash.
void IsacFuzzExpectFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::IsacBitstream stream;
  // Bytes past a short input read as zeros, and inputs longer than the buffer are cut.
  std::memset(stream.stream, 0, sizeof(stream.stream));
  std::memcpy(stream.stream, data, std::min(size, sizeof(stream.stream)));

  // Each decode pass starts again from the first byte.
  stream.Reset();
  int16_t gains[4];
  double lags[4];
  double lo[6 * 13];
  double hi[6 * 7];
  // The lags are read only after the gains succeed, because decoding them takes the gains.
  if (vrtc::IsacDecodePitchGains(&stream, gains) >= 0 &&
      vrtc::IsacDecodePitchLags(&stream, gains, lags) >= 0) {
    IsacFuzzExpectFinite(lags, 4);
    if (vrtc::IsacDecodeLpcLb(&stream, lo, hi) >= 0) {
      IsacFuzzExpectFinite(lo, 6 * 13);
      IsacFuzzExpectFinite(hi, 6 * 7);
    }
  }

  for (int bandwidth : {12, 16}) {
    stream.Reset();
    double lars[16];
    double ub_gains[6];
    if (vrtc::IsacDecodeLarUb(&stream, bandwidth, lars) >= 0) {
      // The 12 kHz layout fills only the first 8 of the 16 values.
      IsacFuzzExpectFinite(lars, bandwidth == 16 ? 16 : 8);
      if (vrtc::IsacDecodeLpcGainsUb(&stream, ub_gains) >= 0) {
        IsacFuzzExpectFinite(ub_gains, 6);
      }
    }
  }
  return 0;
}
