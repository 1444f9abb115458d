// Media threads read the configuration per packet: the accessor's fast path
// plus one field read must stay a couple of loads.
#include <map>
#include <string>

#include "benchmark/benchmark.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace {

void BM_GetInstanceAndReadField(benchmark::State& state) {
  VexoGlobalConfig::GetInstance();  // built outside the timed loop
  for (auto _ : state) {
    const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
    benchmark::DoNotOptimize(config->DscpAudio);
  }
}
BENCHMARK(BM_GetInstanceAndReadField);

void BM_GetInstanceAndReadAtomicSwitch(benchmark::State& state) {
  VexoGlobalConfig::GetInstance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(VexoGlobalConfig::GetInstance()->IsMasEnabled());
  }
}
BENCHMARK(BM_GetInstanceAndReadAtomicSwitch)->ThreadRange(1, 4);

// The one-time cost paid by the first caller: 390 hook calls.
void BM_Construction(benchmark::State& state) {
  const std::map<std::string, std::string> answers = {
      {"enable_mas", "true"}, {"dscp_config_str", "true,46"}, {"neteq_v2_quantile", "0.95"}};
  SetConfigValueHook([&answers](const std::string& key) {
    auto it = answers.find(key);
    return it == answers.end() ? std::string() : it->second;
  });
  for (auto _ : state) {
    benchmark::DoNotOptimize(VexoGlobalConfig::CreateForTesting());
  }
  SetConfigValueHook(nullptr);
}
BENCHMARK(BM_Construction);

}  // namespace
