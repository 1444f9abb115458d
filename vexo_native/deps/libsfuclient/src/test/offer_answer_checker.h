// Offer/answer checks of parsed descriptions (sdpengine::parse), shared by the
// tests of the remote SDP and of the handlers: m-lines, mids, directions
// (RFC 3264), offered payloads, reversed simulcast rids, DTLS setup roles
// (RFC 5763) and the BUNDLE group.
//
//   auto problems = sfuclient::Sdp::oa_check::CheckOfferAnswer(
//       sdpengine::parse(offer), sdpengine::parse(answer));
//   EXPECT_TRUE(problems.empty());
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_OFFER_ANSWER_CHECKER_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_OFFER_ANSWER_CHECKER_H_

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

namespace sfuclient {
namespace Sdp {
namespace oa_check {

using json = nlohmann::json;

inline std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t space = text.find(' ', start);
    out.push_back(text.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

inline std::string Direction(const json& m) {
  return m.contains("direction") ? m["direction"].get<std::string>() : "sendrecv";
}

inline int Port(const json& m) { return m.value("port", -1); }

inline std::vector<std::string> BundleMids(const json& session) {
  for (const json& g : session.value("groups", json::array()))
    if (g.value("type", "") == "BUNDLE") return Split(g.value("mids", ""));
  return {};
}

// Checks `answer` against `offer` (both parsed). Returns the problems found.
inline std::vector<std::string> CheckOfferAnswer(const json& offer, const json& answer) {
  std::vector<std::string> problems;
  const json& om = offer["media"];
  const json& am = answer["media"];
  if (om.size() != am.size()) {
    problems.push_back("m-line count differs");
    return problems;
  }
  std::set<std::string> accepted;
  for (size_t i = 0; i < om.size(); ++i) {
    const std::string where = "m-line " + std::to_string(i) + ": ";
    const json& o = om[i];
    const json& a = am[i];
    if (o.value("type", "") != a.value("type", "")) problems.push_back(where + "media type differs");
    if (o.value("mid", "") != a.value("mid", "")) problems.push_back(where + "mid differs");
    if (Port(o) == 0 && Port(a) != 0) problems.push_back(where + "rejected offer answered");
    const bool rejected = Port(a) == 0;
    if (!rejected) accepted.insert(a.value("mid", ""));
    // RFC 3264 6.1: directions.
    const std::string od = Direction(o), ad = Direction(a);
    if (!rejected && o.value("type", "") != "application") {
      std::set<std::string> allowed;
      if (od == "sendonly") allowed = {"recvonly", "inactive"};
      if (od == "recvonly") allowed = {"sendonly", "inactive"};
      if (od == "sendrecv") allowed = {"sendrecv", "sendonly", "recvonly", "inactive"};
      if (od == "inactive") allowed = {"inactive"};
      if (allowed.count(ad) == 0) problems.push_back(where + "direction " + od + " answered " + ad);
      // Answer formats are among the offered ones.
      std::set<std::string> offered;
      for (const std::string& pt : Split(o.value("payloads", ""))) offered.insert(pt);
      for (const std::string& pt : Split(a.value("payloads", "")))
        if (offered.count(pt) == 0) problems.push_back(where + "payload " + pt + " not offered");
      // Simulcast send is answered with recv, rids reversed.
      if (o.contains("simulcast") && a.contains("simulcast")) {
        if (a["simulcast"].value("dir1", "") != "recv")
          problems.push_back(where + "simulcast not answered recv");
        for (const json& rid : a.value("rids", json::array())) {
          bool sent = false;
          for (const json& orid : o.value("rids", json::array()))
            sent |= orid.value("id", "") == rid.value("id", "") && orid.value("direction", "") == "send";
          if (!sent || rid.value("direction", "") != "recv")
            problems.push_back(where + "rid " + rid.value("id", "") + " not a reversed send rid");
        }
      }
    }
    // RFC 5763: an actpass offer is answered active or passive.
    const std::string os = o.value("setup", ""), as = a.value("setup", "");
    if (!rejected && os == "actpass" && as != "active" && as != "passive")
      problems.push_back(where + "setup actpass answered '" + as + "'");
  }
  std::vector<std::string> bundle = BundleMids(answer);
  std::set<std::string> bundled(bundle.begin(), bundle.end());
  if (bundled != accepted || bundled.size() != bundle.size())
    problems.push_back("BUNDLE does not list exactly the accepted mids");
  return problems;
}

// Checks a remote offer on its own: actpass everywhere (RFC 5763), unique
// mids, BUNDLE with exactly the non-rejected mids, SSRC groups over declared
// SSRCs (RFC 5576).
inline std::vector<std::string> CheckOffer(const json& offer) {
  std::vector<std::string> problems;
  std::set<std::string> mids, live;
  for (const json& m : offer["media"]) {
    const std::string mid = m.value("mid", "");
    if (!mids.insert(mid).second) problems.push_back("duplicate mid " + mid);
    if (Port(m) != 0) live.insert(mid);
    if (m.value("setup", "") != "actpass") problems.push_back(mid + ": offer setup not actpass");
    std::set<uint32_t> ssrcs;
    for (const json& s : m.value("ssrcs", json::array())) ssrcs.insert(s["id"].get<uint32_t>());
    for (const json& g : m.value("ssrcGroups", json::array()))
      for (const std::string& id : Split(g["ssrcs"].get<std::string>()))
        if (ssrcs.count(static_cast<uint32_t>(std::stoul(id))) == 0)
          problems.push_back(mid + ": group over undeclared ssrc " + id);
  }
  std::vector<std::string> bundle = BundleMids(offer);
  if (std::set<std::string>(bundle.begin(), bundle.end()) != live || bundle.size() != live.size())
    problems.push_back("BUNDLE does not list exactly the live mids");
  return problems;
}

}  // namespace oa_check
}  // namespace Sdp
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_TEST_OFFER_ANSWER_CHECKER_H_
