/*
 * Builds the spoken audio fixtures. The constructor first checks the three required tools, stops
 * at the first one missing, and otherwise runs the fixture script into a new temporary folder. Run
 * and RunPython add further steps there, and made_ keeps the result of the last step run, so ok()
 * and output() report the first failure. ReadWavSamples loads a fixture file for the tests.
 */
#include "common_audio/test/spoken_fixture_kit.h"

#include "common_audio/test/reference_model.h"
#include "common_audio/wav_file.h"

namespace test {

SpokenFixtureKit::SpokenFixtureKit(const std::string& name, Contents contents) {
  // On a missing tool, dir_ stays null, so ok() is false and Path returns its argument unchanged.
  for (const char* tool : {"espeak-ng", "sox", "python3:numpy"}) {
    if (!ToolAvailable(tool)) {
      missing_tool_ = tool;
      return;
    }
  }
  dir_ = std::make_unique<TempDir>(name);
  made_ = RunCommand("/usr/bin/python3 " + ShellQuoted(NORVANE_AUDIO_FIXTURES_SCRIPT) + " " +
                     ShellQuoted(dir_->path()) +
                     (contents == Contents::kWithoutNoisyTalkers ? " --without-noisy-talkers"
                                                                 : "") +
                     " 2>&1");
}

std::string SpokenFixtureKit::Path(const std::string& file) const {
  return dir_ ? dir_->path() + "/" + file : file;
}

void SpokenFixtureKit::Run(const std::string& command) {
  // After a failure the step is skipped, so made_ keeps the failed step's output.
  if (!ok()) return;
  made_ = RunCommand(command + " 2>&1");
}

void SpokenFixtureKit::RunPython(const std::string& script) {
  if (!ok()) return;
  made_ = RunPythonScript(script, dir_->path());
}

std::vector<int16_t> ReadWavSamples(const std::string& path) {
  vrtc::WavReader reader(path);
  std::vector<int16_t> samples(reader.num_samples());
  // The vector is cut down to the number of samples actually read.
  samples.resize(reader.ReadSamples(samples.size(), samples.data()));
  return samples;
}

}  // namespace test
