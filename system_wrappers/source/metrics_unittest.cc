/*
 * Tests that lookups return null while collection is off. It also tests a histogram built
 * directly: its clamping, its limit on distinct values and its locking.
 */
#include "system_wrappers/include/metrics.h"

#include <map>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(MetricsHistogramTest, LookupsReturnNullWhileCollectionIsOff) {
  EXPECT_EQ(GetCountsHistogram("Media.Delay", 1, 1000, 50), nullptr);
  EXPECT_EQ(GetEnumerationHistogram("Media.Codec", 10), nullptr);
}

TEST(MetricsHistogramTest, ClampsSamplesToTheRange) {
  MetricsHistogram histogram("Media.Delay", 10, 20, 5);
  for (int sample : {-100, 9, 10, 15, 20, 21, 1000})
    histogram.Add(sample);
  // -100 and 9 land on min - 1, which is 9; 20, 21 and 1000 land on max, which is 20.
  EXPECT_EQ(histogram.Samples(),
            (std::map<int, int>{{9, 2}, {10, 1}, {15, 1}, {20, 3}}));
}

TEST(MetricsHistogramTest, StopsLearningValuesAfterTheLimit) {
  MetricsHistogram histogram("Media.Many", 0, 100000, 50);
  for (int value = 0; value < 300; ++value)
    histogram.Add(value);
  // Values 0 to 299 already fill all 300 slots.
  histogram.Add(300);  // the 301st distinct value is dropped
  histogram.Add(7);    // a known value still counts
  std::map<int, int> samples = histogram.Samples();
  EXPECT_EQ(samples.size(), MetricsHistogram::kMaxSampleMapSize);
  EXPECT_EQ(samples.count(300), 0u);
  EXPECT_EQ(samples[7], 2);
}

TEST(MetricsHistogramTest, ConcurrentAddsAreAllCounted) {
  MetricsHistogram histogram("Media.Threads", 0, 10, 11);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&histogram] {
      for (int i = 0; i < 1000; ++i)
        histogram.Add(i % 5);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::map<int, int> samples = histogram.Samples();
  // Four threads each make 1000 adds spread over values 0 to 4, so every value must reach 800 with
  // no count lost.
  for (int value = 0; value < 5; ++value)
    EXPECT_EQ(samples[value], 800) << value;
}

}  // namespace
}  // namespace vrtc
