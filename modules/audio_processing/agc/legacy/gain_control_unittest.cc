/*
 * Exercises the legacy gain control through its public calls and through the digital core's
 * internals: configuration and argument checks, the analog level recommendation under full-scale
 * and silent input, the near-end voice detector's level on silence, which samples feed the
 * microphone energies at each rate, the fixed-digital gain over several bands, and a bit-exact
 * comparison of the gain table against a Python integer model. Each test builds its own instance,
 * so no state carries between tests.
 */
#include "modules/audio_processing/agc/legacy/gain_control.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc/legacy/internal/digital_agc.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

// Owns one instance for the length of a test, so every early ASSERT return still frees it.
class Agc {
 public:
  Agc() : handle_(VrtcAgc_Create()) {}
  ~Agc() { VrtcAgc_Free(handle_); }
  void* get() const { return handle_; }

 private:
  void* handle_;
};

// Runs AddMic and Process on one single-band frame; returns Process's result.
int RunFrame(void* agc, std::vector<int16_t>* frame, int32_t level_in, int32_t* level_out,
             uint8_t* saturation) {
  int16_t* bands[] = {frame->data()};
  std::vector<int16_t> out(frame->size());
  int16_t* out_bands[] = {out.data()};
  // -2 sets an AddMic failure apart from the -1 that Process reports.
  if (VrtcAgc_AddMic(agc, bands, 1, frame->size()) != 0) return -2;
  const int result = VrtcAgc_Process(agc, bands, 1, frame->size(), out_bands, level_in, level_out, 0,
                                     saturation);
  *frame = out;
  return result;
}

TEST(LegacyGainControlTest, BadConfigurationIsRefusedAndThePreviousOneStaysInUse) {
  Agc agc;
  VrtcAgcConfig config{};
  // Configuring before Init fails with the uninitialized code rather than the bad-parameter one.
  EXPECT_EQ(-1, VrtcAgc_set_config(agc.get(), {3, 9, 1}));
  EXPECT_EQ(kAgcUninitializedError, VrtcAgc_last_error(agc.get()));
  ASSERT_EQ(0, VrtcAgc_Init(agc.get(), 0, 255, kAgcModeFixedDigital, 16000));
  ASSERT_EQ(0, VrtcAgc_set_config(agc.get(), {15, 6, 1}));
  // Targets 32 and -1 fall outside 0..31 and limiter 2 is not 0 or 1; after each refusal
  // get_config must still return the accepted {15, 6, 1}.
  for (VrtcAgcConfig bad : {VrtcAgcConfig{32, 6, 1}, VrtcAgcConfig{15, 6, 2}, VrtcAgcConfig{-1, 6, 0}}) {
    EXPECT_EQ(-1, VrtcAgc_set_config(agc.get(), bad));
    EXPECT_EQ(kAgcBadParameterError, VrtcAgc_last_error(agc.get()));
    ASSERT_EQ(0, VrtcAgc_get_config(agc.get(), &config));
    EXPECT_EQ(15, config.targetLevelDbfs);
    EXPECT_EQ(6, config.compressionGaindB);
    EXPECT_EQ(1, config.limiterEnable);
  }
}

TEST(LegacyGainControlTest, RefusesWrongRatesCountsAndModes) {
  Agc agc;
  // Refused in turn: a null handle, mode 4 beyond kAgcModeFixedDigital, and an empty level range
  // with min equal to max in analog mode.
  EXPECT_EQ(-1, VrtcAgc_Init(nullptr, 0, 255, kAgcModeFixedDigital, 16000));
  EXPECT_EQ(-1, VrtcAgc_Init(agc.get(), 0, 255, 4, 16000));
  EXPECT_EQ(-1, VrtcAgc_Init(agc.get(), 10, 10, kAgcModeAdaptiveAnalog, 16000));
  ASSERT_EQ(0, VrtcAgc_Init(agc.get(), 0, 255, kAgcModeFixedDigital, 32000));
  std::vector<int16_t> frame(80);
  int16_t* bands[] = {frame.data(), frame.data()};
  int32_t level = 0;
  uint8_t saturated = 0;
  // At 32 kHz a frame must hold 160 samples per band, so 80 is refused by Process and by AddFarend
  // alike.
  EXPECT_EQ(-1, VrtcAgc_Process(agc.get(), bands, 2, 80, bands, 0, &level, 0, &saturated));
  EXPECT_EQ(-1, VrtcAgc_AddFarend(agc.get(), frame.data(), 80));
}

