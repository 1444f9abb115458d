// Speed of the SDP engine on a realistic three-section offer (audio,
// simulcast video with FEC, data channel; about 6 KB): parsing in both modes,
// writing, and format-parameter parsing.
#include <string>

#include "benchmark/benchmark.h"
#include "sdp_engine/parser.h"
#include "sdp_engine/test/sdp_fixtures.h"
#include "sdp_engine/writer.h"

namespace sdpengine {
namespace {

const std::string& Offer() {
  static const std::string offer = test::WithCrLf(test::kClientOffer);
  return offer;
}

void ParseOffer(benchmark::State& state, bool grammar_mode) {
  setUseRegexSdpParser(grammar_mode);
  const std::string& offer = Offer();
  for (auto _ : state) {
    nlohmann::json session = parse(offer);
    benchmark::DoNotOptimize(session);
  }
  setUseRegexSdpParser(true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * offer.size());
  state.counters["offer_bytes"] = static_cast<double>(offer.size());
}

void BM_ParseOfferGrammarMode(benchmark::State& state) { ParseOffer(state, true); }
BENCHMARK(BM_ParseOfferGrammarMode);

void BM_ParseOfferScanMode(benchmark::State& state) { ParseOffer(state, false); }
BENCHMARK(BM_ParseOfferScanMode);

void BM_WriteOffer(benchmark::State& state) {
  setUseRegexSdpParser(true);
  const nlohmann::json parsed = parse(Offer());
  size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::json session = parsed;  // write() adds defaults to its argument
    std::string text = write(session);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_WriteOffer);

void BM_ParseFormatParameters(benchmark::State& state) {
  const std::string config = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
  for (auto _ : state) {
    nlohmann::json params = parseFormatParameters(config);
    benchmark::DoNotOptimize(params);
  }
}
BENCHMARK(BM_ParseFormatParameters);

}  // namespace
}  // namespace sdpengine
