// An offer/answer checker over descriptions parsed by the SDP engine
// (sdpengine::parse): RFC 3264 section counts, types, MIDs, rejected
// sections, directions and payload types, simulcast answered as receive with
// reversed RIDs (RFC 8853), RFC 5763 setup roles and the RFC 8843 BUNDLE
// rule. Every answer a test generates against an offer goes through the one
// checker.
//
//   std::vector<std::string> problems =
//       test::CheckOfferAnswer(sdpengine::parse(offer_text), sdpengine::parse(answer_text));
//   EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
#ifndef TEST_SDP_OFFER_ANSWER_CHECKER_H_
#define TEST_SDP_OFFER_ANSWER_CHECKER_H_

#include <string>
#include <vector>

#include "nlohmann/json.hpp"

namespace test {

// The problems found; empty when the answer fits the offer.
std::vector<std::string> CheckOfferAnswer(const nlohmann::json& offer, const nlohmann::json& answer);

// Checks an offer on its own: actpass everywhere (RFC 5763), unique mids,
// BUNDLE with exactly the non-rejected mids, SSRC groups over declared SSRCs
// (RFC 5576).
std::vector<std::string> CheckOffer(const nlohmann::json& offer);

// Helpers over a parsed description.
std::vector<std::string> Split(const std::string& text);  // at single blanks
std::string Direction(const nlohmann::json& media);       // "sendrecv" when absent
int Port(const nlohmann::json& media);                    // -1 when absent
bool HasBundleGroup(const nlohmann::json& session);
std::vector<std::string> BundleMids(const nlohmann::json& session);

}  // namespace test

#endif  // TEST_SDP_OFFER_ANSWER_CHECKER_H_
