// The JSEP layer's ICE candidate (a candidate bound to a media section) and
// the ordered candidate collection of one media section.
//
//   vrtc::JsepCandidateCollection collection;
//   collection.add(new vrtc::JsepIceCandidate("audio", 0, candidate));
//   if (collection.HasCandidate(&other)) { ... }
//   collection.remove(candidate);   // the first matching entry only
#ifndef API_JSEP_ICE_CANDIDATE_H_
#define API_JSEP_ICE_CANDIDATE_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/jsep.h"

namespace vrtc {

class JsepIceCandidate : public IceCandidateInterface {
 public:
  // An empty candidate, to be filled by the SDP candidate reader.
  JsepIceCandidate(const std::string& sdp_mid, int sdp_mline_index);
  JsepIceCandidate(const std::string& sdp_mid,
                   int sdp_mline_index,
                   const rtcmedia::Candidate& candidate);
  JsepIceCandidate(const JsepIceCandidate&) = delete;
  JsepIceCandidate& operator=(const JsepIceCandidate&) = delete;
  ~JsepIceCandidate() override;

  std::string sdp_mid() const override;
  int sdp_mline_index() const override;
  const rtcmedia::Candidate& candidate() const override;
  // The candidate's URL field.
  std::string server_url() const override;
  // The SDP "candidate:" text (CandidateToSdp); false when the candidate's
  // type has no SDP name.
  bool ToString(std::string* out) const override;

  void SetCandidate(const rtcmedia::Candidate& candidate) { candidate_ = candidate; }

 private:
  std::string sdp_mid_;
  int sdp_mline_index_;
  rtcmedia::Candidate candidate_;
};

// Owns its candidates and keeps them in insertion order.
class JsepCandidateCollection : public IceCandidateCollection {
 public:
  JsepCandidateCollection();
  // The source is left empty.
  JsepCandidateCollection(JsepCandidateCollection&& o);
  JsepCandidateCollection(const JsepCandidateCollection&) = delete;
  JsepCandidateCollection& operator=(const JsepCandidateCollection&) = delete;
  // Deletes every held candidate.
  ~JsepCandidateCollection() override;

  size_t count() const override;
  // True when a held candidate has the same media-section id (byte-wise),
  // the same media-line index and an equivalent candidate.
  bool HasCandidate(const IceCandidateInterface* candidate) const override;
  // No range check: `index` must be below count().
  const IceCandidateInterface* at(size_t index) const override;

  // Takes ownership of `candidate`.
  void add(JsepIceCandidate* candidate);

  // Deletes the first held candidate that matches `candidate` for removal;
  // returns 1, or 0 when none matched. Later matches stay.
  size_t remove(const rtcmedia::Candidate& candidate);

 private:
  std::vector<JsepIceCandidate*> candidates_;
};

}  // namespace vrtc

#endif  // API_JSEP_ICE_CANDIDATE_H_
