// Bounded random and mutated inputs through the receive path (the libFuzzer
// target's step), so that every build exercises it.
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"
#include "vexo_native/vexo/client/signal/test/signal_receive_fuzz_target.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

void FeedReceivePath(const std::string& bytes) {
  test::FuzzSignalReceiveOnce(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(SignalReceiveFuzzTest, RandomAndMutatedPayloads) {
  std::mt19937 random(20261214);
  const std::string envelope =
      nlohmann::json{{"msgType", 2}, {"msgId", "m"}, {"eventData", {{"sdp", "a=ice-pwd:x\r\n"}}}}.dump();
  std::string seeds[2];
  CompressSignalPayload(SignalCompression::kGzip, envelope, &seeds[0]);
  CompressSignalPayload(SignalCompression::kBrotli, envelope, &seeds[1]);
  for (int round = 0; round < 600; ++round) {
    std::string input;
    if (round % 3 == 0) {
      input.resize(random() % 300);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      const bool brotli = round % 3 == 2;
      input = std::string(1, brotli ? '\1' : '\0') + seeds[brotli ? 1 : 0];
      for (int flips = 1 + random() % 4; flips > 0; --flips) {
        input[1 + random() % (input.size() - 1)] = static_cast<char>(random());
      }
      if (random() % 4 == 0) input.resize(1 + random() % (input.size() - 1));
    }
    FeedReceivePath(input);
  }
  // The seeds themselves decode to a well-formed envelope.
  FeedReceivePath(std::string(1, '\0') + seeds[0]);
  FeedReceivePath(std::string(1, '\1') + seeds[1]);
}

// The libFuzzer target's seeds stay regression inputs of every build.
TEST(SignalReceiveFuzzTest, SeedsRunThroughTheReceivePath) {
  const std::string folder = VEXO_SIGNAL_RECEIVE_SEEDS;
  std::ifstream index(folder + "/index.txt");
  ASSERT_TRUE(index.good());
  size_t seeds = 0;
  for (std::string name; std::getline(index, name);) {
    if (name.empty()) continue;
    std::ifstream file(folder + "/" + name, std::ios::binary);
    ASSERT_TRUE(file.good()) << name;
    FeedReceivePath(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
    ++seeds;
  }
  EXPECT_GE(seeds, 3u);
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
