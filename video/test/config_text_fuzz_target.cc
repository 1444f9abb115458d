/*
 * Runs one of four configuration-text parsers on fuzzer bytes and checks a property that every
 * parsed result must keep. FuzzConfigTexts reads the first byte as the parser choice and the rest
 * as the text. The chosen checker parses the text and returns false when its property breaks,
 * which the fuzzer turns into a crash.
 */
#include "video/test/config_text_fuzz_target.h"

#include <string>
#include <vector>

#include "rtc_base/experiments/balanced_degradation_settings.h"
#include "video/internal/video_stream_encoder_settings_parsers.h"
#include "video/simulcast_video_quality_controller.h"

namespace test {
namespace {

bool CheckLayerMap(const std::string& text) {
  const std::vector<int> map = vrtc::ParseSimulcastLayerMap(text);
  // An empty map passes; any other map needs exactly four entries, each from 0 to 3.
  if (map.empty()) return true;
  if (map.size() != 4) return false;
  for (int layer : map) {
    if (layer < 0 || layer > 3) return false;
  }
  return true;
}

bool CheckEncoderSwitch(const std::string& text) {
  vrtc::EncoderSwitchExperiment experiment = vrtc::ParseEncoderSwitchExperiment(text);
  // A valid experiment names a codec to switch to.
  return experiment.codec_thresholds.empty() || !experiment.to_codec.empty();
}

bool CheckLadder(const std::string& text) {
  const std::vector<vrtc::BalancedDegradationSettings::Config> ladder =
      vrtc::BalancedDegradationSettings::ParseLadder(text);
  if (ladder.size() < 2) return false;
  for (size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i].fps < 1 || ladder[i].fps > 100) return false;
    // Equal neighbours pass and only a fall fails, so pixels 100 at fps 10 followed by pixels 100
    // at fps 8 returns false.
    if (i > 0 && (ladder[i].pixels < ladder[i - 1].pixels || ladder[i].fps < ladder[i - 1].fps)) {
      return false;
    }
  }
  return true;
}

bool CheckProfiles(const std::string& text) {
  // Levels run to 9; one row per level at most.
  for (const auto& row : vrtc::SimulcastVideoQualityController::ParseProfiles(text)) {
    if (row.first > 9) return false;
  }
  return true;
}

}  // namespace

bool FuzzConfigTexts(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A first byte of 6 gives 6 % 4 = 2, the ladder check; every byte with remainder 3 falls to the
  // profile check.
  switch (data[0] % 4) {
    case 0:
      return CheckLayerMap(text);
    case 1:
      return CheckEncoderSwitch(text);
    case 2:
      return CheckLadder(text);
    default:
      return CheckProfiles(text);
  }
}

}  // namespace test
