// Cost of log statements on hot paths: a disabled statement must stay a load
// and a compare; an emitted line with one sink shows the formatting cost.
#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"

namespace rtc {
namespace {

class NullSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    benchmark::DoNotOptimize(message.data());
  }
};

void BM_DisabledLogStatement(benchmark::State& state) {
  SetLogSeverityThreshold(LS_WARNING);
  int packet = 0;
  for (auto _ : state) {
    RTC_LOG(LS_INFO) << "packet " << packet << " ssrc " << 12345u << " " << 1.5;
    benchmark::DoNotOptimize(++packet);
  }
  SetLogSeverityThreshold(LS_NONE);
}
BENCHMARK(BM_DisabledLogStatement);

void BM_EmittedLineOneSink(benchmark::State& state) {
  NullSink sink;
  AddLogSink(&sink);
  SetLogSeverityThreshold(LS_INFO);
  int packet = 0;
  for (auto _ : state) {
    RTC_LOG(LS_INFO) << "packet " << packet++ << " ssrc " << 12345u << " " << 1.5;
  }
  SetLogSeverityThreshold(LS_NONE);
  RemoveLogSink(&sink);
}
BENCHMARK(BM_EmittedLineOneSink);

}  // namespace
}  // namespace rtc
