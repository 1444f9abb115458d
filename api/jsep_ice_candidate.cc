/*
 * Holds one ICE candidate with its media-section id and index, plus an owning, insertion-ordered
 * collection of such candidates. The collection deletes each candidate when it is destroyed or
 * when remove takes that candidate. The move constructor hands the list over so that exactly one
 * collection deletes each candidate.
 */
#include "api/jsep_ice_candidate.h"

#include <utility>

#include "api/candidate_sdp.h"

namespace vrtc {

JsepIceCandidate::JsepIceCandidate(const std::string& sdp_mid,
                                   int sdp_mline_index,
                                   const rtcmedia::Candidate& candidate)
    : sdp_mid_(sdp_mid),
      sdp_mline_index_(sdp_mline_index),
      candidate_(candidate) {}

JsepIceCandidate::JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index)
    : sdp_mid_(sdp_mid), sdp_mline_index_(sdp_mline_index) {}

JsepIceCandidate::~JsepIceCandidate() = default;

std::string JsepIceCandidate::sdp_mid() const {
  return sdp_mid_;
}

int JsepIceCandidate::sdp_mline_index() const {
  return sdp_mline_index_;
}

const rtcmedia::Candidate& JsepIceCandidate::candidate() const {
  return candidate_;
}

std::string JsepIceCandidate::server_url() const {
  return candidate_.url();
}

bool JsepIceCandidate::ToString(std::string* out) const {
  // A null output yields false and writes nothing. Otherwise the text is replaced, and an empty
  // result yields false.
  if (!out) return false;
  *out = CandidateToSdp(candidate_);
  return !out->empty();
}

JsepCandidateCollection::JsepCandidateCollection() = default;

JsepCandidateCollection::JsepCandidateCollection(JsepCandidateCollection&& o)
    : candidates_(std::move(o.candidates_)) {
  // A moved-from vector is valid but not surely empty; clearing it stops the source's destructor
  // from deleting candidates now owned here.
  o.candidates_.clear();
}

JsepCandidateCollection::~JsepCandidateCollection() {
  for (JsepIceCandidate* candidate : candidates_) {
    delete candidate;
  }
}

size_t JsepCandidateCollection::count() const {
  return candidates_.size();
}

bool JsepCandidateCollection::HasCandidate(
    const IceCandidateInterface* candidate) const {
  // `candidate` must be non-null. Each held entry must match mid, index and equivalence, and the
  // first hit ends the scan.
  const std::string mid = candidate->sdp_mid();
  for (const JsepIceCandidate* held : candidates_) {
    if (held->sdp_mid() == mid &&
        held->sdp_mline_index() == candidate->sdp_mline_index() &&
        held->candidate().IsEquivalent(candidate->candidate())) {
      return true;
    }
  }
  return false;
}

const IceCandidateInterface* JsepCandidateCollection::at(size_t index) const {
  return candidates_[index];
}

void JsepCandidateCollection::add(JsepIceCandidate* candidate) {
  candidates_.push_back(candidate);
}

size_t JsepCandidateCollection::remove(const rtcmedia::Candidate& candidate) {
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    // The media section takes no part here, so duplicates need repeated calls.
    if ((*it)->candidate().MatchesForRemoval(candidate)) {
      delete *it;
      candidates_.erase(it);
      return 1;
    }
  }
  return 0;
}

}  // namespace vrtc
