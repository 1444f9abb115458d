// The engine's transparent mode: the factory's choice and log lines, the
// hidden Markov model against a double-precision Bayes recursion, and the
// shared counter rule's limits.
#include "sdk/ovelo/modules/audio_processing/aec3/transparent_mode.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// Installs field-trial text for one scope and clears it on destruction, so one case's trials
// cannot carry over to the next.
class ScopedTransparencyTrials {
 public:
  explicit ScopedTransparencyTrials(const char* text) {
    field_trial::SetFieldTrialTextForTesting(text);
  }
  ~ScopedTransparencyTrials() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// An entry counts if the line appears anywhere in its text.
bool Logged(const platform::ScopedAndroidLogCapture& capture, const std::string& line) {
  for (const auto& entry : capture.entries()) {
    if (entry.text.find(line) != std::string::npos)
      return true;
  }
  return false;
}

TEST(OveloTransparentModeTest, FactoryChoiceAndLogLines) {
  struct Case {
    const char* trials;
    bool bounded_erl;
    const char* line;
  };
  // The kill switch and bounded ERL both override the HMM trial, and an HMM trial set to Disabled
  // falls back to the legacy detector.
  const Case cases[] = {
      {"", false, "AEC3 Transparent Mode: Legacy"},
      {"VRTC-Aec3TransparentModeHmm/Enabled/", false, "AEC3 Transparent Mode: HMM"},
      {"VRTC-Aec3TransparentModeHmm/Enabled/", true, "AEC3 Transparent Mode: Disabled"},
      {"VRTC-Aec3TransparentModeKillSwitch/Enabled/VRTC-Aec3TransparentModeHmm/Enabled/", false,
       "AEC3 Transparent Mode: Disabled"},
      {"VRTC-Aec3TransparentModeHmm/Disabled/", false, "AEC3 Transparent Mode: Legacy"},
  };
  // The lines are informational: print them while the test looks for them.
  const int32_t threshold = rtc::ovelo::GetLogSeverityThreshold();
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
  for (const Case& c : cases) {
    ScopedTransparencyTrials trials(c.trials);
    // The capture starts after the trials are set and before Create, so only this case's log lines
    // are searched.
    platform::ScopedAndroidLogCapture capture;
    EchoCanceller3Config config;
    config.ep_strength.bounded_erl = c.bounded_erl;
    std::unique_ptr<TransparentMode> mode = TransparentMode::Create(config);
    const std::string line = c.line;
    EXPECT_TRUE(Logged(capture, line)) << c.trials << " " << line;
    // The expected detector type is inferred from the expected log line.
    if (line.find("Disabled") != std::string::npos) {
      EXPECT_EQ(mode, nullptr) << c.trials;
    } else if (line.find("HMM") != std::string::npos) {
      EXPECT_NE(dynamic_cast<TransparentModeImpl*>(mode.get()), nullptr) << c.trials;
    } else {
      EXPECT_NE(dynamic_cast<LegacyTransparentModeImpl*>(mode.get()), nullptr) << c.trials;
    }
  }
  // Restores the process-wide threshold saved before the loop, so later tests log as before.
  rtc::ovelo::SetLogSeverityThreshold(threshold);
}

// Only coarse convergence and render activity vary; this implementation ignores the other
// arguments.
void HmmStep(TransparentModeImpl* hmm, bool coarse_converged, bool active_render = true) {
  hmm->Update(0, false, false, coarse_converged, false, active_render, false);
}

// The same two-state recursion in double precision: the activation block of
// random convergence sequences matches.
TEST(OveloTransparentModeTest, HmmMatchesABayesRecursion) {
  // Seeds 1 to 20 set convergence rates from 0.001 to 0.02 per block. Some sequences activate
  // within 5000 blocks and others may not, and the two recursions must agree in both cases.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution converged(0.001 * seed);
    TransparentModeImpl hmm;
    double p = 0.0;
    int expected_activation = 0;
    int activation = 0;
    // The loop stops at the detector's first activation, so later blocks are not compared.
    for (int block = 1; block <= 5000 && activation == 0; ++block) {
      const bool o = converged(rng);
      // The float constants are mirrored in double: switch 1e-6, and converged likelihoods 0.001
      // (transparent) and 0.01 (normal).
      const double prior = p * 0.999999 + (1.0 - p) * 0.000001;
      const double pt = o ? 0.001 : 0.999;
      const double pn = o ? 0.01 : 0.99;
      p = pt * prior / (pt * prior + pn * (1.0 - prior));
      if (expected_activation == 0 && p > 0.95)
        expected_activation = block;
      HmmStep(&hmm, o);
      // The tolerance scales with p because float and double drift apart in proportion to it. The
      // added 1e-6 lets near-zero values pass.
      ASSERT_NEAR(hmm.TransparentProbability(), p, 1e-4 * (p + 1e-6)) << seed << " " << block;
      if (hmm.IsActive())
        activation = block;
    }
    // Both stay 0 when neither recursion crosses 0.95.
    EXPECT_EQ(activation, expected_activation) << seed;
  }
}

