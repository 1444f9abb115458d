// Bounded random-input run of the SDP readers: mutated RFC examples and
// offers, and mutated candidate lines, and the libFuzzer target's seeds as
// regression inputs. A read either fails with an error record or gives a
// description whose written text reads again.
// CI runs it under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/jsep_ice_candidate.h"
#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"

namespace vrtc {
namespace {

// Applies 1 to 6 random edits to a copy of `text`: insert, delete or replace one alphabet
// character, repeat a piece of up to 80 characters in place, or cut out up to 80 characters. On
// empty text the position is 0, and delete and replace do nothing.
std::string Mutate(std::mt19937* rng, std::string text) {
  static const char kAlphabet[] = " :=/;,~-*0123456789abmotvcsrx\r\n\t\x01\xff";
  std::uniform_int_distribution<int> op(0, 4);
  // sizeof counts the terminating NUL, so the last index drawn is the last real character of the
  // alphabet.
  std::uniform_int_distribution<size_t> ch(0, sizeof(kAlphabet) - 2);
  const int steps = std::uniform_int_distribution<int>(1, 6)(*rng);
  for (int i = 0; i < steps; ++i) {
    const size_t pos =
        text.empty() ? 0 : std::uniform_int_distribution<size_t>(0, text.size() - 1)(*rng);
    switch (op(*rng)) {
      case 0:
        text.insert(pos, 1, kAlphabet[ch(*rng)]);
        break;
      case 1:
        if (!text.empty()) text.erase(pos, 1);
        break;
      case 2:
        if (!text.empty()) text[pos] = kAlphabet[ch(*rng)];
        break;
      case 3: {  // repeat a piece, as a duplicated line would
        const size_t length = std::uniform_int_distribution<size_t>(0, 80)(*rng);
        // substr clamps at the end of the text, so a piece near the end is shorter than `length`.
        text.insert(pos, text.substr(pos, length));
        break;
      }
      default:  // cut a piece out
        text.erase(pos, std::uniform_int_distribution<size_t>(0, 80)(*rng));
        break;
    }
  }
  return text;
}

TEST(SdpSerializerFuzzTest, MutatedDescriptionsReadOrFailCleanly) {
  std::vector<std::string> seeds;
  for (const sdp_test::Fixture& f : sdp_test::RfcFixtures()) seeds.push_back(f.sdp);
  seeds.push_back(sdp_test::ThreeSectionOffer());
  // A fixed seed gives every run the same 6000 inputs, so any failure can be reproduced.
  std::mt19937 rng(20261214);
  int accepted = 0;
  for (int i = 0; i < 6000; ++i) {
    // The seeds are used in turn, each mutated afresh.
    const std::string text = Mutate(&rng, seeds[i % seeds.size()]);
    JsepSessionDescription jdesc(SdpType::kOffer);
    SdpReadError error;
    if (!SdpToSessionDescription(text, &jdesc, &error)) {
      // A failed read must leave no description behind in `jdesc`.
      EXPECT_EQ(jdesc.description(), nullptr);
      continue;
    }
    ++accepted;
    std::string written;
    ASSERT_TRUE(jdesc.ToString(&written));
    JsepSessionDescription again(SdpType::kOffer);
    // Anything that read once must write out as text that reads again. On failure, both texts are
    // printed.
    ASSERT_TRUE(SdpToSessionDescription(written, &again, &error))
        << error.line << ": " << error.description << "\n--- read\n" << text << "--- written\n"
        << written;
    EXPECT_EQ(again.description()->contents().size(), jdesc.description()->contents().size());
  }
  // This guards against mutations that always break the text, which would leave the round-trip
  // check untested.
  EXPECT_GT(accepted, 500) << "mutations should often keep the text readable";
}

// What the libFuzzer target checks, over its seeds: large descriptions of
// each repeated kind and inputs that once made it abort.
TEST(SdpSerializerFuzzTest, FuzzerSeedsReadAndWriteBackReadable) {
  int seeds = 0;
  // Directory order is unspecified, so each seed file is named in the trace.
  for (const auto& entry : std::filesystem::directory_iterator(NORVANE_SDP_FUZZER_SEEDS)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    ++seeds;
    JsepSessionDescription jdesc(SdpType::kOffer);
    SdpReadError error;
    // Unlike the mutated inputs, every seed must read.
    ASSERT_TRUE(SdpToSessionDescription(text.str(), &jdesc, &error))
        << error.line << ": " << error.description;
    std::string written;
    ASSERT_TRUE(jdesc.ToString(&written));
    // The written text is read back as an answer, as the libFuzzer target does.
    JsepSessionDescription again(SdpType::kAnswer);
    EXPECT_TRUE(SdpToSessionDescription(written, &again, &error))
        << error.line << ": " << error.description << "\n" << written;
  }
  // Catches an empty or wrong seed directory, which would otherwise pass trivially.
  EXPECT_GE(seeds, 5);
}

TEST(SdpSerializerFuzzTest, MutatedCandidatesReadOrFailCleanly) {
  // One seed without the "a=" prefix and CRLF, one with them, and one with a hostname, tcp options
  // and a maximal generation value.
  const std::vector<std::string> seeds = {
      "candidate:1 1 udp 2122260223 192.0.2.1 54321 typ host generation 0 ufrag u network-id 1",
      "a=candidate:2 2 tcp 1 2001:db8::1 9 typ srflx raddr 10.0.0.1 rport 7 tcptype so "
      "network-cost 50\r\n",
      "candidate:3 1 ssltcp 5 peer.local 443 typ relay generation 4294967295 pwd p"};
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = Mutate(&rng, seeds[i % seeds.size()]);
    JsepIceCandidate candidate("m", 0);
    SdpReadError error;
    if (!SdpToCandidate(text, &candidate, &error)) {
      // A rejected candidate must still say why.
      EXPECT_FALSE(error.description.empty()) << text;
      continue;
    }
    ++accepted;
    std::string written;
    // A candidate that cannot be written is not round-tripped.
    if (!candidate.ToString(&written)) continue;
    JsepIceCandidate again("m", 0);
    ASSERT_TRUE(SdpToCandidate(written, &again, &error)) << text << "\n" << written;
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace vrtc
