/*
 * Tests the wrapper and the block core with gtest. The wrapper tests cover argument and
 * initialisation errors, the partial update set_config makes on a bad echo mode, clamping of the
 * reported delay, start-up pass-through, and the equivalence of a null clean near end with passing
 * the noisy one twice. The core tests call VrtcAecm_InitCore and VrtcAecm_ProcessFrame directly,
 * setting AecmCore fields by hand to reach a case. The last test runs 60 blocks through
 * VrtcAecm_UpdateChannel and compares every channelAdapt32 bin exactly with a Python/numpy model
 * run as a separate process. Seeded generators make every input reproducible.
 */
#include "modules/audio_processing/aecm/echo_control_mobile.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "common_audio/test/reference_model.h"
#include "modules/audio_processing/aecm/aecm_core.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Lets unique_ptr release through the library's free function, so instances are freed on every
// exit path, including early returns from ASSERT failures.
struct AecmDeleter {
  void operator()(AecMobile* a) { VrtcAecm_Free(a); }
};
using AecmPtr = std::unique_ptr<AecMobile, AecmDeleter>;
struct CoreDeleter {
  void operator()(AecmCore* c) { VrtcAecm_FreeCore(c); }
};
using CorePtr = std::unique_ptr<AecmCore, CoreDeleter>;

// Uses EXPECT rather than ASSERT, because gtest's fatal assertions need a void function. A failure
// is recorded and the test goes on.
AecmPtr MakeAecm(int rate) {
  AecmPtr aecm(VrtcAecm_Create());
  EXPECT_TRUE(aecm);
  EXPECT_EQ(0, VrtcAecm_Init(aecm.get(), rate));
  return aecm;
}

// Uniform integers in [-amplitude, amplitude] from a seeded mt19937, so equal seeds give equal
// vectors.
std::vector<int16_t> Noise(size_t n, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (int16_t& s : v)
    s = static_cast<int16_t>(d(rng));
  return v;
}

// Runs the start-up phase out with a steady reported delay.
void FinishStartup(AecMobile* aecm, size_t samples, int16_t delay_ms) {
  // The near end is silence and the far end is the same noise every call. At 16 kHz with 40 ms
  // reported (50 stored), start-up ends on the sixth call: bufSizeStart is 7 and 12 buffered
  // frames are trimmed to 7. At 8 kHz it ends on the third call.
  std::vector<int16_t> far = Noise(samples, 1000, 1);
  std::vector<int16_t> near(samples), out(samples);
  for (int n = 0; n < 200 && aecm->ECstartup; ++n) {
    ASSERT_EQ(0, VrtcAecm_BufferFarend(aecm, far.data(), samples));
    ASSERT_EQ(0, VrtcAecm_Process(aecm, near.data(), nullptr, out.data(),
                                  samples, delay_ms));
  }
  ASSERT_EQ(0, aecm->ECstartup);
}

TEST(EchoControlMobileTest, ArgumentChecks) {
  std::vector<int16_t> frame(160);
  // A null instance yields -1 before any other check.
  EXPECT_EQ(-1, VrtcAecm_Init(nullptr, 8000));
  EXPECT_EQ(-1, VrtcAecm_BufferFarend(nullptr, frame.data(), 160));
  EXPECT_EQ(-1, VrtcAecm_set_config(nullptr, AecmConfig{1, 3}));
  AecmPtr uninitialised(VrtcAecm_Create());
  // A created but uninitialised instance has initFlag 0, so calls are refused before their sample
  // count is looked at.
  EXPECT_EQ(AECM_UNINITIALIZED_ERROR,
            VrtcAecm_BufferFarend(uninitialised.get(), frame.data(), 160));
  EXPECT_EQ(AECM_UNINITIALIZED_ERROR,
            VrtcAecm_Process(uninitialised.get(), frame.data(), nullptr,
                             frame.data(), 160, 0));
  // An unsupported rate is refused on an uninitialised instance too.
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR, VrtcAecm_Init(uninitialised.get(), 32000));

  AecmPtr aecm = MakeAecm(16000);
  EXPECT_EQ(AECM_NULL_POINTER_ERROR,
            VrtcAecm_BufferFarend(aecm.get(), nullptr, 160));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR,
            VrtcAecm_Process(aecm.get(), nullptr, nullptr, frame.data(), 160, 0));
  EXPECT_EQ(AECM_NULL_POINTER_ERROR,
            VrtcAecm_Process(aecm.get(), frame.data(), nullptr, nullptr, 160, 0));
  // Only 80 or 160 samples per call are accepted.
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR,
            VrtcAecm_BufferFarend(aecm.get(), frame.data(), 100));
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR,
            VrtcAecm_Process(aecm.get(), frame.data(), nullptr, frame.data(),
                             120, 0));
}

