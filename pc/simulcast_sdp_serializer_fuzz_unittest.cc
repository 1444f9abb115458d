// Bounded random-input run of the "simulcast" and "rid" value readers:
// random text from the grammar's alphabet and mutated valid values. Whatever
// is accepted must write out as text that reads back to the same value.
// CI runs it under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/simulcast_sdp_serializer.h"

namespace vrtc {
namespace {

std::string Mutate(std::mt19937* rng, std::string text) {
  static const char kAlphabet[] = " ;,=~-_abcfrsv0123456789pt\r\n\x01\xff";
  std::uniform_int_distribution<int> op(0, 2);
  std::uniform_int_distribution<size_t> ch(0, sizeof(kAlphabet) - 2);
  const int steps = std::uniform_int_distribution<int>(1, 4)(*rng);
  for (int i = 0; i < steps; ++i) {
    size_t pos = text.empty() ? 0 : std::uniform_int_distribution<size_t>(0, text.size())(*rng);
    switch (op(*rng)) {
      case 0:
        text.insert(pos, 1, kAlphabet[ch(*rng)]);
        break;
      case 1:
        if (pos < text.size()) text.erase(pos, 1);
        break;
      default:
        if (pos < text.size()) text[pos] = kAlphabet[ch(*rng)];
        break;
    }
  }
  return text;
}

TEST(SimulcastSdpSerializerFuzzTest, RandomAndMutatedInput) {
  const std::vector<std::string> simulcast_seeds = {"send 1;2,~3", "recv a send b;c",
                                                    "send f,h;~q recv r"};
  const std::vector<std::string> rid_seeds = {"f send pt=96,97;max-width=1280;max-height=720",
                                              "r recv x;y=1", "1 send pt=100"};
  std::mt19937 rng(20261214);
  SimulcastSdpSerializer serializer;
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string& seed = simulcast_seeds[i % simulcast_seeds.size()];
    const std::string simulcast_text = Mutate(&rng, seed);
    auto simulcast = serializer.ReadSimulcast(simulcast_text);
    if (simulcast.ok()) {
      ++accepted;
      auto again = serializer.ReadSimulcast(serializer.WriteSimulcast(simulcast.value()));
      ASSERT_TRUE(again.ok()) << simulcast_text;
      EXPECT_EQ(serializer.WriteSimulcast(simulcast.value()),
                serializer.WriteSimulcast(again.value()));
    } else {
      EXPECT_EQ(RTCErrorType::SYNTAX_ERROR, simulcast.error().type());
    }
    const std::string rid_text = Mutate(&rng, rid_seeds[i % rid_seeds.size()]);
    auto rid = serializer.ReadRid(rid_text);
    if (rid.ok()) {
      ++accepted;
      const std::string written = serializer.WriteRid(rid.value());
      auto again = serializer.ReadRid(written);
      ASSERT_TRUE(again.ok()) << rid_text << " -> " << written;
      EXPECT_EQ(rid.value(), again.value()) << rid_text;
    } else {
      EXPECT_EQ(RTCErrorType::SYNTAX_ERROR, rid.error().type());
    }
  }
  EXPECT_GT(accepted, 100);  // the mutations keep reaching the accepting paths
}

}  // namespace
}  // namespace vrtc