TEST(LegacyGainControlTest, AdaptiveDigitalModeUsesTheFullLevelRangeAndStartsAt127) {
  Agc agc;
  // The 10..20 range is passed, but adaptive digital mode works over 0..255, and the virtual
  // microphone reports 127 for an input of 127.
  ASSERT_EQ(0, VrtcAgc_Init(agc.get(), 10, 20, kAgcModeAdaptiveDigital, 16000));
  std::vector<int16_t> frame(160);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>(300 * std::sin(0.3 * i));
  int16_t* bands[] = {frame.data()};
  int32_t level = -1;
  ASSERT_EQ(0, VrtcAgc_VirtualMic(agc.get(), bands, 1, 160, 127, &level));
  EXPECT_EQ(127, level);
  // 200 lies outside the 10..20 passed in but inside 0..255.
  uint8_t saturated = 0;
  EXPECT_EQ(0, VrtcAgc_Process(agc.get(), bands, 1, 160, bands, 200, &level, 0, &saturated));
}

TEST(LegacyGainControlTest, ThreeFullScaleFramesLowerTheVolumeAtOnce) {
  Agc agc;
  ASSERT_EQ(0, VrtcAgc_Init(agc.get(), 0, 255, kAgcModeAdaptiveAnalog, 16000));
  int32_t level = 200;
  std::vector<int32_t> levels;
  for (int f = 0; f < 3; ++f) {
    std::vector<int16_t> frame(160);
    // Alternating ±32767 is as loud as a frame can be; the level holds for two frames and drops on
    // the third.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 2) ? 32767 : -32767;
    uint8_t saturated = 0;
    int32_t out = 0;
    ASSERT_EQ(0, RunFrame(agc.get(), &frame, level, &out, &saturated));
    levels.push_back(out);
    level = out;
  }
  EXPECT_EQ(200, levels[0]);
  EXPECT_EQ(200, levels[1]);
  // min + 0.903 * (level - min), at least two steps down.
  EXPECT_EQ((200 * 29591) >> 15, levels[2]);
  EXPECT_LE(levels[2], 198);
}

TEST(LegacyGainControlTest, HalfASecondOfSilenceRaisesALowLevelByAboutTenPercent) {
  Agc agc;
  ASSERT_EQ(0, VrtcAgc_Init(agc.get(), 0, 255, kAgcModeAdaptiveAnalog, 16000));
  int32_t level = 100;
  int frames_to_raise = 0;
  // The loop stops at the first frame whose output differs from 100, so frames_to_raise counts
  // frames up to and including the raise.
  for (int f = 0; f < 60 && level == 100; ++f) {
    std::vector<int16_t> frame(160, 0);
    uint8_t saturated = 0;
    ASSERT_EQ(0, RunFrame(agc.get(), &frame, level, &level, &saturated));
    frames_to_raise = f + 1;
  }
  EXPECT_EQ(51, frames_to_raise);
  // 100 * 1126 >> 10 = 109, the bound used by the loop below.
  EXPECT_EQ((100 * 1126) >> 10, level);
  // Quiet, non-silent input does not push the level up while the mute guard runs.
  for (int f = 0; f < 700; ++f) {
    std::vector<int16_t> frame(160);
    // A small pattern between -20 and 20 that shifts with f, so the frames are neither silent nor
    // identical.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>((i * 7 + f) % 41 - 20);
    uint8_t saturated = 0;
    int32_t out = 0;
    ASSERT_EQ(0, RunFrame(agc.get(), &frame, level, &out, &saturated));
    ASSERT_LE(out, 109) << "frame " << f;
    level = out;
  }
}