TEST(EchoControlMobileTest, EchoModeRefusedAfterCngModeIsStored) {
  AecmPtr aecm = MakeAecm(8000);
  // The cngMode of 0 is stored before echo mode 5 is rejected, while echoMode keeps Init's default
  // of 3.
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR,
            VrtcAecm_set_config(aecm.get(), AecmConfig{0, 5}));
  EXPECT_EQ(0, aecm->aecmCore->cngMode);
  EXPECT_EQ(3, aecm->echoMode);
  // This config is refused at the cngMode check, before any field is written.
  EXPECT_EQ(AECM_BAD_PARAMETER_ERROR,
            VrtcAecm_set_config(aecm.get(), AecmConfig{2, 1}));
  struct Case {
    int16_t mode, sup_gain, a, ab, bd;
  };
  // Rows 0, 2 and 4 of the mode table, with supGainErrParamD expected to equal sup_gain.
  const Case cases[] = {{0, 32, 384, 192, 160},
                        {2, 128, 1536, 768, 640},
                        {4, 512, 6144, 3072, 2560}};
  for (const Case& c : cases) {
    ASSERT_EQ(0, VrtcAecm_set_config(aecm.get(), AecmConfig{1, c.mode}));
    const AecmCore* core = aecm->aecmCore;
    EXPECT_EQ(c.sup_gain, core->supGain);
    EXPECT_EQ(c.sup_gain, core->supGainOld);
    EXPECT_EQ(c.sup_gain, core->supGainErrParamD);
    EXPECT_EQ(c.a, core->supGainErrParamA);
    EXPECT_EQ(c.ab, core->supGainErrParamDiffAB);
    EXPECT_EQ(c.bd, core->supGainErrParamDiffBD);
  }
}

TEST(EchoControlMobileTest, ReportedDelayIsClampedWithAWarning) {
  struct Case {
    int16_t reported;
    int expected_result;
    int16_t used;
  };
  // A reported delay of −5 clamps to 0 and one of 600 clamps to 500, each with a warning. The 500
  // bound is inclusive, so it passes without one. Every stored value is 10 ms higher.
  const Case cases[] = {{-5, AECM_BAD_PARAMETER_WARNING, 10},
                        {600, AECM_BAD_PARAMETER_WARNING, 510},
                        {500, 0, 510},
                        {0, 0, 10},
                        {40, 0, 50}};
  for (const Case& c : cases) {
    // A fresh instance is still in start-up, so Process returns its clamping result without
    // running the core.
    AecmPtr aecm = MakeAecm(16000);
    std::vector<int16_t> frame(160, 100), out(160);
    ASSERT_EQ(0, VrtcAecm_BufferFarend(aecm.get(), frame.data(), 160));
    EXPECT_EQ(c.expected_result,
              VrtcAecm_Process(aecm.get(), frame.data(), nullptr, out.data(),
                               160, c.reported))
        << c.reported;
    EXPECT_EQ(c.used, aecm->msInSndCardBuf) << c.reported;
  }
}

TEST(EchoControlMobileTest, StartupPassesCleanOrNoisyNearEnd) {
  AecmPtr aecm = MakeAecm(16000);
  const std::vector<int16_t> noisy = Noise(160, 3000, 2);
  const std::vector<int16_t> clean = Noise(160, 300, 3);
  std::vector<int16_t> out(160);
  // During start-up the output is the clean input when given, otherwise the noisy one, copied bit
  // for bit.
  ASSERT_EQ(0, VrtcAecm_Process(aecm.get(), noisy.data(), clean.data(),
                                out.data(), 160, 40));
  EXPECT_EQ(clean, out);
  ASSERT_EQ(0, VrtcAecm_Process(aecm.get(), noisy.data(), nullptr, out.data(),
                                160, 40));
  EXPECT_EQ(noisy, out);
}

