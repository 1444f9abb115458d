// Feeds arbitrary "howling_config_thresholds" values through the key-lookup
// hook into detector construction, then runs the detector: no value from
// the server may make it index outside its histories, allocate without
// bound or stop the process.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"
#include "rtc_base/process_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  static const int kRates[] = {8000, 16000, 32000, 48000};
  const int rate = kRates[data[0] % 4];
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  SetConfigValueHook([&value](const std::string& key) {
    return key == "howling_config_thresholds" ? value : std::string();
  });
  {
    int64_t now_ns = 0;
    vrtc::QZHowlingDetector detector(rate, 1, [&now_ns] { return now_ns; });
    detector.Enable(true);
    vrtc::AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
    const size_t n = static_cast<size_t>(rate / 100);
    std::vector<float> chunk(n);
    for (int c = 0; c < 12; ++c) {
      for (size_t i = 0; i < n; ++i)
        chunk[i] = 0.5f * static_cast<float>(std::sin(0.39 * static_cast<double>(c * n + i)));
      const float* channels[1] = {chunk.data()};
      buffer.CopyFromFloat(channels, vrtc::StreamConfig(rate, 1));
      if (rate > 16000)
        buffer.SplitIntoBands();
      detector.Process(buffer);
      now_ns += 10000000;
    }
  }
  SetConfigValueHook(nullptr);
  return 0;
}
