// Bounded random-input runs of the Opus fuzz targets: random bytes and
// mutated packets of the real encoder on every decoder, and random and
// mutated SDP parameter maps. CI runs them under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/opus/test/opus_fuzz_targets.h"
#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"
#include "test/seed_files.h"

namespace {

std::vector<uint8_t> Input(uint8_t first, const std::string& rest) {
  std::vector<uint8_t> input = {first};
  input.insert(input.end(), rest.begin(), rest.end());
  return input;
}

// The checked-in seeds and finds of both targets, among them a remote format
// whose layout libopus refuses (no stream at all), which once stopped the
// process in the multi-channel encoder's constructor.
TEST(OpusFuzzTest, CheckedInSeedsAndFinds) {
  const std::vector<std::string> configs = test::ReadSeedFiles(OPUS_CONFIG_SEEDS);
  ASSERT_GE(configs.size(), 3u);
  for (const std::string& seed : configs) {
    opus_test::FuzzOpusConfigOnce(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  const std::vector<std::string> payloads = test::ReadSeedFiles(OPUS_PAYLOAD_SEEDS);
  ASSERT_GE(payloads.size(), 1u);
  for (const std::string& seed : payloads) {
    opus_test::FuzzOpusPayloadOnce(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
}

TEST(OpusFuzzTest, RandomAndMutatedPayloads) {
  std::vector<std::string> seeds;
  for (int frame_ms : {10, 20, 60}) {
    for (size_t channels : {size_t{1}, size_t{2}}) {
      auto p = opus_test::EncodeSpeechPackets(32000, frame_ms, true, 6, channels);
      seeds.insert(seeds.end(), p.begin(), p.end());
    }
  }
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    for (uint8_t decoder = 0; decoder < 3; ++decoder) {
      const std::vector<uint8_t> input = Input(decoder, seed);
      opus_test::FuzzOpusPayloadOnce(input.data(), input.size());
    }
  }
  std::mt19937 random(20261214);
  for (int i = 0; i < 3000; ++i) {
    std::string payload = seeds[random() % seeds.size()];
    switch (random() % 4) {
      case 0:
        for (int flips = 1 + random() % 4; flips > 0; --flips) {
          payload[random() % payload.size()] ^= static_cast<char>(1u << (random() % 8));
        }
        break;
      case 1:
        payload.resize(random() % (payload.size() + 1));
        break;
      case 2:  // Any TOC byte, in particular every frame-count code.
        payload[0] = static_cast<char>(random());
        break;
      default:
        payload.assign(random() % 64, '\0');
        for (char& c : payload) c = static_cast<char>(random());
        break;
    }
    const std::vector<uint8_t> input = Input(static_cast<uint8_t>(random()), payload);
    opus_test::FuzzOpusPayloadOnce(input.data(), input.size());
  }
}

TEST(OpusFuzzTest, RandomParameterMaps) {
  const std::vector<std::string> seeds = {
      "stereo=1;ptime=40;maxaveragebitrate=600000;useinbandfec=1",
      "num_streams=4;coupled_streams=2;channel_mapping=0,4,1,2,3,5",
      "num_streams=1;coupled_streams=1;channel_mapping=0,0,1;maxplaybackrate=16000",
      "minptime=30;maxptime=60;usedtx=1;dtxmaxconsecutive=-3;dred=101",
  };
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    std::string text = seeds[random() % seeds.size()];
    for (int flips = random() % 4; flips > 0; --flips) {
      text[random() % text.size()] = static_cast<char>("0123456789,;=x-"[random() % 15]);
    }
    const uint8_t name_and_rate = static_cast<uint8_t>(random());
    const uint8_t channels = static_cast<uint8_t>(random() % 9);
    std::vector<uint8_t> input = {name_and_rate, channels};
    input.insert(input.end(), text.begin(), text.end());
    opus_test::FuzzOpusConfigOnce(input.data(), input.size());
  }
}

}  // namespace