// The two-state recursion in numpy, in single precision as the detector
// runs it, over random convergence sequences (render active or not): the
// HMM activates on the same block. (In double precision the activation can
// land a block or two away when the probability creeps past 0.95.)
constexpr char kHmmBayesModel[] = R"py(
import sys
import numpy as np
for line in open(sys.argv[1]).read().split("\n"):
    if not line.strip():
        continue
    steps = np.array(line.split(), dtype=np.int64)
    f = np.float32
    one, switch = f(1), f(1e-6)
    stay = one - switch
    p = f(0)
    activation = 0
    for block, step in enumerate(steps, start=1):
        active, converged = step // 2, step % 2
        if not active:
            continue
        prior = p * stay + (one - p) * switch
        pt = f(0.001) if converged else one - f(0.001)
        pn = f(0.01) if converged else one - f(0.01)
        p = pt * prior / (pt * prior + pn * (one - prior))
        if p > f(0.95):
            activation = block
            break
    print(activation)
)py";

TEST(OveloTransparentModeTest, HmmActivatesWhereANumpyBayesRecursionDoes) {
  // The test is skipped when no python3 is available to run the numpy model.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  constexpr int kSequences = 12;
  constexpr int kBlocks = 8000;
  std::ostringstream input;
  std::vector<int> activations;
  // Seeds 100 + seq with convergence rates from 0 (seq 0, never converging) to 0.0055. About 80%
  // of blocks have active render.
  for (int seq = 0; seq < kSequences; ++seq) {
    std::mt19937 rng(100 + seq);
    std::bernoulli_distribution converged(0.0005 * seq);
    std::bernoulli_distribution active(0.8);
    TransparentModeImpl hmm;
    int activation = 0;
    for (int block = 1; block <= kBlocks; ++block) {
      const bool a = active(rng);
      const bool o = converged(rng);
      // Each block is encoded as 2 × active + converged, which the script decodes with // 2 and %
      // 2.
      input << (2 * a + o) << " ";
      HmmStep(&hmm, o, a);
      // Only the first activation is kept. The loop runs on so every sequence writes all kBlocks
      // steps.
      if (activation == 0 && hmm.IsActive())
        activation = block;
    }
    input << "\n";
    activations.push_back(activation);
  }
  // The script reads one line per sequence and prints 0 when p never exceeds 0.95.
  const test::CommandResult result = test::RunPythonScript(kHmmBayesModel, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream out(result.output);
  int positive = 0;
  for (int seq = 0; seq < kSequences; ++seq) {
    int expected = -1;
    // If the script printed fewer numbers, expected stays -1 and the comparison fails.
    out >> expected;
    EXPECT_EQ(activations[seq], expected) << seq;
    positive += expected > 0;
  }
  // At least one sequence must activate, so agreement on all zeros does not pass.
  EXPECT_GT(positive, 0);
}

TEST(OveloTransparentModeTest, HmmIdlesWithoutRenderAndHoldsBetweenTheThresholds) {
  TransparentModeImpl hmm;
  // 100 non-converged blocks with render give a probability above 0 to compare against.
  for (int block = 0; block < 100; ++block)
    HmmStep(&hmm, false);
  const float before = hmm.TransparentProbability();
  // With render inactive the probability must stay the same, whether or not a filter converged.
  for (bool converged : {false, true}) {
    HmmStep(&hmm, converged, /*active_render=*/false);
    EXPECT_EQ(hmm.TransparentProbability(), before);
  }
  while (!hmm.IsActive())
    HmmStep(&hmm, false);
  // One converged observation divides the odds by about ten: from just above
  // 0.95 into the band between 0.5 and 0.95, which keeps the decision.
  HmmStep(&hmm, true);
  EXPECT_GT(hmm.TransparentProbability(), 0.5f);
  EXPECT_LT(hmm.TransparentProbability(), 0.95f);
  EXPECT_TRUE(hmm.IsActive());
  HmmStep(&hmm, true);
  // A second converged block divides the odds again: from about 1.9 to about 0.19, or p ≈ 0.16,
  // below 0.5, so the decision turns off.
  EXPECT_LT(hmm.TransparentProbability(), 0.5f);
  EXPECT_FALSE(hmm.IsActive());
  // Reset returns the probability to its initial zero, as well as clearing the decision.
  hmm.Reset();
  EXPECT_EQ(hmm.TransparentProbability(), 0.f);
}

TEST(OveloTransparentModeTest, HmmDecisionLimitsAreStrict) {
  struct Case {
    float probability;
    bool before;
    bool after;
  };
  // These are the nearest floats just above 0.95 and just below 0.5, the smallest moves that cross
  // each strict limit.
  const float above_095 = std::nextafter(0.95f, 1.f);
  const float below_05 = std::nextafter(0.5f, 0.f);
  // At exactly 0.95 nothing switches on, and at exactly 0.5 nothing switches off. Between the
  // limits the previous decision is kept.
  const Case cases[] = {
      {0.95f, false, false}, {above_095, false, true}, {0.95f, true, true},
      {0.5f, true, true},    {below_05, true, false},  {0.5f, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransparentModeImpl::NextActivation(c.probability, c.before), c.after)
        << c.probability << " " << c.before;
  }
}

struct LegacyStep {
  int delay = 0;
  bool consistent = false;
  bool converged = false;
  bool diverged = false;
};

void LegacyRun(LegacyTransparentModeImpl* mode, const LegacyStep& s, int blocks) {
  for (int i = 0; i < blocks; ++i)
    mode->Update(s.delay, s.consistent, s.converged, false, s.diverged, true, false);
}

TEST(OveloTransparentModeTest, LegacyActivatesAfter1500StrongBlocks) {
  LegacyTransparentModeImpl mode{EchoCanceller3Config()};
  // With no filter evidence, 1500 active-render blocks are not enough; the 1501st switches the
  // detector on.
  LegacyRun(&mode, LegacyStep(), 1500);
  EXPECT_FALSE(mode.IsActive());
  LegacyRun(&mode, LegacyStep(), 1);
  EXPECT_TRUE(mode.IsActive());
  // Saturated capture does not count as strong render.
  mode.Reset();
  // 2000 saturated blocks stay well past 1500, yet the detector stays off.
  for (int i = 0; i < 2000; ++i)
    mode.Update(0, false, false, false, false, true, /*saturated_capture=*/true);
  EXPECT_FALSE(mode.IsActive());
}

// A consistent filter at delay 4 is sane and, with recent convergence,
// keeps transparency off; at delay 5 it is not.
TEST(OveloTransparentModeTest, LegacySaneFilterDelayFourNotFive) {
  // Ten converged blocks first give recent convergence. Then 1600 consistent blocks run at the
  // tested delay.
  for (int delay : {4, 5}) {
    LegacyTransparentModeImpl mode{EchoCanceller3Config()};
    LegacyStep converged;
    converged.converged = true;
    LegacyRun(&mode, converged, 10);
    LegacyStep consistent;
    consistent.delay = delay;
    consistent.consistent = true;
    LegacyRun(&mode, consistent, 1600);
    EXPECT_EQ(mode.IsActive(), delay == 5) << delay;
  }
}

// 60 diverged blocks in a row forget the converged-block count (so 20 more
// converged blocks are not finite-ERL evidence); 59 do not.
TEST(OveloTransparentModeTest, LegacySixtyDivergedBlocks) {
  // 40 converged blocks, then 59 or 60 diverged ones, one neutral block, 20 converged blocks and
  // 1600 neutral blocks. Only the 60-block run ends active.
  for (int diverged_blocks : {59, 60}) {
    LegacyTransparentModeImpl mode{EchoCanceller3Config()};
    LegacyStep converged;
    converged.converged = true;
    LegacyStep diverged;
    diverged.diverged = true;
    LegacyRun(&mode, converged, 40);
    LegacyRun(&mode, diverged, diverged_blocks);
    LegacyRun(&mode, LegacyStep(), 1);
    LegacyRun(&mode, converged, 20);
    LegacyRun(&mode, LegacyStep(), 1600);
    EXPECT_EQ(mode.IsActive(), diverged_blocks == 60) << diverged_blocks;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
