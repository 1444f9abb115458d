/*
 * Keeps one session JSON object in step with a vector of owned media sections. After each section
 * change, the section's object is copied into sdpObject["media"] at that section's index, and the
 * BUNDLE mid list is rebuilt. midToIndex maps each mid to its index, so a closed slot can be
 * refilled under a new mid. The stored ICE, DTLS, SCTP and crypto parameters are passed into each
 * section built later. GetSdp raises the session version and hands the object to the SDP engine's
 * writer.
 */
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"

#include <utility>

#include "sdp_engine/writer.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Sdp::RemoteSdp"

using json = nlohmann::json;

namespace sfuclient {
namespace Sdp {
namespace {

// True for null, {} and []; strings, numbers and non-empty containers count as given.
bool IsNullOrEmptyContainer(const json& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

}  // namespace

RemoteSdp::RemoteSdp()
    : iceParameters(json::object()),
      iceCandidates(json::object()),
      dtlsParameters(json::object()),
      cryptoParameters(json::object()),
      sctpParameters(json::object()) {
  SFU_TRACE_NAMED("RemoteSdp");
  BuildSession();
}

RemoteSdp::RemoteSdp(const json& iceParameters, const json& iceCandidates,
                     const json& dtlsParameters, const json& sctpParameters,
                     const json& cryptoParameters)
    : iceParameters(iceParameters),
      iceCandidates(iceCandidates),
      dtlsParameters(dtlsParameters),
      cryptoParameters(cryptoParameters),
      sctpParameters(sctpParameters) {
  SFU_TRACE_NAMED("RemoteSdp");
  BuildSession();
  // Fingerprints may be an array or an object, and the last entry of either is used: [sha-1,
  // sha-256] writes sha-256 as the session fingerprint.
  if (!IsNullOrEmptyContainer(this->dtlsParameters)) {
    // Parameters without a fingerprint entry write no fingerprint line
    // rather than reading entry -1.
    const json* fingerprints = this->dtlsParameters.contains("fingerprints")
                                   ? &this->dtlsParameters["fingerprints"]
                                   : nullptr;
    const json* last = nullptr;
    if (fingerprints != nullptr && fingerprints->is_array() && !fingerprints->empty())
      last = &fingerprints->back();
    else if (fingerprints != nullptr && fingerprints->is_object() && !fingerprints->empty())
      last = &*std::prev(fingerprints->end());
    if (last != nullptr && last->is_object())
      sdpObject["fingerprint"] = {{"type", last->at("algorithm")}, {"hash", last->at("value")}};
  }
  // Each crypto entry appends one session-level crypto line with its id, config and suite.
  if (!IsNullOrEmptyContainer(this->cryptoParameters) && this->cryptoParameters.is_array()) {
    if (!sdpObject.contains("crypto")) sdpObject["crypto"] = json::array();
    for (const json& entry : this->cryptoParameters)
      sdpObject["crypto"].push_back(
          {{"id", entry.at("id")}, {"config", entry.at("config")}, {"suite", entry.at("suite")}});
  }
}

RemoteSdp::~RemoteSdp() { SFU_TRACE_NAMED("~RemoteSdp"); }

void RemoteSdp::BuildSession() {
  // sessionVersion starts at 0 and only GetSdp raises it; the BUNDLE group sits at groups[0],
  // which RegenerateBundleMids rewrites.
  sdpObject = {{"version", 0},
               {"origin",
                {{"address", "0.0.0.0"},
                 {"ipVer", 4},
                 {"netType", "IN"},
                 {"sessionId", 10000},
                 {"sessionVersion", 0},
                 {"username", "libsfuclient"}}},
               {"name", "-"},
               {"timing", {{"start", 0}, {"stop", 0}}},
               {"media", json::array()},
               {"msidSemantic", {{"semantic", "WMS"}, {"token", "*"}}},
               {"groups", json::array({{{"type", "BUNDLE"}, {"mids", ""}}})}};
  // The ice-lite line is written whenever the key exists, whatever its value.
  if (iceParameters.is_object() && iceParameters.contains("iceLite"))
    sdpObject["icelite"] = "ice-lite";
}

void RemoteSdp::UpdateIceParameters(const json& newIceParameters) {
  SFU_TRACE();
  iceParameters = newIceParameters;
  if (iceParameters.is_object() && iceParameters.contains("iceLite"))
    sdpObject["icelite"] = "ice-lite";
  // sdpObject holds copies of the sections' JSON, so each updated section is copied back into its
  // entry.
  for (size_t i = 0; i < mediaSections.size(); ++i) {
    mediaSections[i]->SetIceParameters(iceParameters);
    sdpObject["media"][i] = mediaSections[i]->GetObject();
  }
}

void RemoteSdp::UpdateDtlsRole(const std::string& role) {
  SFU_TRACE();
  // The stored role is used for sections built later; existing sections receive it through
  // SetDtlsRole below.
  if (!dtlsParameters.is_object()) dtlsParameters = json::object();
  dtlsParameters["role"] = role;
  if (iceParameters.is_object() && iceParameters.contains("iceLite"))
    sdpObject["icelite"] = "ice-lite";
  for (size_t i = 0; i < mediaSections.size(); ++i) {
    mediaSections[i]->SetDtlsRole(role);
    sdpObject["media"][i] = mediaSections[i]->GetObject();
  }
}

// A closed slot is reused before the list grows: with sections 0 open and 1 closed the result is
// {1, mid of 1}; with three open sections it is {3, ""}.
RemoteSdp::MediaSectionSlot RemoteSdp::GetNextMediaSectionIdx() {
  SFU_TRACE();
  for (size_t i = 0; i < mediaSections.size(); ++i) {
    if (mediaSections[i]->IsClosed()) return {i, mediaSections[i]->GetMid()};
  }
  return {mediaSections.size(), std::string()};
}

void RemoteSdp::Send(const json& offerMediaObject, const std::string& reuseMid,
                     json& offerRtpParameters, const json& answerRtpParameters,
                     const json* codecOptions) {
  SFU_TRACE();
  auto* section = new AnswerMediaSection(iceParameters, iceCandidates, dtlsParameters,
                                         sctpParameters, offerMediaObject, offerRtpParameters,
                                         answerRtpParameters, codecOptions);
  if (!reuseMid.empty())
    ReplaceMediaSection(section, reuseMid);
  else
    AddMediaSection(section);
}

void RemoteSdp::Receive(const std::string& mid, const std::string& kind,
                        const std::string& reuseMid, const json& offerRtpParameters,
                        const std::string& streamId, const std::string& trackId) {
  SFU_TRACE();
  auto* section = new OfferMediaSection(iceParameters, iceCandidates, dtlsParameters, json(),
                                        mid, kind, offerRtpParameters, streamId, trackId);
  // With SRTP crypto parameters, the section's protocol is replaced with RTP/SAVPF, or with
  // SRTP/SCTP for the data channel.
  if (!IsNullOrEmptyContainer(cryptoParameters)) SetSectionProtocol(section, false);
  if (!reuseMid.empty())
    ReplaceMediaSection(section, reuseMid);
  else
    AddMediaSection(section);
}

void RemoteSdp::AddReceiveDataChannelSection() {
  SFU_TRACE();
  auto* section = new OfferMediaSection(iceParameters, iceCandidates, dtlsParameters,
                                        sctpParameters, kDataChannelMid, "application", json(),
                                        "", "");
  if (!IsNullOrEmptyContainer(cryptoParameters)) SetSectionProtocol(section, true);
  AddMediaSection(section);
}

void RemoteSdp::SetSectionProtocol(MediaSection* section, bool data) {
  SFU_TRACE();
  section->GetObject()["protocol"] = data ? "SRTP/SCTP" : "RTP/SAVPF";
}

void RemoteSdp::ReplaceMediaSection(MediaSection* section, const std::string& reuseMid) {
  SFU_TRACE();
  // Taking ownership before the lookup frees the section if anything below throws.
  std::unique_ptr<MediaSection> owned(section);
  auto it = midToIndex.find(reuseMid);
  if (it == midToIndex.end()) {
    AddMediaSection(owned.release());
    return;
  }
  // The old mid's entry is dropped and the new mid points at the same index, so the vector, the
  // media array and the map stay aligned.
  const uint64_t idx = it->second;
  midToIndex.erase(it);
  midToIndex[owned->GetMid()] = idx;
  sdpObject["media"][idx] = owned->GetObject();
  mediaSections[idx] = std::move(owned);
  RegenerateBundleMids();
}

void RemoteSdp::AddMediaSection(MediaSection* section) {
  SFU_TRACE();
  std::unique_ptr<MediaSection> owned(section);
  // The first section added becomes the one that CloseMediaSection only disables.
  if (firstMid.empty()) firstMid = owned->GetMid();
  midToIndex[owned->GetMid()] = mediaSections.size();
  sdpObject["media"].push_back(owned->GetObject());
  mediaSections.push_back(std::move(owned));
  RegenerateBundleMids();
}

void RemoteSdp::CloseMediaSection(const std::string& mid) {
  SFU_TRACE();
  auto it = midToIndex.find(mid);
  if (it == midToIndex.end()) return;
  const uint64_t idx = it->second;
  MediaSection* section = mediaSections[idx].get();
  // Close sets port 0 so that GetNextMediaSectionIdx can hand the index out again; the first
  // section keeps its port because it owns the BUNDLE group.
  if (mid == firstMid)
    section->Disable();
  else
    section->Close();
  sdpObject["media"][idx] = section->GetObject();
  RegenerateBundleMids();
}

bool RemoteSdp::RemoveLastMediaSection(const std::string& mid) {
  SFU_TRACE();
  // Only the last section may be removed, so no other index in midToIndex shifts.
  if (mediaSections.empty() || mediaSections.back()->GetMid() != mid) return false;
  midToIndex.erase(mid);
  mediaSections.pop_back();
  sdpObject["media"].erase(sdpObject["media"].size() - 1);
  if (mid == firstMid) firstMid = mediaSections.empty() ? std::string() : mediaSections.front()->GetMid();
  RegenerateBundleMids();
  return true;
}

void RemoteSdp::RegenerateBundleMids() {
  SFU_TRACE();
  std::string mids;
  for (const auto& section : mediaSections) {
    // Closed sections drop out of the list, while disabled ones stay: mids a, b (closed) and c
    // give "a c".
    if (section->IsClosed()) continue;
    if (!mids.empty()) mids += ' ';
    mids += section->GetMid();
  }
  sdpObject["groups"][0]["mids"] = mids;
}

std::string RemoteSdp::GetSdp() {
  SFU_TRACE();
  // The version is raised before writing, so the first call writes version 1.
  const uint64_t version = sdpObject["origin"]["sessionVersion"].get<uint64_t>();
  sdpObject["origin"]["sessionVersion"] = version + 1;
  return sdpengine::write(sdpObject);
}

}  // namespace Sdp
}  // namespace sfuclient
