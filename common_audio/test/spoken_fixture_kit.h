// test::SpokenFixtureKit: the spoken audio fixtures of the audio tests, made
// once per test suite in a folder of its own. tools/audio_quality/
// make_fixtures.py writes espeak-ng talkers, their echoes and noise as WAV
// files (espeak-ng, sox and numpy; under CI=true a missing one fails the
// suite's tests instead of skipping them).
//
//   static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("aec_fixtures"); }
//   static void TearDownTestSuite() { delete kit_; }
//   void SetUp() override {
//     if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
//     ASSERT_TRUE(kit_->ok()) << kit_->output();
//   }
//   std::vector<int16_t> far = test::ReadWavSamples(kit_->Path("far_16000.wav"));
#ifndef COMMON_AUDIO_TEST_SPOKEN_FIXTURE_KIT_H_
#define COMMON_AUDIO_TEST_SPOKEN_FIXTURE_KIT_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "test/run_command.h"
#include "test/temp_dir.h"

namespace test {

class SpokenFixtureKit {
 public:
  enum class Contents {
    kAll,
    // Without the talkers in noise (talkers_<rate>_<noise>_snr<N>.wav): they
    // take most of the kit's making, which a suite that reads none of them
    // need not wait for.
    kWithoutNoisyTalkers,
  };

  // Checks the tools and, when all are there, makes the kit in a new
  // temporary folder named after `name`.
  explicit SpokenFixtureKit(const std::string& name, Contents contents = Contents::kAll);

  // The first tool the kit needs that is missing, or "".
  const std::string& missing_tool() const { return missing_tool_; }
  // Whether the kit and every step run since were made without an error.
  bool ok() const { return missing_tool_.empty() && made_.exit_status == 0; }
  // What the failed step printed.
  const std::string& output() const { return made_.output; }

  std::string Path(const std::string& file) const;

  // A further step in the kit's folder (a sox command, a Python script fed
  // the folder's path); skipped once a step has failed.
  void Run(const std::string& command);
  void RunPython(const std::string& script);

 private:
  std::string missing_tool_;
  std::unique_ptr<TempDir> dir_;
  CommandResult made_;
};

// The samples of a 16-bit WAV file (empty when it cannot be read).
std::vector<int16_t> ReadWavSamples(const std::string& path);

}  // namespace test

#endif  // COMMON_AUDIO_TEST_SPOKEN_FIXTURE_KIT_H_