TEST(LegacyGainControlTest, SilentFramesDriveTheVoiceDetectorLevelToMinus32768) {
  agc_legacy::AgcVad vad;
  agc_legacy::InitVad(&vad);
  std::vector<int16_t> zeros(160, 0);
  for (int f = 0; f < 100; ++f) agc_legacy::ProcessVad(&vad, zeros.data(), zeros.size());
  // The short-term mean of the per-block levels converges on -16 * 2048.
  EXPECT_LE(vad.meanShortTerm, -32768 + 16);
  // The long-term mean is a running average whose weight on the past is capped, so it moves toward
  // the same floor more slowly.
  EXPECT_LE(vad.meanLongTerm, -32000);
}

TEST(LegacyGainControlTest, At32kHzOnlyTheFirst80SamplesFeedTheEnergy) {
  struct Case {
    uint32_t rate;
    bool tail_counts;
  };
  for (const Case& c : {Case{16000, true}, Case{32000, false}, Case{48000, false}}) {
    // b equals a in its first 80 samples and holds a quarter of a's value in the rest.
    std::vector<int16_t> a(160), b(160);
    for (size_t i = 0; i < 160; ++i) a[i] = b[i] = static_cast<int16_t>(3000 * std::sin(0.2 * i));
    for (size_t i = 80; i < 160; ++i) b[i] = static_cast<int16_t>(b[i] / 4);
    // Each signal gets its own fresh filter state, so the two runs start alike.
    int32_t state_a[8] = {}, state_b[8] = {};
    int32_t energy_a[5], energy_b[5];
    agc_legacy::MicEnergies(c.rate, a.data(), state_a, energy_a);
    agc_legacy::MicEnergies(c.rate, b.data(), state_b, energy_b);
    // At 16 kHz each of the five blocks downsamples 32 samples, so blocks 0 and 1 cover samples
    // 0..63 and must match, while blocks 2..4 reach into the quartered tail; at the other rates
    // only samples 0..79 are read, so every block matches.
    for (int block = 0; block < 5; ++block) {
      if (c.tail_counts && block >= 2) {  // 32 samples a block at 16 kHz
        EXPECT_GT(energy_a[block], energy_b[block]) << c.rate << " block " << block;
      } else {
        EXPECT_EQ(energy_a[block], energy_b[block]) << c.rate << " block " << block;
      }
    }
  }
}

TEST(LegacyGainControlTest, FixedDigitalGainFollowsTheTableAndSaturatesNothing) {
  Agc agc;
  // The digital core treats 48 kHz like 16 kHz, 160 samples per band; all three bands get the same
  // sine.
  ASSERT_EQ(0, VrtcAgc_Init(agc.get(), 0, 255, kAgcModeFixedDigital, 48000));
  ASSERT_EQ(0, VrtcAgc_set_config(agc.get(), {15, 6, 1}));
  std::array<std::vector<int16_t>, 3> bands;
  for (auto& b : bands) b.assign(160, 0);
  double in_energy = 0, out_energy = 0;
  for (int f = 0; f < 300; ++f) {
    for (size_t i = 0; i < 160; ++i) {
      const int16_t s = static_cast<int16_t>(1000 * std::sin(2 * M_PI * 440 * (f * 160 + i) / 16000.0));
      for (auto& b : bands) b[i] = s;
      // Energy is summed only over the last 100 frames, after the compressor's envelopes have had
      // 200 frames to settle.
      if (f >= 200) in_energy += double(s) * s;
    }
    int16_t* ptrs[] = {bands[0].data(), bands[1].data(), bands[2].data()};
    int32_t level = 0;
    uint8_t saturated = 0;
    ASSERT_EQ(0, VrtcAgc_Process(agc.get(), ptrs, 3, 160, ptrs, 0, &level, 0, &saturated));
    // Every band receives the gains computed from band 0, so identical input must give identical
    // output.
    EXPECT_EQ(bands[0], bands[1]);
    EXPECT_EQ(bands[0], bands[2]);
    if (f >= 200) {
      for (int16_t s : bands[0]) out_energy += double(s) * s;
    }
  }
  // -27 dBFS in: the compressor adds gain but stays below the 15 dB target.
  const double gain_db = 10 * std::log10(out_energy / in_energy);
  EXPECT_GT(gain_db, 3.0);
  EXPECT_LT(gain_db, 21.0);
}

