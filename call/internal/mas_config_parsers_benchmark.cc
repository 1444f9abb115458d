// What a hostile configuration text can make the settings parsers cost:
// megabyte texts of many small items, one huge item, and many list tokens.
#include <string>

#include "benchmark/benchmark.h"
#include "call/internal/mas_config_parsers.h"
#include "rtc_base/logging.h"

namespace {

// Appends whole copies of part until the length reaches bytes, so the result can exceed bytes by
// up to one copy less a byte.
std::string Repeat(const std::string& part, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += part;
  return text;
}

void BM_PerfProfileManyItems(benchmark::State& state) {
  // Logging is switched off so the per-item log lines, which the parser writes for loaded and
  // rejected items alike, stay out of the measured time.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // Every item names level 7 with ten valid values, so each one is fully parsed and overwrites the
  // same entry.
  const std::string text = Repeat("7:3,2,0,2,1,3,0,0,0,0|", 1 << 20);
  for (auto _ : state) {
    vrtc::MASPerfProfileTable profile = vrtc::BuiltInMASPerfProfile();
    vrtc::ParseMASPerfProfile(text, &profile);
    benchmark::DoNotOptimize(profile);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PerfProfileManyItems);

void BM_PerfProfileOneHugeItem(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // One item whose many empty tokens are skipped one by one while its values far exceed ten, so
  // the whole item is scanned and then rejected by the count check.
  const std::string text = "7:" + Repeat("1,,", 1 << 20);
  for (auto _ : state) {
    vrtc::MASPerfProfileTable profile = vrtc::BuiltInMASPerfProfile();
    vrtc::ParseMASPerfProfile(text, &profile);
    benchmark::DoNotOptimize(profile);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PerfProfileOneHugeItem);

void BM_IntListManyTokens(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // Each token carries a leading blank and parses; the final comma leaves one empty token at the
  // end, which is skipped with a warning.
  const std::string text = Repeat(" 1100000,", 1 << 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vrtc::ParseMASIntList(text, {0}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IntListManyTokens);

}  // namespace
