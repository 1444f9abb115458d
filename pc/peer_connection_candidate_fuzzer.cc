// libFuzzer entry point for remote ICE candidates: each input line is one
// candidate, its first byte choosing the m-line index (-1 to 2) and the mid
// ("" or one of the offer's), the rest the "candidate:" text. A real
// connection holding a remote audio/video offer gets every line through
// AddIceCandidate; whatever it took is removed again, so the description
// does not grow across inputs.
// Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-asan/pc/peer_connection_candidate_fuzzer -max_total_time=60 corpus/ pc/peer_connection_candidate_fuzzer_seeds
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "api/jsep.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "rtc_base/logging.h"

namespace {

struct Setup {
  Setup() : factory(/*with_media_engine=*/true) {
    vrtc::test::TestPeer offerer(&factory);
    offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO);
    offerer.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_VIDEO);
    offer = offerer.CreateOffer().MoveValue();
    peer = std::make_unique<vrtc::test::TestPeer>(&factory);
    peer->SetRemote("offer", offer);
  }
  vrtc::test::TestFactory factory;
  std::string offer;
  std::unique_ptr<vrtc::test::TestPeer> peer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return new Setup();
  }();
  static const char* const kMids[] = {"", "0", "1", "9"};
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<rtcmedia::Candidate> taken;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const uint8_t selector = static_cast<uint8_t>(line[0]);
    vrtc::SdpParseError error;
    std::unique_ptr<vrtc::IceCandidateInterface> candidate(
        vrtc::ParseIceCandidate(kMids[selector & 3], static_cast<int>((selector >> 2) & 3) - 1, line.substr(1),
                                &error));
    if (candidate && setup->peer->pc()->AddIceCandidate(candidate.get())) taken.push_back(candidate->candidate());
  }
  if (!taken.empty()) setup->peer->pc()->RemoveIceCandidates(taken);
  return 0;
}
