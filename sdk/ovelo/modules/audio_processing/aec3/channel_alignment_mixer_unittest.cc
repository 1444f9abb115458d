#include "modules/audio_processing/aec3/channel_alignment_mixer.h"

#include <array>
#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

using Settings = EchoCanceller3Config::AlignmentMixingSettings;
constexpr Settings kAdaptive = {/*downmix=*/false, /*adaptive_selection=*/true, 10000.f,
                                /*prefer_first_two_channels=*/false};

// A block whose channel c holds the constant whose block energy is
// energies[c], with the sign flipped on odd samples so channels stay
// distinguishable by their first sample.
Aec3Block BlockWithEnergies(const std::vector<float>& energies) {
  Aec3Block block = MakeAec3Block(2, energies.size());
  for (size_t ch = 0; ch < energies.size(); ++ch) {
    const float amplitude = std::sqrt(energies[ch] / kBlockSize);
    for (size_t i = 0; i < kBlockSize; ++i) block[0][ch][i] = amplitude;
    block[1][ch].fill(-1.f);  // band 1 never reaches the output
  }
  return block;
}

int SelectedBy(ChannelAlignmentMixer* mixer, const Aec3Block& block) {
  std::array<float, kBlockSize> out;
  mixer->ProduceOutput(block, absl::MakeSpan(out));
  for (size_t ch = 0; ch < block[0].size(); ++ch) {
    if (out == block[0][ch]) return static_cast<int>(ch);
  }
  return -1;
}

TEST(OveloChannelAlignmentMixerTest, OneChannelIsCopiedWhateverTheSettings) {
  for (const Settings& settings :
       {Settings{true, true, 1.f, true}, kAdaptive, Settings{false, false, 10000.f, false}}) {
    ChannelAlignmentMixer mixer(1, settings);
    EXPECT_EQ(mixer.mode(), ChannelAlignmentMixer::Mode::kFixed);
    Aec3Block block = MakeAec3Block(1, 1);
    for (size_t i = 0; i < kBlockSize; ++i) block[0][0][i] = static_cast<float>(i) - 7.f;
    std::array<float, kBlockSize> out;
    mixer.ProduceOutput(block, absl::MakeSpan(out));
    EXPECT_EQ(out, block[0][0]);
  }
}

TEST(OveloChannelAlignmentMixerTest, DownmixIsTheSampleWiseMean) {
  ChannelAlignmentMixer mixer(3, Settings{true, true, 10000.f, true});
  EXPECT_EQ(mixer.mode(), ChannelAlignmentMixer::Mode::kDownmix);
  Aec3Block block = MakeAec3Block(1, 3);
  for (size_t i = 0; i < kBlockSize; ++i) {
    block[0][0][i] = static_cast<float>(i);
    block[0][1][i] = 3.f;
    block[0][2][i] = -static_cast<float>(2 * i);
  }
  std::array<float, kBlockSize> out;
  mixer.ProduceOutput(block, absl::MakeSpan(out));
  for (size_t i = 0; i < kBlockSize; ++i) {
    EXPECT_FLOAT_EQ(out[i], (static_cast<float>(i) + 3.f - 2.f * i) / 3.f) << i;
  }
  ChannelAlignmentMixer fixed(2, Settings{false, false, 10000.f, false});
  EXPECT_EQ(fixed.mode(), ChannelAlignmentMixer::Mode::kFixed);
  EXPECT_EQ(SelectedBy(&fixed, BlockWithEnergies({1.f, 100.f})), 0);
}

// A switch needs more than twice the current channel's energy.
TEST(OveloChannelAlignmentMixerTest, AdaptiveSwitchesOnlyForTwiceTheEnergy) {
  struct Case {
    float energy1;
    int selected;
  };
  for (const Case& c : {Case{1.5f, 0}, Case{3.f, 1}}) {
    ChannelAlignmentMixer mixer(2, kAdaptive);
    EXPECT_EQ(mixer.mode(), ChannelAlignmentMixer::Mode::kAdaptive);
    for (int block = 0; block < 500; ++block) {
      ASSERT_EQ(SelectedBy(&mixer, BlockWithEnergies({1.f, c.energy1})), c.selected)
          << c.energy1 << " block " << block;
    }
  }
}

// Blocks 1..15000 sum; block 15000 turns the sums into means (here 1 and 0);
// block 15001 is the first smoothed step, 1/2500 of the way to the new
// energy. 6000/2500 = 2.4 passes twice the mean of channel 0, 4000/2500 does
// not.
TEST(OveloChannelAlignmentMixerTest, SumsBecomeMeansAtBlock15000ThenSmooth) {
  struct Case {
    float energy1_at_15001;
    int selected;
  };
  for (const Case& c : {Case{6000.f, 1}, Case{4000.f, 0}}) {
    ChannelAlignmentMixer mixer(2, kAdaptive);
    const Aec3Block steady = BlockWithEnergies({1.f, 0.f});
    for (int block = 1; block <= 15000; ++block) ASSERT_EQ(SelectedBy(&mixer, steady), 0);
    EXPECT_EQ(SelectedBy(&mixer, BlockWithEnergies({1.f, c.energy1_at_15001})), c.selected)
        << c.energy1_at_15001;
  }
}

// Channel 2 is the loudest and is taken first; once channel 0 has had more
// than 125 strong blocks (energy above 10000 * 64), only channels 0 and 1
// count and the stronger of them replaces channel 2 at once.
TEST(OveloChannelAlignmentMixerTest, FirstTwoChannelsTakeOverOnceStrong) {
  ChannelAlignmentMixer mixer(3, Settings{false, true, 10000.f, /*prefer=*/true});
  const Aec3Block block = BlockWithEnergies({700000.f, 0.f, 1e7f});
  for (int n = 1; n <= 126; ++n) ASSERT_EQ(SelectedBy(&mixer, block), 2) << n;
  EXPECT_EQ(SelectedBy(&mixer, block), 0);
  EXPECT_EQ(SelectedBy(&mixer, block), 0);

  ChannelAlignmentMixer no_preference(3, kAdaptive);
  for (int n = 1; n <= 200; ++n) ASSERT_EQ(SelectedBy(&no_preference, block), 2) << n;
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
