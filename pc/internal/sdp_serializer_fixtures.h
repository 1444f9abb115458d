// SDP texts for the serializer's tests and benchmarks: examples from the
// RFCs that define the lines the serializer reads (adapted where the system
// names its own data-channel format token), and a three-section offer of
// the size the system exchanges.
//
//   for (const sdp_test::Fixture& f : sdp_test::RfcFixtures()) Read(f.sdp);
#ifndef PC_INTERNAL_SDP_SERIALIZER_FIXTURES_H_
#define PC_INTERNAL_SDP_SERIALIZER_FIXTURES_H_

#include <string>
#include <vector>

namespace vrtc {
namespace sdp_test {

struct Fixture {
  std::string name;
  std::string sdp;  // lines end in "\r\n"
};

// One fixture per RFC named in its name.
std::vector<Fixture> RfcFixtures();

// An audio, video and data offer with candidates, SSRCs, simulcast RIDs and
// header extensions, about 6 KB long.
std::string ThreeSectionOffer();

// What a large description repeats `count` times, as a peer that wants the
// reader to spend time would send it.
enum class Repeated {
  kRtcpFb,      // distinct feedback lines over eight payload types and "*"
  kSsrc,        // cname and msid lines of distinct SSRCs, FID groups
  kCandidate,   // candidates of one section
  kTransportSetting,  // session-level x-mt lines of distinct transports
  kRtpmap,      // payload types on the m= line and rtpmap lines for them
  kSection,     // sections with a mid and a candidate each, all in BUNDLE
};
const char* RepeatedName(Repeated kind);
// A description that reads (lines end in "\r\n"), about 20 to 90 bytes per
// repetition.
std::string LargeDescription(Repeated kind, int count);

}  // namespace sdp_test
}  // namespace vrtc

#endif  // PC_INTERNAL_SDP_SERIALIZER_FIXTURES_H_
