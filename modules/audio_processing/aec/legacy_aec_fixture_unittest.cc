// The floating-point echo canceller and the spectrum delay estimator on
// spoken fixtures: the kit's far-end talker, delayed by sox (pad) and
// attenuated, as the echo of the capture.

#include <math.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "common_audio/wav_file.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"
#include "modules/audio_processing/utility/fft128.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Converts the 16-bit samples to float without scaling, so values stay in the int16 range
// (-32768..32767). The 100 * 100 energy threshold and the int16 casts in RunCanceller and
// RunMobile depend on that.
std::vector<float> ReadWav(const std::string& path) {
  const std::vector<int16_t> samples = test::ReadWavSamples(path);
  return std::vector<float>(samples.begin(), samples.end());
}

// All tests share one kit_: SetUpTestSuite creates it and TearDownTestSuite deletes it. Before
// each test, SetUp checks it, and Path resolves file names inside it.
class LegacyAecFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kit_ = new test::SpokenFixtureKit(
        "legacy_aec_fixtures", test::SpokenFixtureKit::Contents::kWithoutNoisyTalkers);
    // The far-end talker twice in a row: about 9.7 s of render.
    kit_->Run("sox -R -D " + test::ShellQuoted(Path("far_16000.wav")) + " " +
              test::ShellQuoted(Path("far_16000.wav")) + " " +
              test::ShellQuoted(Path("far2_16000.wav")));
    // The 16 kHz cases read far2_16000.wav directly. Each other rate used by the cases (8000 and
    // 32000) needs its own resampled copy, named far2_<rate>.wav, for MakeEcho to find.
    for (int rate : {8000, 32000}) {
      kit_->Run("sox -R -D " + test::ShellQuoted(Path("far2_16000.wav")) + " -r " +
                std::to_string(rate) + " " +
                test::ShellQuoted(Path("far2_" + std::to_string(rate) + ".wav")));
    }
  }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }

  void SetUp() override {
    // The missing-tool check comes before kit_->ok(), so a missing tool is reported through its
    // own macro rather than as a failed kit.
    if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }

  static std::string Path(const std::string& name) {
    return kit_->Path(name);
  }

  // The far end at `rate`, and its echo: delayed, attenuated by 6 dB and
  // band-limited like a small loudspeaker.
  static void MakeEcho(int rate, int delay_ms, std::vector<float>* far,
                       std::vector<float>* echo) {
    // The echo file name carries both rate and delay, so every case writes its own file and cases
    // never overwrite one another.
    const std::string far_name = "far2_" + std::to_string(rate) + ".wav";
    const std::string name = "echo_" + std::to_string(rate) + "_" +
                             std::to_string(delay_ms) + ".wav";
    // The pad length is converted from milliseconds to samples, and the trailing "s" makes sox
    // read it as a sample count: 100 ms at 8000 Hz gives "pad 800s". vol 0.5 halves the amplitude.
    // 2>&1 puts sox's error text into r.output for the assertion message.
    const test::CommandResult r = test::RunCommand(
        "sox -R -D " + test::ShellQuoted(Path(far_name)) + " " +
        test::ShellQuoted(Path(name)) + " pad " +
        std::to_string(delay_ms * rate / 1000) + "s highpass 200 vol 0.5 2>&1");
    // On failure, ASSERT_EQ returns from MakeEcho alone, leaving far and echo as they were.
    ASSERT_EQ(0, r.exit_status) << r.output;
    *far = ReadWav(Path(far_name));
    *echo = ReadWav(Path(name));
    // Padding makes the echo longer than the far end by the delay, for example 1600 samples at 16
    // kHz and 100 ms. Cutting it to far's length lets every loop index both vectors with one
    // bound.
    echo->resize(far->size());
  }

  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* LegacyAecFixtureTest::kit_ = nullptr;

// Magnitude spectrum (65 bins) of 128 samples.
void Magnitudes(const float* x, float out[65]) {
  // The copy keeps x unchanged, since Fft128Forward transforms the array in place.
  float a[128];
  std::copy(x, x + 128, a);
  Fft128Forward(a);
  // The code reads the transform as packed: a[0] is bin 0, a[1] is bin 64, and a[2k], a[2k+1] are
  // the real and imaginary parts of bin k.
  out[0] = fabsf(a[0]);
  out[64] = fabsf(a[1]);
  for (int k = 1; k < 64; ++k)
    out[k] = sqrtf(a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1]);
}

