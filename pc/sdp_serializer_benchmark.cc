// Speed of the SDP serializer: reading and writing a three-section offer of
// about 6 KB, and reading and writing one candidate line.
#include <string>

#include "api/candidate_sdp.h"
#include "api/jsep_ice_candidate.h"
#include "benchmark/benchmark.h"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr char kCandidate[] =
    "candidate:2542651599 1 udp 1686052607 203.0.113.7 46243 typ srflx raddr 192.168.0.196 "
    "rport 46243 generation 0 ufrag Qx7e network-id 1 network-cost 10";

void BM_ReadThreeSectionOffer(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  const std::string sdp = sdp_test::ThreeSectionOffer();
  for (auto _ : state) {
    JsepSessionDescription jdesc(SdpType::kOffer);
    SdpReadError error;
    if (!SdpToSessionDescription(sdp, &jdesc, &error)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(jdesc.description());
  }
  state.SetBytesProcessed(state.iterations() * sdp.size());
  state.counters["bytes"] = sdp.size();
}
BENCHMARK(BM_ReadThreeSectionOffer);

void BM_WriteThreeSectionOffer(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  JsepSessionDescription jdesc(SdpType::kOffer);
  SdpReadError error;
  if (!SdpToSessionDescription(sdp_test::ThreeSectionOffer(), &jdesc, &error)) {
    state.SkipWithError("read failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = SessionDescriptionToSdp(jdesc);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["bytes"] = bytes;
}
BENCHMARK(BM_WriteThreeSectionOffer);

void BM_ReadCandidateLine(benchmark::State& state) {
  for (auto _ : state) {
    JsepIceCandidate candidate("0", 0);
    SdpReadError error;
    if (!SdpToCandidate(kCandidate, &candidate, &error)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(candidate.candidate());
  }
}
BENCHMARK(BM_ReadCandidateLine);

void BM_WriteCandidateLine(benchmark::State& state) {
  JsepIceCandidate candidate("0", 0);
  SdpReadError error;
  if (!SdpToCandidate(kCandidate, &candidate, &error)) {
    state.SkipWithError("read failed");
    return;
  }
  for (auto _ : state) {
    std::string text = CandidateToSdp(candidate.candidate());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteCandidateLine);

}  // namespace
}  // namespace vrtc
