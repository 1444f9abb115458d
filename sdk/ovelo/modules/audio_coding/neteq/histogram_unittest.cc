// The forgetting histogram under the engine's delay optimizers is the SDK's
// runtime-free class (its archive is linked into both libraries); these
// tests hold it to the rules the engine relies on.
#include "modules/audio_coding/neteq/histogram.h"

#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

// The sum starts from int64_t, so the total is added in 64 bits and compares directly with
// int64_t{1} << 30.
int64_t Sum(const std::vector<int>& buckets) {
  return std::accumulate(buckets.begin(), buckets.end(), int64_t{0});
}

// Per the model, Reset halves 16386 into each bucket and shifts it left by 16. That gives 8193,
// 4096, down to 1 at index 13. The total is 8193 + 8191 = 16384, shifted by 16 is 2^30.
TEST(OveloHistogram, ResetHalvesFromTheFirstBucket) {
  Histogram histogram(20, 32440, 2.0);
  histogram.Reset();
  const std::vector<int>& b = histogram.buckets();
  EXPECT_EQ(8193 << 16, b[0]);
  EXPECT_EQ(4096 << 16, b[1]);
  EXPECT_EQ(1 << 16, b[13]);
  EXPECT_EQ(0, b[14]);
  EXPECT_EQ(int64_t{1} << 30, Sum(b));
  EXPECT_EQ(0, histogram.forget_factor());
}

// The factor becomes (1 − w / (count + 1)) · 32768 after each add. After the first add (count 1)
// that is 0, after the second (count 2) it is 10922. From then on it rises until it reaches 32440
// and stays there.
TEST(OveloHistogram, StartWeightTwoGivesFactorsZeroZeroThenThird) {
  Histogram histogram(100, 32440, 2.0);
  histogram.Reset();
  std::vector<int> used;
  for (int i = 0; i < 200; ++i) {
    used.push_back(histogram.forget_factor());
    histogram.Add(i % 7);
    // Add must keep the buckets summing to exactly 2^30 after every sample, not only on average.
    ASSERT_EQ(int64_t{1} << 30, Sum(histogram.buckets())) << i;
  }
  EXPECT_EQ(0, used[0]);
  EXPECT_EQ(0, used[1]);
  EXPECT_EQ(10922, used[2]);  // 32768 * (1 - 2/3), truncated
  for (size_t i = 3; i < used.size(); ++i) {
    EXPECT_GE(used[i], used[i - 1]);
    EXPECT_LE(used[i], 32440);
  }
  EXPECT_EQ(32440, used.back());
  // The first sample took all the weight: the quantile is its bucket.
  Histogram fresh(100, 32440, 2.0);
  fresh.Reset();
  // With factor 0 the add scales every bucket to 0 and gives bucket 42 all of (32768 − 0) << 15 =
  // 2^30.
  fresh.Add(42);
  EXPECT_EQ(1 << 30, fresh.buckets()[42]);
  EXPECT_EQ(42, fresh.Quantile(1 << 29));
}

// A probability of exactly bucket 0's weight still returns 0. One more steps to bucket 1.
TEST(OveloHistogram, QuantileWalksFromTheLowEnd) {
  Histogram histogram(10, 32440);
  histogram.Reset();  // 1/2, 1/4, 1/8 ...
  EXPECT_EQ(0, histogram.Quantile(8193 << 16));
  EXPECT_EQ(1, histogram.Quantile((8193 << 16) + 1));
  EXPECT_EQ(9, histogram.Quantile(1 << 30));           // the last index at most
}

// The update, forgetting and quantile rules written from their definitions.
constexpr char kHistogramModel[] = R"PY(
import sys
lines = open(sys.argv[1]).read().split('\n')
n, base, w = int(lines[0].split()[0]), int(lines[0].split()[1]), float(lines[0].split()[2])
w = None if w < 0 else w
def reset():
    b, p = [], 16386
    for _ in range(n):
        p >>= 1
        b.append(p << 16)
    return b
b, ff, count, out = reset(), 0, 0, []
for line in lines[1:]:
    if not line: continue
    op, v = line.split()
    v = int(v)
    if op == 'A':
        b = [(x * ff) >> 15 for x in b]
        i = max(0, min(v, n - 1))
        b[i] += (32768 - ff) << 15
        e = sum(b) - (1 << 30)
        for k in range(n):
            if e == 0: break
            c = min(abs(e), b[k] >> 4) * (-1 if e > 0 else 1)
            b[k] += c
            e += c
        count += 1
        if w is not None:
            if ff != base:
                ff = max(0, min(base, int((1.0 - w / (count + 1)) * 32768)))
        else:
            ff += (base - ff + 3) >> 2
        assert sum(b) == 1 << 30
        out.append('%d %d' % (ff, sum(x * (k + 1) for k, x in enumerate(b)) % 1000000007))
    elif op == 'Q':
        s, i = (1 << 30) - b[0], 0
        while s > (1 << 30) - v and i < n - 1:
            i += 1
            s -= b[i]
        out.append(str(i))
print('\n'.join(out))
)PY";

// Drives the histogram and the Python model with the same sequence. Nine adds are followed by one
// quantile query with a uniform Q30 probability. Each add reports the forget factor and a checksum
// Σ b[k]·(k+1) mod 1000000007, which compares every bucket without printing them.
TEST(OveloHistogram, MatchesQ30ModelWithAndWithoutStartWeight) {
  struct Case {
    int buckets;
    int forget_factor;
    // Passed to the model as −1, which it reads as no start weight. The factor then approaches the
    // base by (base − ff + 3) >> 2 per add.
    double start_weight;  // < 0: none
  };
  for (const Case& c : std::vector<Case>{{100, 32745, 2.0}, {600, 32440, 2.0}, {50, 30000, -1},
                                         {100, 32745, 3.5}}) {
    Histogram histogram(static_cast<size_t>(c.buckets), c.forget_factor,
                        c.start_weight < 0 ? absl::nullopt : absl::make_optional(c.start_weight));
    histogram.Reset();
    // Seeded by the bucket count, so the two 100-bucket cases see the same draws and differ only
    // in factor and start weight.
    std::mt19937 random(static_cast<unsigned>(c.buckets));
    std::geometric_distribution<int> delay(0.15);
    std::uniform_int_distribution<int> probability(0, 1 << 30);
    std::string input = std::to_string(c.buckets) + " " + std::to_string(c.forget_factor) + " " +
                        std::to_string(c.start_weight) + "\n";
    std::ostringstream produced;
    for (int i = 0; i < 1500; ++i) {
      if (i % 10 == 9) {
        const int p = probability(random);
        input += "Q " + std::to_string(p) + "\n";
        produced << histogram.Quantile(p) << "\n";
        continue;
      }
      // Every 97th operation adds the bucket count so the index lies past the end. The model
      // clamps such an index into the last bucket.
      const int index = delay(random) + (i % 97 == 0 ? c.buckets : 0);  // a few past the end
      input += "A " + std::to_string(index) + "\n";
      histogram.Add(index);
      int64_t weighted = 0;
      for (size_t k = 0; k < histogram.buckets().size(); ++k) {
        weighted += int64_t{histogram.buckets()[k]} * static_cast<int64_t>(k + 1);
      }
      produced << histogram.forget_factor() << " " << weighted % 1000000007 << "\n";
    }
    const ::test::CommandResult result = ::test::RunPythonScript(kHistogramModel, input);
    ASSERT_EQ(0, result.exit_status) << result.output;
    EXPECT_EQ(produced.str(), result.output) << c.buckets << " " << c.start_weight;
  }
}

}  // namespace
}  // namespace vrtc