TEST(EchoControlMobileTest, WithoutCleanNearEndTheNoisyOneIsUsed) {
  // Processing with no clean near end equals processing with the noisy
  // signal passed as the clean one too.
  AecmPtr without = MakeAecm(16000);
  AecmPtr with = MakeAecm(16000);
  // Both instances get identical far ends and delays, so their buffers and start-up trims match.
  // Any output difference could then come only from the clean-signal path.
  FinishStartup(without.get(), 160, 40);
  FinishStartup(with.get(), 160, 40);
  for (int n = 0; n < 50; ++n) {
    const std::vector<int16_t> far = Noise(160, 4000, 10 + n);
    const std::vector<int16_t> near = Noise(160, 2000, 100 + n);
    std::vector<int16_t> out_without(160), out_with(160);
    ASSERT_EQ(0, VrtcAecm_BufferFarend(without.get(), far.data(), 160));
    ASSERT_EQ(0, VrtcAecm_BufferFarend(with.get(), far.data(), 160));
    ASSERT_EQ(0, VrtcAecm_Process(without.get(), near.data(), nullptr,
                                  out_without.data(), 160, 40));
    ASSERT_EQ(0, VrtcAecm_Process(with.get(), near.data(), near.data(),
                                  out_with.data(), 160, 40));
    ASSERT_EQ(out_with, out_without) << n;
  }
}

TEST(EchoControlMobileTest, SixteenKiloHertzCallIsTwoFramesEightKiloHertzToo) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    AecmPtr aecm = MakeAecm(rate);
    FinishStartup(aecm.get(), 160, 40);
    // Taken after start-up so that only this call's blocks are counted.
    const int blocks_before = aecm->aecmCore->totCount;
    const std::vector<int16_t> far = Noise(160, 4000, 5);
    std::vector<int16_t> out(160);
    ASSERT_EQ(0, VrtcAecm_BufferFarend(aecm.get(), far.data(), 160));
    ASSERT_EQ(0, VrtcAecm_Process(aecm.get(), far.data(), nullptr, out.data(),
                                  160, 40));
    // Two 80-sample frames: 160 samples, two or three 64-sample blocks.
    const int blocks = aecm->aecmCore->totCount - blocks_before;
    EXPECT_GE(blocks, 2);
    EXPECT_LE(blocks, 3);
  }
}

TEST(AecmCoreTest, FirstOutputFrameStartsWith16Zeros) {
  CorePtr core(VrtcAecm_CreateCore());
  ASSERT_TRUE(core);
  ASSERT_EQ(0, VrtcAecm_InitCore(core.get(), 8000));
  const std::vector<int16_t> far = Noise(80, 5000, 7);
  const std::vector<int16_t> near = Noise(80, 5000, 8);
  // Prefilling with 1234 shows the 16 leading zeros are written, not left over. 16 is 80 − 64: one
  // 80-sample frame makes one 64-sample block, so totCount is 1.
  std::vector<int16_t> out(80, 1234);
  ASSERT_EQ(0, VrtcAecm_ProcessFrame(core.get(), far.data(), near.data(),
                                     nullptr, out.data()));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(0, out[i]) << i;
  EXPECT_EQ(1, core->totCount);
}

TEST(AecmCoreTest, FewerThanThreeOpenBinsMuteTheBlock) {
  struct Case {
    int open_bins;
    bool muted;
  };
  for (const Case& c : {Case{0, true}, Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.open_bins);
    CorePtr core(VrtcAecm_CreateCore());
    ASSERT_EQ(0, VrtcAecm_InitCore(core.get(), 8000));
    // With comfort noise off, a muted block is exactly zero. Checking starts at sample 16 because
    // the first 16 samples of a first frame are zero anyway. Two open bins still mute; three let
    // sound through.
    core->cngMode = 0;
    // A large echo estimate closes every bin but the open ones, whose zero
    // estimate leaves them at full gain.
    for (int i = 0; i < kAecmPartLen1; ++i)
      core->echoFilt[i] = (i >= 10 && i < 10 + c.open_bins) ? 0 : (1 << 20);
    const std::vector<int16_t> far(80, 0);
    const std::vector<int16_t> near = Noise(80, 16000, 9);
    std::vector<int16_t> out(80);
    ASSERT_EQ(0, VrtcAecm_ProcessFrame(core.get(), far.data(), near.data(),
                                       nullptr, out.data()));
    int non_zero = 0;
    for (int i = 16; i < 80; ++i)
      non_zero += out[i] != 0;
    if (c.muted)
      EXPECT_EQ(0, non_zero);
    else
      EXPECT_GT(non_zero, 0);
  }
}

