/*
 * Runs the histogram factories and RtcHistogram through one test in a fixed order. With no store
 * installed, the factories return nullptr and the macros drop their samples. After
 * EnableForTesting, lookups by name share one histogram, samples are clamped and capped, and adds
 * from several threads all count. Because the store can never be removed again, the null checks
 * must come before EnableForTesting.
 */
#include "system_wrappers/include/metrics.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace metrics {
namespace {

// Runs in an executable of its own: once installed, the store stays.
void AddAtFixedCallSite(int sample) { RTC_HISTOGRAM_COUNTS("Audio.CallSite", sample, 1, 10, 5); }

TEST(OveloMetricsTest, NullWithoutStoreThenClampsAndCaps) {
  EXPECT_EQ(HistogramFactoryGetCounts("Audio.Test", 1, 100, 50), nullptr);
  EXPECT_EQ(HistogramFactoryGetEnumeration("Audio.Enum", 10), nullptr);
  // Dropped at the call site, which keeps asking.
  AddAtFixedCallSite(4);
  // A name built at run time is also dropped while there is no store.
  RTC_HISTOGRAM_COUNTS_DYNAMIC(std::string("Audio.") + "Dynamic", 4, 1, 10, 5);

  EnableForTesting();
  // These two adds give {4: 2}; the add made before the store existed is not counted.
  AddAtFixedCallSite(4);
  AddAtFixedCallSite(4);
  EXPECT_EQ(HistogramFactoryGetCounts("Audio.CallSite", 1, 10, 5)->Samples(),
            (std::map<int, int>{{4, 2}}));
  RTC_HISTOGRAM_COUNTS_DYNAMIC(std::string("Audio.") + "Dynamic", 4, 1, 10, 5);
  // The dynamic macro finds the store now and records its sample.
  EXPECT_EQ(HistogramFactoryGetCounts("Audio.Dynamic", 1, 10, 5)->Samples().at(4), 1);
  RtcHistogram* histogram = HistogramFactoryGetCounts("Audio.Test", 1, 100, 50);
  ASSERT_NE(histogram, nullptr);
  // Different bounds under an existing name still return the first histogram.
  EXPECT_EQ(HistogramFactoryGetCountsLinear("Audio.Test", 5, 6, 7), histogram);
  histogram->Add(-5);
  histogram->Add(250);
  histogram->Add(50);
  // -5 is clamped to min - 1 = 0 and 250 to max = 100; 50 is inside the range and is kept as it
  // is.
  EXPECT_EQ(histogram->Samples(), (std::map<int, int>{{0, 1}, {50, 1}, {100, 1}}));

  RtcHistogram* many = HistogramFactoryGetCounts("Audio.Many", 0, 100000, 50);
  for (int i = 0; i < 300; ++i) many->Add(i);
  many->Add(5000);  // a 301st value is dropped
  many->Add(7);     // a known one still counts
  const std::map<int, int> samples = many->Samples();
  // Values 0..299 fill the map, which shows the cap is 300 distinct values.
  EXPECT_EQ(samples.size(), 300u);
  EXPECT_EQ(samples.count(5000), 0u);
  EXPECT_EQ(samples.at(7), 2);

  RtcHistogram* enumeration = HistogramFactoryGetEnumeration("Audio.Enum", 10);
  ASSERT_NE(enumeration, nullptr);
  EXPECT_EQ(enumeration->min(), 1);
  EXPECT_EQ(enumeration->max(), 10);
  // An enumeration with boundary 10 gets one bucket more than its maximum.
  EXPECT_EQ(enumeration->bucket_count(), 11);

  // Samples from several threads all count.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      // Each thread looks the histogram up on every iteration, so the store's lock and the
      // histogram's lock are both contended; 4 threads × 1000 adds must give exactly 4000.
      for (int i = 0; i < 1000; ++i) HistogramFactoryGetCounts("Audio.Threads", 1, 10, 5)->Add(3);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(HistogramFactoryGetCounts("Audio.Threads", 1, 10, 5)->Samples().at(3), 4000);
}

}  // namespace
}  // namespace metrics
}  // namespace ovelo
}  // namespace vrtc
