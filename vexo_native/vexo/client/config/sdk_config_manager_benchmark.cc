// The cost of one configuration lookup, which media threads pay through the
// key-lookup hook. Each lookup writes one info line when info logging is on.
#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"

namespace {

using vexo::client::config_manager::SDKConfigManager;

SDKConfigManager& Store() {
  static SDKConfigManager& store = [] () -> SDKConfigManager& {
    SDKConfigManager& instance = SDKConfigManager::instance();
    instance.installConfigDocument(nlohmann::json::parse(
        R"({"default": {"sctp_rto_min": "30"},
            "filters": [{"filter_white": [{}], "config": {"sctp_rto_max": "900"}}]})"));
    instance.loadConfig();
    return instance;
  }();
  return store;
}

// Arg 0: logging off (threshold "none"); 1: info lines built and written to
// the logger (no sink, no console echo).
void BM_LookupFromCatalogue(benchmark::State& state) {
  SDKConfigManager& store = Store();
  rtc::SetLogSeverityThreshold(state.range(0) ? rtc::LS_INFO : rtc::LS_NONE);
  for (auto _ : state) benchmark::DoNotOptimize(store.getConfigString("sctp_init_rtx_max_num"));
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
}
BENCHMARK(BM_LookupFromCatalogue)->Arg(0)->Arg(1);

void BM_LookupFromFilterLayer(benchmark::State& state) {
  SDKConfigManager& store = Store();
  rtc::SetLogSeverityThreshold(state.range(0) ? rtc::LS_INFO : rtc::LS_NONE);
  for (auto _ : state) benchmark::DoNotOptimize(store.getConfigString("sctp_rto_max"));
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
}
BENCHMARK(BM_LookupFromFilterLayer)->Arg(0)->Arg(1);

}  // namespace