TEST_F(LegacyAecFixtureTest, DelayEstimatorFindsBulkDelaysInSpeech) {
  for (int delay_ms : {40, 100, 200}) {
    SCOPED_TRACE(delay_ms);
    std::vector<float> far, echo;
    MakeEcho(16000, delay_ms, &far, &echo);
    // A spectrum size of 65 matches the bins that Magnitudes produces.
    DelayEstimatorFarend* farend = Vrtc_CreateDelayEstimatorFarend(65, 125);
    DelayEstimator* nearend = Vrtc_CreateDelayEstimator(farend, 0);
    ASSERT_TRUE(farend && nearend);
    Vrtc_InitDelayEstimatorFarend(farend);
    Vrtc_InitDelayEstimator(nearend);
    nearend->binary_handle->robust_validation_enabled = 1;
    // Starting at -2 means that if no block is processed (fewer than 128 samples), the final check
    // sees a value far from any expected delay.
    int estimate = -2;
    // Windows of 128 samples advance by 64, so each step is one 64-sample block (4 ms at 16 kHz),
    // and that block is the unit of the estimate.
    for (size_t n = 0; n + 128 <= far.size(); n += 64) {
      float far_mag[65], near_mag[65];
      Magnitudes(&far[n], far_mag);
      Magnitudes(&echo[n], near_mag);
      // Each block's far spectrum is added before the near spectrum of the same block is
      // processed, so the far history already holds that block.
      ASSERT_EQ(0, Vrtc_AddFarSpectrumFloat(farend, far_mag, 65));
      // Only the estimate after the last block is kept and checked.
      estimate = Vrtc_DelayEstimatorProcessFloat(nearend, near_mag, 65);
    }
    Vrtc_FreeDelayEstimator(nearend);
    Vrtc_FreeDelayEstimatorFarend(farend);
    // Delay in samples divided by the 64-sample hop: 40 ms gives 640 / 64 = 10 blocks, 100 ms
    // gives 25 and 200 ms gives 50. One block of error is tolerated.
    const int expected_blocks = delay_ms * 16 / 64;
    EXPECT_NEAR(expected_blocks, estimate, 1);
  }
}

// Runs the canceller over far end and echo; returns the ERLE in dB over the
// echo-active frames after `converge_s` seconds.
double RunCanceller(int rate,
                    const std::vector<float>& far,
                    const std::vector<float>& echo,
                    double converge_s) {
  Aec* aec = VrtcAec_Create();
  EXPECT_TRUE(aec);
  EXPECT_EQ(0, VrtcAec_Init(aec, rate, 48000));
  // One frame is 10 ms: 80 samples at 8 kHz, 160 at 16 kHz and 320 at 32 kHz. At 32 kHz the frame
  // is split into two bands of 160.
  const size_t frame = rate / 100;
  const size_t num_bands = rate == 32000 ? 2 : 1;
  const size_t band_len = frame / num_bands;
  // The QMF filter states are zeroed once and carried across frames, so the band split stays
  // continuous. Far, near and synthesis each keep their own pair of states.
  int32_t qmf_far[2][6] = {}, qmf_near[2][6] = {}, qmf_out[2][6] = {};
  double echo_energy = 0;
  double out_energy = 0;
  for (size_t start = 0; start + frame <= far.size(); start += frame) {
    std::vector<float> bands[2] = {std::vector<float>(band_len),
                                   std::vector<float>(band_len)};
    std::vector<float> far_low(band_len);
    std::vector<float> out_full(frame);
    if (num_bands == 1) {
      std::copy(&far[start], &far[start] + frame, far_low.begin());
      std::copy(&echo[start], &echo[start] + frame, bands[0].begin());
    } else {
      std::vector<int16_t> in(frame), low(band_len), high(band_len);
      for (size_t i = 0; i < frame; ++i)
        in[i] = static_cast<int16_t>(far[start + i]);
      // Only the far end's low band is kept; the canceller is given just that band as its far end.
      VrtcSpl_AnalysisQMF(in.data(), frame, low.data(), high.data(),
                          qmf_far[0], qmf_far[1]);
      std::copy(low.begin(), low.end(), far_low.begin());
      for (size_t i = 0; i < frame; ++i)
        in[i] = static_cast<int16_t>(echo[start + i]);
      VrtcSpl_AnalysisQMF(in.data(), frame, low.data(), high.data(),
                          qmf_near[0], qmf_near[1]);
      std::copy(low.begin(), low.end(), bands[0].begin());
      std::copy(high.begin(), high.end(), bands[1].begin());
    }
    EXPECT_EQ(0, VrtcAec_BufferFarend(aec, far_low.data(), band_len));
    float* ptrs[2] = {bands[0].data(), bands[1].data()};
    // The same pointers serve as input and output, so the canceller writes its result back into
    // bands.
    const int result =
        VrtcAec_Process(aec, ptrs, num_bands, ptrs, band_len, 20, 0);
    // AEC_BAD_PARAMETER_WARNING is accepted as well as 0.
    EXPECT_TRUE(result == 0 || result == AEC_BAD_PARAMETER_WARNING) << result;
    if (num_bands == 1) {
      std::copy(bands[0].begin(), bands[0].end(), out_full.begin());
    } else {
      std::vector<int16_t> low(band_len), high(band_len), out(frame);
      for (size_t i = 0; i < band_len; ++i) {
        low[i] = static_cast<int16_t>(bands[0][i]);
        high[i] = static_cast<int16_t>(bands[1][i]);
      }
      VrtcSpl_SynthesisQMF(low.data(), high.data(), band_len, out.data(),
                           qmf_out[0], qmf_out[1]);
      std::copy(out.begin(), out.end(), out_full.begin());
    }
    // Frames in the first converge_s seconds are still processed, so the canceller adapts, but
    // they are left out of the measurement. With 3.0 s at 16 kHz, frames starting before sample
    // 48000 are skipped.
    if (start < converge_s * rate)
      continue;
    // At 16 kHz a frame counts as echo-active only if the sum of its 160 squared echo samples
    // exceeds 1.6e6.
    double e = 0, o = 0;
    for (size_t i = 0; i < frame; ++i) {
      e += echo[start + i] * echo[start + i];
      o += out_full[i] * out_full[i];
    }
    // Echo-active frames only: above about -50 dBFS.
    if (e / frame > 100.0 * 100.0) {
      echo_energy += e;
      out_energy += o;
    }
  }
  VrtcAec_Free(aec);
  // This is the ratio of echo energy to output energy, in dB: 10 dB means the output has a tenth
  // of the echo's energy. Flooring the output energy at 1 avoids division by zero. If no frame
  // passes the threshold, log10(0) yields -infinity.
  return 10 * log10(echo_energy / std::max(out_energy, 1.0));
}

