// Drives the legacy echo cancellers with arbitrary samples, frame lengths,
// reported delays, skews and configurations, interleaving far and near
// frames as the input says: refusals must be clean, and the fixed-point
// arithmetic must neither overflow nor index out of bounds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"

namespace {

// Reads up to `bytes` bytes as a big-endian value, advancing `data` and shrinking `size`; if the
// input runs out it returns what was read so far (one byte 0x12 left for a 2-byte take gives 0x12,
// none gives 0).
uint32_t Take(const uint8_t*& data, size_t& size, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes && size > 0; ++i, ++data, --size)
    value = (value << 8) | *data;
  return value;
}

// Two input bytes per sample, truncated to int16; once the input is exhausted the remaining
// samples become 0.
void TakeSamples(const uint8_t*& data, size_t& size, int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(Take(data, size, 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 64 KiB are skipped to bound the run time.
  if (size > 64 * 1024)
    return 0;
  static const int kAecRates[] = {8000, 16000, 32000, 48000};
  const int aec_rate = kAecRates[Take(data, size, 1) % 4];
  const int aecm_rate = (Take(data, size, 1) & 1) ? 16000 : 8000;
  const uint32_t switches = Take(data, size, 1);

  vrtc::Aec* aec = vrtc::VrtcAec_Create();
  vrtc::AecMobile* aecm = vrtc::VrtcAecm_Create();
  if (!aec || !aecm) {
    vrtc::VrtcAec_Free(aec);
    vrtc::VrtcAecm_Free(aecm);
    return 0;
  }
  vrtc::AecCore* core = vrtc::VrtcAec_aec_core(aec);
  vrtc::VrtcAec_enable_extended_filter(core, switches & 1);
  vrtc::VrtcAec_enable_refined_adaptive_filter(core, (switches & 2) != 0);
  core->delay_agnostic_enabled = (switches & 4) ? 1 : 0;
  // Two bytes v give an odd value 1 + 2v, from 1 (v = 0) to 131071 (v = 65535).
  vrtc::VrtcAec_Init(aec, aec_rate, 1 + static_cast<int>(Take(data, size, 2)) * 2);
  vrtc::VrtcAecm_Init(aecm, aecm_rate);
  vrtc::AecConfig config;
  config.nlpMode = static_cast<int16_t>(Take(data, size, 1) % 4);
  config.skewMode = static_cast<int16_t>(Take(data, size, 1) % 3);
  config.metricsMode = 0;
  config.delay_logging = static_cast<int32_t>(Take(data, size, 1) % 2);
  vrtc::VrtcAec_set_config(aec, config);
  vrtc::AecmConfig mobile_config;
  mobile_config.cngMode = static_cast<int16_t>(Take(data, size, 1) % 3);
  mobile_config.echoMode = static_cast<int16_t>(Take(data, size, 1) % 6);
  vrtc::VrtcAecm_set_config(aecm, mobile_config);

  // 8 and 16 kHz give 1 band, 32 kHz 2 and 48 kHz 3, which fits the three 160-sample slots of
  // `bands`.
  const size_t aec_bands = aec_rate == 8000 ? 1 : aec_rate / 16000;
  std::vector<float> bands(3 * 160);
  std::vector<int16_t> samples(160);
  std::vector<int16_t> out(160);
  while (size > 0) {
    const uint32_t op = Take(data, size, 1);
    // 80 or 160 samples mostly, now and then a length to be refused.
    const size_t n = (op & 0x30) == 0x30 ? 100 : ((op & 0x10) ? 80 : 160);
    const int16_t delay = static_cast<int16_t>(Take(data, size, 2));
    // For n = 100 only 80 samples are read, and the rest of `samples` keeps the previous frame's
    // values.
    TakeSamples(data, size, samples.data(), n == 100 ? 80 : n);
    // The op's low two bits choose the far-end feed, the AEC pass, or one of two mobile passes.
    switch (op & 3) {
      case 0: {
        for (size_t i = 0; i < n && i < 160; ++i)
          bands[i] = samples[i];
        vrtc::VrtcAec_BufferFarend(aec, bands.data(), n);
        vrtc::VrtcAecm_BufferFarend(aecm, samples.data(), n);
        break;
      }
      case 1: {
        // Every band slot repeats the first 80 samples, scaled by band number plus one.
        for (size_t b = 0; b < 3; ++b)
          for (size_t i = 0; i < 160; ++i)
            bands[b * 160 + i] = static_cast<float>(samples[i % 80]) * (b + 1);
        float* ptrs[3] = {&bands[0], &bands[160], &bands[320]};
        vrtc::VrtcAec_Process(aec, ptrs, aec_bands, ptrs, n, delay,
                              static_cast<int32_t>(Take(data, size, 2)) - 32768);
        break;
      }
      case 2:
        vrtc::VrtcAecm_Process(aecm, samples.data(), nullptr, out.data(), n, delay);
        break;
      case 3:
        // The same buffer serves as both near-end inputs.
        vrtc::VrtcAecm_Process(aecm, samples.data(), samples.data(), out.data(), n,
                               delay);
        break;
    }
  }
  vrtc::VrtcAec_Free(aec);
  vrtc::VrtcAecm_Free(aecm);
  return 0;
}