TEST(AecmCoreTest, InitShapesNoiseAsPinkAndLoadsTheChannel) {
  CorePtr core(VrtcAecm_CreateCore());
  ASSERT_EQ(0, VrtcAecm_InitCore(core.get(), 16000));
  // Since * binds tighter than <<, each expectation is (value²) << 8. Bins 0, 1 and 31 give (65 −
  // i)² << 8, and bin 64 repeats bin 31's value.
  EXPECT_EQ(65 * 65 << 8, core->noiseEst[0]);
  EXPECT_EQ(34 * 34 << 8, core->noiseEst[31]);
  EXPECT_EQ(34 * 34 << 8, core->noiseEst[64]);
  EXPECT_EQ(64 * 64 << 8, core->noiseEst[1]);
  for (int i = 0; i < kAecmPartLen1; ++i) {
    EXPECT_EQ(internal::kAecmChannelShape16kHz[i], core->channelStored[i]);
    // channelAdapt32 holds the Q12 shape shifted left by 16.
    EXPECT_EQ(internal::kAecmChannelShape16kHz[i] << 16,
              core->channelAdapt32[i]);
  }
  EXPECT_EQ(2, core->mult);
  EXPECT_EQ(-1, VrtcAecm_InitCore(core.get(), 32000));
}

TEST(AecmCoreTest, ChannelUpdateMatchesNumpyModelBitForBit) {
  if (!test::ToolAvailable("python3:numpy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  CorePtr core(VrtcAecm_CreateCore());
  ASSERT_EQ(0, VrtcAecm_InitCore(core.get(), 16000));
  // Past start-up, with the far end below the MSE level: only the NLMS step
  // changes the adaptive channel.
  core->startupState = 1;
  core->farLogEnergy = 0;
  core->farEnergyMSE = 1000;

  // The fixed seed makes both the model input and the expected channels reproducible.
  std::mt19937 rng(31);
  std::ostringstream input;
  for (int i = 0; i < kAecmPartLen1; ++i)
    input << (i ? " " : "") << core->channelAdapt32[i];
  input << "\n";
  std::vector<std::vector<int32_t>> channels;
  for (int block = 0; block < 60; ++block) {
    const int16_t far_q = static_cast<int16_t>(rng() % 12);
    const int16_t dfa_q = static_cast<int16_t>(rng() % 12);
    const int16_t mu = static_cast<int16_t>(1 + rng() % 10);
    uint16_t far[kAecmPartLen1];
    uint16_t dfa[kAecmPartLen1];
    for (int i = 0; i < kAecmPartLen1; ++i) {
      // Magnitudes across their range, with some silent bins.
      far[i] = static_cast<uint16_t>(rng() % 7 == 0 ? 0 : rng() >> (17 + rng() % 12));
      dfa[i] = static_cast<uint16_t>(rng() % 9 == 0 ? 0 : rng() >> (17 + rng() % 12));
    }
    // VrtcAecm_UpdateChannel takes the near spectrum's Q domain from the core, not from an
    // argument, so it is set here each block.
    core->dfaNoisyQDomain = dfa_q;
    int32_t echo_est[kAecmPartLen1];
    VrtcAecm_UpdateChannel(core.get(), far, far_q, dfa, mu, echo_est);
    channels.emplace_back(core->channelAdapt32, core->channelAdapt32 + kAecmPartLen1);
    // The model input has one line of the 65 starting channel values, then one line per block:
    // far_q, dfa_q, mu, 65 far magnitudes and 65 near magnitudes.
    input << far_q << " " << dfa_q << " " << mu;
    for (uint16_t v : far)
      input << " " << v;
    for (uint16_t v : dfa)
      input << " " << v;
    input << "\n";
  }
  test::TempDir dir("aecm_channel");
  const std::string in_path = dir.path() + "/blocks.txt";
  std::ofstream(in_path) << input.str();
  // stderr is merged into the output so that a failing script's message appears in the assertion.
  const test::CommandResult r = test::RunCommand(
      "/usr/bin/python3 " + test::ShellQuoted(NORVANE_AECM_CHANNEL_SCRIPT) +
      " < " + test::ShellQuoted(in_path) + " 2>&1");
  ASSERT_EQ(0, r.exit_status) << r.output;
  std::istringstream output(r.output);
  int changed = 0;
  for (size_t block = 0; block < channels.size(); ++block) {
    for (int i = 0; i < kAecmPartLen1; ++i) {
      // The output is parsed as 64-bit, so values outside int32 fail the comparison instead of the
      // parse.
      int64_t expected = 0;
      ASSERT_TRUE(output >> expected) << r.output;
      ASSERT_EQ(expected, channels[block][i]) << "block " << block << " bin " << i;
      if (block > 0 && channels[block][i] != channels[block - 1][i])
        ++changed;
    }
  }
  // The sequence exercised the update, not only its guards.
  EXPECT_GT(changed, 100);
}

}  // namespace
}  // namespace vrtc