TEST_F(LegacyAecFixtureTest, CancellerRemovesEchoAtBulkDelays) {
  struct Case {
    int rate;
    int delay_ms;
  };
  // Three delays at 16 kHz plus one delay each at 8 and 32 kHz cover both the single-band and the
  // two-band QMF paths.
  const Case cases[] = {{16000, 40}, {16000, 100}, {16000, 200},
                        {8000, 100}, {32000, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delay_ms << " ms");
    std::vector<float> far, echo;
    MakeEcho(c.rate, c.delay_ms, &far, &echo);
    const double erle = RunCanceller(c.rate, far, echo, 3.0);
    // Stores the measured ERLE in the test's output under a key such as erle_db_16000_100.
    RecordProperty("erle_db_" + std::to_string(c.rate) + "_" +
                       std::to_string(c.delay_ms),
                   std::to_string(erle));
    EXPECT_GE(erle, 10.0);
  }
}

// The mobile controller over the same fixtures; ERLE as above.
double RunMobile(int rate,
                 const std::vector<float>& far,
                 const std::vector<float>& echo,
                 double converge_s) {
  AecMobile* aecm = VrtcAecm_Create();
  EXPECT_TRUE(aecm);
  EXPECT_EQ(0, VrtcAecm_Init(aecm, rate));
  const size_t frame = rate / 100;
  double echo_energy = 0;
  double out_energy = 0;
  // The buffers are allocated once and refilled each frame. The mobile controller gets the full
  // frame at every rate, with no band split.
  std::vector<int16_t> far16(frame), near16(frame), out16(frame);
  for (size_t start = 0; start + frame <= far.size(); start += frame) {
    for (size_t i = 0; i < frame; ++i) {
      far16[i] = static_cast<int16_t>(far[start + i]);
      near16[i] = static_cast<int16_t>(echo[start + i]);
    }
    EXPECT_EQ(0, VrtcAecm_BufferFarend(aecm, far16.data(), frame));
    EXPECT_EQ(0, VrtcAecm_Process(aecm, near16.data(), nullptr, out16.data(),
                                  frame, 20));
    if (start < converge_s * rate)
      continue;
    double e = 0, o = 0;
    for (size_t i = 0; i < frame; ++i) {
      e += echo[start + i] * echo[start + i];
      o += static_cast<double>(out16[i]) * out16[i];
    }
    if (e / frame > 100.0 * 100.0) {
      echo_energy += e;
      out_energy += o;
    }
  }
  VrtcAecm_Free(aecm);
  return 10 * log10(echo_energy / std::max(out_energy, 1.0));
}

TEST_F(LegacyAecFixtureTest, MobileControllerRemovesEchoAtBulkDelays) {
  struct Case {
    int rate;
    int delay_ms;
  };
  const Case cases[] = {{16000, 40}, {16000, 100}, {16000, 200},
                        {8000, 40},  {8000, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delay_ms << " ms");
    std::vector<float> far, echo;
    MakeEcho(c.rate, c.delay_ms, &far, &echo);
    const double erle = RunMobile(c.rate, far, echo, 3.0);
    RecordProperty("mobile_erle_db_" + std::to_string(c.rate) + "_" +
                       std::to_string(c.delay_ms),
                   std::to_string(erle));
    // The bar for the mobile controller is 6 dB, against 10 dB for the floating-point canceller.
    EXPECT_GE(erle, 6.0);
  }
}

TEST_F(LegacyAecFixtureTest, NearEndSpeechWithoutFarEndPassesThrough) {
  // Guards the figures above: a canceller that muted everything would pass
  // them. With a silent far end the near talker must come through.
  std::vector<float> near = ReadWav(Path("talkers_16000.wav"));
  // Near speech is passed as the echo argument, so the returned figure measures how much near
  // speech is removed. Below 3 dB, the output keeps more than about half of its energy (10^-0.3 ≈
  // 0.5).
  const std::vector<float> silent_far(near.size(), 0.f);
  EXPECT_LT(RunCanceller(16000, silent_far, near, 1.0), 3.0);
  EXPECT_LT(RunMobile(16000, silent_far, near, 1.0), 3.0);
}

}  // namespace
}  // namespace vrtc
