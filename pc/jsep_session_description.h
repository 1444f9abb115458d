// The peer-connection API's session description object: a session
// description with its SDP type, session id and version, and one ICE
// candidate collection per media section.
//
//   auto offer = std::make_unique<vrtc::JsepSessionDescription>(vrtc::SdpType::kOffer);
//   offer->TakeDescription(std::move(session), "4611731400430051336", "2");
//   offer->InsertCandidate(&trickled);   // found by MID, else by index
//   const vrtc::IceCandidateCollection* audio = offer->candidates_at(0);
#ifndef PC_JSEP_SESSION_DESCRIPTION_H_
#define PC_JSEP_SESSION_DESCRIPTION_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "api/candidate.h"
#include "api/jsep.h"
#include "api/jsep_ice_candidate.h"
#include "pc/session_description.h"

namespace vrtc {

class JsepSessionDescription : public SessionDescriptionInterface {
 public:
  explicit JsepSessionDescription(SdpType type);
  // One empty candidate collection per content.
  JsepSessionDescription(SdpType type,
                         std::unique_ptr<rtcmedia::SessionDescription> description,
                         const std::string& session_id,
                         const std::string& session_version);
  JsepSessionDescription(const JsepSessionDescription&) = delete;
  JsepSessionDescription& operator=(const JsepSessionDescription&) = delete;
  ~JsepSessionDescription() override;

  // False for a null description; otherwise stores the three values and
  // sizes the candidate collections to the contents.
  bool TakeDescription(std::unique_ptr<rtcmedia::SessionDescription> description,
                       const std::string& session_id,
                       const std::string& session_version);

  rtcmedia::SessionDescription* description() override { return description_.get(); }
  const rtcmedia::SessionDescription* description() const override { return description_.get(); }
  std::string session_id() const override { return session_id_; }
  std::string session_version() const override { return session_version_; }
  SdpType sdp_type() const override { return type_; }
  std::string type_name() const override { return SdpTypeToString(type_); }
  bool InsertCandidate(const IceCandidateInterface* candidate) override;
  // InsertCandidate for each entry in order (same placement, same duplicate
  // rule, same connection addresses after), in time linear in the entries
  // times log n: lookup tables in place of a walk over the sections and the
  // held candidates per entry. For the many candidates a read description
  // may carry. Returns how many were added.
  size_t InsertCandidates(const std::vector<std::unique_ptr<JsepIceCandidate>>& candidates);
  size_t DropCandidates(const std::vector<rtcmedia::Candidate>& candidates) override;
  size_t media_section_count() const override;
  const IceCandidateCollection* candidates_at(size_t media_index) const override;
  void set_transport_flag(bool flag) override { transport_flag_ = flag; }
  bool transport_flag() const override { return transport_flag_; }
  void set_sync_enabled(bool sync_enabled) override { sync_enabled_ = sync_enabled; }
  bool sync_enabled() const override { return sync_enabled_; }
  // The SDP text (SessionDescriptionToSdp); false without an output or a
  // session description.
  bool ToString(std::string* out) const override;

 private:
  // Index of the content named `mid`, or -1.
  int ContentIndex(const std::string& mid) const;

  std::unique_ptr<rtcmedia::SessionDescription> description_;
  std::string session_id_;
  std::string session_version_;
  bool transport_flag_ = true;
  bool sync_enabled_ = false;
  SdpType type_;
  std::vector<JsepCandidateCollection> candidate_collections_;
};

// The default connection address of a section (its "c=" line) from its
// candidates: UDP RTP candidates only, relay over server-reflexive over
// host, never IPv6 over IPv4; "0.0.0.0:9" when none fits.
void RefreshConnectionAddress(const JsepCandidateCollection& candidates,
                              rtcmedia::MediaContentDescription* media_section);

}  // namespace vrtc

#endif  // PC_JSEP_SESSION_DESCRIPTION_H_
