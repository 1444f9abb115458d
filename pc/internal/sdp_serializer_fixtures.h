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

}  // namespace sdp_test
}  // namespace vrtc

#endif  // PC_INTERNAL_SDP_SERIALIZER_FIXTURES_H_
