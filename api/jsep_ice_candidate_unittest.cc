/*
 * Tests the JSEP candidate and its collection: the accessors, the SDP text ToString writes for
 * each candidate type, the matching rules of HasCandidate and remove, and that moving a collection
 * empties its source. Candidates added with new are owned and deleted by the collections.
 */
#include "api/jsep_ice_candidate.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "rtc_base/socket_address.h"

namespace vrtc {
namespace {

// A host UDP candidate of component 1 with foundation "1", generation 0 and fixed credentials;
// only address, port and priority vary between callers.
rtcmedia::Candidate MakeCandidate(const char* ip, int port, uint32_t priority) {
  rtcmedia::Candidate c(1, "udp", rtc::SocketAddress(ip, port), priority,
                        "ufrag", "pwd", "local", 0, "1");
  return c;
}

TEST(JsepIceCandidateTest, AccessorsReturnWhatItWasBuiltWith) {
  rtcmedia::Candidate c = MakeCandidate("192.0.2.1", 1000, 5);
  c.set_url("stun:stun.example.org:3478");
  JsepIceCandidate candidate("audio", 2, c);
  EXPECT_EQ(candidate.sdp_mid(), "audio");
  EXPECT_EQ(candidate.sdp_mline_index(), 2);
  EXPECT_TRUE(candidate.candidate() == c);
  EXPECT_EQ(candidate.server_url(), "stun:stun.example.org:3478");
}

TEST(JsepIceCandidateTest, ToStringWritesTheCandidateLine) {
  struct Case {
    const char* protocol;
    const char* type;
    const char* related;  // null: no related address
    uint16_t network_id;
    uint16_t network_cost;
    const char* username;
    const char* expected;  // "": no line
  };
  // Each row gives the candidate's fields and the exact line expected. Per the rows, ufrag,
  // network-id and network-cost appear only when set, raddr and rport only with a related address,
  // and tcptype only for TCP. The "unknown" type has no SDP name, so it yields no line.
  const Case kCases[] = {
      {"udp", "local", nullptr, 0, 0, "", "candidate:1 1 udp 5 192.0.2.1 1000 typ host generation 0"},
      {"udp", "stun", "10.0.0.1", 3, 10, "Ab12",
       "candidate:1 1 udp 5 192.0.2.1 1000 typ srflx raddr 10.0.0.1 rport 7 generation 0 "
       "ufrag Ab12 network-id 3 network-cost 10"},
      {"tcp", "local", nullptr, 0, 0, "",
       "candidate:1 1 tcp 5 192.0.2.1 1000 typ host tcptype passive generation 0"},
      {"udp", "relay", "2001:db8::1", 0, 0, "",
       "candidate:1 1 udp 5 192.0.2.1 1000 typ relay raddr 2001:db8::1 rport 7 generation 0"},
      {"udp", "prflx", nullptr, 0, 0, "", "candidate:1 1 udp 5 192.0.2.1 1000 typ prflx generation 0"},
      {"udp", "unknown", nullptr, 0, 0, "", ""},
  };
  for (const Case& c : kCases) {
    rtcmedia::Candidate candidate(1, c.protocol, rtc::SocketAddress("192.0.2.1", 1000), 5,
                                  c.username, "secret-password", c.type, 0, "1", c.network_id,
                                  c.network_cost);
    if (c.related) candidate.set_related_address(rtc::SocketAddress(c.related, 7));
    if (std::string(c.protocol) == "tcp") candidate.set_tcptype("passive");
    JsepIceCandidate jsep("0", 0, candidate);
    // Seeded with text so that the check below proves ToString replaces the output even when it
    // fails.
    std::string out = "stale";
    // ToString must return true exactly when a non-empty line is expected.
    EXPECT_EQ(*c.expected != 0, jsep.ToString(&out)) << c.expected;
    EXPECT_EQ(c.expected, out);
    // The password never appears in the written line, for any row.
    EXPECT_EQ(std::string::npos, out.find("secret-password"));
  }
  // A host name stands in for an unresolved address.
  rtcmedia::Candidate named(1, "udp", rtc::SocketAddress("abc.local", 9), 5, "", "", "local", 0,
                            "f");
  std::string out;
  // The foundation "f" and the host name are written as given.
  ASSERT_TRUE(JsepIceCandidate("0", 0, named).ToString(&out));
  EXPECT_EQ("candidate:f 1 udp 5 abc.local 9 typ host generation 0", out);
  // A null output is refused rather than written.
  EXPECT_FALSE(JsepIceCandidate("0", 0, named).ToString(nullptr));
}

TEST(JsepCandidateCollectionTest, KeepsInsertionOrder) {
  JsepCandidateCollection collection;
  EXPECT_EQ(collection.count(), 0u);
  collection.add(new JsepIceCandidate("audio", 0, MakeCandidate("192.0.2.1", 1, 1)));
  collection.add(new JsepIceCandidate("video", 1, MakeCandidate("192.0.2.2", 2, 2)));
  collection.add(new JsepIceCandidate("audio", 0, MakeCandidate("192.0.2.3", 3, 3)));
  ASSERT_EQ(collection.count(), 3u);
  EXPECT_EQ(collection.at(0)->candidate().priority(), 1u);
  EXPECT_EQ(collection.at(1)->sdp_mid(), "video");
  EXPECT_EQ(collection.at(2)->candidate().priority(), 3u);
}

TEST(JsepCandidateCollectionTest, HasCandidateNeedsSameSectionAndEquivalence) {
  JsepCandidateCollection collection;
  const rtcmedia::Candidate held = MakeCandidate("192.0.2.1", 1000, 10);
  collection.add(new JsepIceCandidate("audio", 0, held));

  // Equivalent: the priority and id take no part.
  rtcmedia::Candidate equivalent = held;
  equivalent.set_priority(99);
  equivalent.set_id("another");
  JsepIceCandidate same("audio", 0, equivalent);
  EXPECT_TRUE(collection.HasCandidate(&same));

  JsepIceCandidate other_mid("video", 0, held);
  // Six bytes ending in a NUL: the mid compares byte-wise, so it differs from the five-byte mid
  // held.
  JsepIceCandidate longer_mid(std::string("audio\0", 6), 0, held);
  JsepIceCandidate other_index("audio", 1, held);
  rtcmedia::Candidate different = held;
  // A different generation makes the candidates not equivalent.
  different.set_generation(1);
  JsepIceCandidate not_equivalent("audio", 0, different);
  for (const JsepIceCandidate* c :
       {&other_mid, &longer_mid, &other_index, &not_equivalent}) {
    EXPECT_FALSE(collection.HasCandidate(c))
        << c->sdp_mid().size() << " " << c->sdp_mline_index();
  }
}

TEST(JsepCandidateCollectionTest, RemoveTakesOnlyTheFirstMatch) {
  JsepCandidateCollection collection;
  collection.add(new JsepIceCandidate("audio", 0, MakeCandidate("192.0.2.9", 9, 1)));
  collection.add(new JsepIceCandidate("audio", 0, MakeCandidate("192.0.2.1", 1, 2)));
  collection.add(new JsepIceCandidate("video", 1, MakeCandidate("192.0.2.1", 1, 3)));

  // Matching for removal looks at component, protocol and address only.
  rtcmedia::Candidate target = MakeCandidate("192.0.2.1", 1, 77);
  target.set_username("different");
  // The first entry's address differs, so the second entry (priority 2) is taken; the third, with
  // the same address in another section, stays.
  EXPECT_EQ(collection.remove(target), 1u);
  ASSERT_EQ(collection.count(), 2u);
  EXPECT_EQ(collection.at(0)->candidate().priority(), 1u);
  EXPECT_EQ(collection.at(1)->candidate().priority(), 3u);

  // The next call takes the video entry because removal ignores the media section. After that
  // nothing matches, and the count stays at 1.
  EXPECT_EQ(collection.remove(target), 1u);
  EXPECT_EQ(collection.remove(target), 0u);
  ASSERT_EQ(collection.count(), 1u);
  EXPECT_EQ(collection.at(0)->candidate().priority(), 1u);
}

TEST(JsepCandidateCollectionTest, MovingLeavesTheSourceEmpty) {
  JsepCandidateCollection source;
  source.add(new JsepIceCandidate("audio", 0, MakeCandidate("192.0.2.1", 1, 1)));
  source.add(new JsepIceCandidate("audio", 0, MakeCandidate("192.0.2.2", 2, 2)));
  JsepCandidateCollection moved(std::move(source));
  EXPECT_EQ(moved.count(), 2u);
  // The source no longer owns the candidates, so only the moved-to collection deletes them.
  EXPECT_EQ(source.count(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.at(1)->candidate().priority(), 2u);
}

}  // namespace
}  // namespace vrtc