// A transcription of the gain-table formula in Python integers.
constexpr char kGainTableModel[] = R"PY(
import sys
GEN = [int(round(256 * __import__('math').log2(1 + __import__('math').exp(k)))) for k in range(128)]
def div_half_away(n, d):
    neg = (n < 0) != (d < 0)
    a, b = abs(n), abs(d)
    q = (a + b // 2) // b
    return -q if neg else q
def lin(t):
    if t <= 0: return 0
    ip, f = t >> 14, t & 0x3FFF
    if f >> 13: fa = 16384 - (((16384 - f) * (32768 - 22817)) >> 13)
    else: fa = (f * (22817 - 16384)) >> 13
    s = ip - 14
    fp = fa << s if s >= 0 else fa >> -s
    return min((1 << ip) + fp, 2**31 - 1)
def table(G, T, lim, A):
    dg = (2 * G + 1) // 3
    mg = max((A - T) + int((2 * (G - A) + 1) / 3), A - T)
    li = 2 + (A * 8192) // 24660
    cmg = GEN[dg]
    den = 20 * cmg
    out = []
    for i in range(32):
        x = 2 * (i - 1) * 49321 + 1
        lvl = (dg << 14) - int(x / 3)
        a = abs(lvl); ip = a >> 14; fp = a & 0x3FFF
        if ip >= 127: la = GEN[127] << 6
        else: la = ((GEN[ip + 1] - GEN[ip]) * fp + (GEN[ip] << 14)) >> 8
        if lvl < 0: la = max(la - ((a * 23637) >> 14), 0)
        if lim and i < li:
            y = int(((i - 1) * 49321 - (T << 14) + 10) / 20)
        else:
            y = div_half_away(((mg * cmg) << 6) * 256 - la * dg * 256, den)
        t = (((y >> 1) * 54426 + 4096) >> 13) if y > 39000 else ((y * 54426 + 8192) >> 14)
        out.append(lin(t + (16 << 14)))
    return out
for line in open(sys.argv[1]):
    G, T, lim, A = map(int, line.split())
    print(" ".join(map(str, table(G, T, lim, A))))
)PY";

TEST(LegacyGainControlTest, GainTableEqualsAnIntegerModelOfItsFormula) {
  // The comparison needs python3 to run the model.
  if (!test::ToolAvailable("python3")) TOOL_MISSING_SKIP_OR_FAIL("python3");
  std::string cases;
  std::vector<std::array<int32_t, 32>> ours;
  // 6 gains × 4 targets × 2 limiter settings give 48 cases, one input line each.
  for (int gain : {0, 6, 9, 21, 40, 90}) {
    for (int target : {0, 3, 15, 31}) {
      for (int limiter : {0, 1}) {
        // The analog target grows with the gain and is at least 4; for gain 9 it is 4 + 50 / 11 =
        // 8.
        const int analog = std::max(4, 4 + (5 * gain + 5) / 11);
        std::array<int32_t, 32> table{};
        ASSERT_EQ(0, agc_legacy::CalculateGainTable(table.data(), gain, target, limiter, analog));
        ours.push_back(table);
        cases += std::to_string(gain) + " " + std::to_string(target) + " " +
                 std::to_string(limiter) + " " + std::to_string(analog) + "\n";
      }
    }
  }
  // The script prints one line of 32 gains per input line, in the same order as ours.
  const test::CommandResult result = test::RunPythonScript(kGainTableModel, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  for (size_t c = 0; c < ours.size(); ++c) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "case " << c;
    std::istringstream values(line);
    for (int i = 0; i < 32; ++i) {
      int64_t v = 0;
      ASSERT_TRUE(values >> v);
      EXPECT_EQ(v, ours[c][i]) << "case " << c << " entry " << i;
    }
  }
  int32_t table[32];
  // Gain 200 gives a compression step of (400 + 1) / 3 = 133, outside the generator table's
  // 0..127, so the call is refused.
  EXPECT_EQ(-1, agc_legacy::CalculateGainTable(table, 200, 3, 1, 4));
}

}  // namespace
}  // namespace vrtc
