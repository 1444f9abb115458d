// Bounded random-input run of the negotiation fuzzing step: random JSON and
// mutated realistic capability records. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "vexo_native/deps/libsfuclient/src/test/capability_generator.h"
#include "vexo_native/deps/libsfuclient/src/test/ortc_fuzz_target.h"

namespace sfuclient {
namespace {

using json = nlohmann::json;

// Picks one of ten scalar shapes with equal odds. Outcomes 8 and 9 both reach the default, so
// small integers from 0 to 127 come up twice as often as any other shape. The shapes are null, the
// result of test::Chance, small signed integers, unsigned integers up to UINT64_MAX, wide and
// extreme doubles including -0.0, strings taken from capability member values, and runs of 0 to
// 300 slashes.
json RandomScalar(std::mt19937* rng) {
  switch (std::uniform_int_distribution<int>(0, 9)(*rng)) {
    case 0:
      return nullptr;
    case 1:
      return test::Chance(rng, 50);
    case 2:
      return std::uniform_int_distribution<int64_t>(-300, 300)(*rng);
    case 3:
      return std::uniform_int_distribution<uint64_t>(0, UINT64_MAX)(*rng);
    case 4:
      return std::uniform_real_distribution<double>(-1e20, 1e20)(*rng);
    case 5:
      return test::Pick(rng, std::vector<double>{0.5, 101.0, -0.0, 1e300, -1e300});
    case 6:
      return test::Pick(rng, std::vector<std::string>{"", "audio/opus", "video/rtx", "Video/RS-FEC",
                                                      "video/H264", "sendrecv", "42e01f", "apt",
                                                      "nack", "audio", "video", " audio/x"});
    case 7:
      return std::string(std::uniform_int_distribution<size_t>(0, 300)(*rng), '/');
    default:
      return std::uniform_int_distribution<int>(0, 127)(*rng);
  }
}

json RandomValue(std::mt19937* rng, int depth) {
  // Any depth above 3 forces a scalar. Containers therefore sit at depths 0 to 3 at most, and half
  // of the calls stop early even at depth 0.
  if (depth > 3 || test::Chance(rng, 50)) return RandomScalar(rng);
  static const std::vector<std::string> kKeys = {
      "codecs", "headerExtensions", "mimeType", "kind", "preferredPayloadType", "payloadType",
      "clockRate", "channels", "parameters", "rtcpFeedback", "apt", "profile-level-id",
      "packetization-mode", "profile-id", "uri", "preferredId", "direction", "remotePayloadType",
      "localPayloadType", "localRtxPayloadType", "remoteRtxPayloadType", "localParameters",
      "type", "parameter", "sendId", "recvId", "encrypt", "numStreams", "fingerprints"};
  // Each container gets 0 to 5 draws. In an object, a key drawn twice overwrites its earlier
  // value, so the object can end up with fewer than `size` members.
  const int size = std::uniform_int_distribution<int>(0, 5)(*rng);
  json value = test::Chance(rng, 50) ? json::array() : json::object();
  for (int i = 0; i < size; ++i) {
    if (value.is_array()) {
      value.push_back(RandomValue(rng, depth + 1));
    } else {
      value[test::Pick(rng, kKeys)] = RandomValue(rng, depth + 1);
    }
  }
  return value;
}

// Replaces, removes or retypes a few members anywhere in `value`.
void Mutate(json* value, std::mt19937* rng, int depth = 0) {
  // Scalars, empty containers and depth past 6 return unchanged. The empty check also keeps
  // `size() - 1` below from wrapping to SIZE_MAX.
  if (!value->is_structured() || value->empty() || depth > 6) return;
  const size_t index = std::uniform_int_distribution<size_t>(0, value->size() - 1)(*rng);
  auto it = value->begin();
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  // Case 0 replaces the member with a value built at depth 2, so it holds at most two container
  // levels. Case 1 erases the member. Cases 2 and 3 descend into it, so half the mutations go
  // deeper, and a descent into a scalar changes nothing.
  switch (std::uniform_int_distribution<int>(0, 3)(*rng)) {
    case 0:
      *it = RandomValue(rng, 2);
      break;
    case 1:
      // `erase` invalidates `it`, which is why this branch breaks at once without touching it
      // again.
      value->erase(it);
      break;
    default:
      Mutate(&*it, rng, depth + 1);
  }
}

// Serializes the value and passes its bytes to the fuzz step. The result is true only when the
// step returns 1; any other result fails the test.
bool Feed(const json& value) {
  const std::string text = value.dump();
  return test::FuzzOrtcOnce(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == 1;
}

TEST(OrtcFuzzTest, RandomJson) {
  // The fixed seed makes every run replay the same 600 inputs, and a failing input is printed
  // through `value.dump()`.
  std::mt19937 rng(0x0277c);
  for (int i = 0; i < 600; ++i) {
    const json value = RandomValue(&rng, 0);
    // The assertion is wrapped in ASSERT_NO_THROW so that an exception leaving the fuzz step fails
    // this test instead of ending the process.
    ASSERT_NO_THROW(ASSERT_TRUE(Feed(value))) << value.dump();
  }
}

TEST(OrtcFuzzTest, MutatedCapabilities) {
  std::mt19937 rng(0xcafe);
  for (int i = 0; i < 600; ++i) {
    // Two generated capability records go into a single array. Each mutation starts again from
    // this top-level pair.
    json pair = json::array({test::RandomCapabilities(&rng), test::RandomCapabilities(&rng)});
    // Between 1 and 6 mutations are applied, so some inputs stay close to realistic records.
    for (int n = std::uniform_int_distribution<int>(1, 6)(rng); n > 0; --n) Mutate(&pair, &rng);
    ASSERT_NO_THROW(ASSERT_TRUE(Feed(pair))) << pair.dump();
  }
}

TEST(OrtcFuzzTest, TextThatIsNotJson) {
  // Each of these is empty text, truncated JSON, a bare partial keyword, non-ASCII bytes or a
  // malformed array inside an object, and each must give 0 without parsing as JSON.
  for (const char* text : {"", "{", "[1,", "nul", "\xff\xfe", "{\"codecs\":[}"}) {
    EXPECT_EQ(test::FuzzOrtcOnce(reinterpret_cast<const uint8_t*>(text), strlen(text)), 0);
  }
}

}  // namespace
}  // namespace sfuclient
