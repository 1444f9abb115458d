// Types of the JSEP (offer/answer) layer of the peer-connection API: the
// session-description types and their names, the ICE candidate and candidate
// collection interfaces, and the observers of creating and applying a
// session description.
//
//   absl::optional<vrtc::SdpType> type = vrtc::SdpTypeFromString("answer");
//   if (!type) return InvalidType();
//   RTC_LOG(LS_INFO) << "applying " << vrtc::SdpTypeToString(*type);
#ifndef API_JSEP_H_
#define API_JSEP_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "api/rtc_error.h"
#include "rtc_base/ref_count.h"

#include <vector>

namespace rtcmedia {
class Candidate;
class SessionDescription;
}  // namespace rtcmedia

namespace vrtc {

class SessionDescriptionInterface;

// The kind of a session description.
enum class SdpType : int32_t {
  kOffer = 0,
  kPrAnswer = 1,  // A provisional answer; more may follow.
  kAnswer = 2,    // The final answer.
  kRollback = 3,  // Return to the last stable state.
};

// "offer", "pranswer", "answer" or "rollback"; "" for any other value.
const char* SdpTypeToString(SdpType type);

// The type named by exactly one of the four words above (case-sensitive);
// no value for anything else.
absl::optional<SdpType> SdpTypeFromString(const std::string& type_str);

// One ICE candidate together with the media section it belongs to.
class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() = default;
  // The media section's identification ("mid"); may be empty.
  virtual std::string sdp_mid() const = 0;
  // The index (from 0) of the media section in the description.
  virtual int sdp_mline_index() const = 0;
  virtual const rtcmedia::Candidate& candidate() const = 0;
  // The URL of the server the candidate was gathered from; may be empty.
  virtual std::string server_url() const = 0;
  // Writes the candidate as an SDP "candidate:" attribute value; false when
  // it cannot be written.
  virtual bool ToString(std::string* out) const = 0;
};

// The candidates of one media section.
class IceCandidateCollection {
 public:
  virtual ~IceCandidateCollection() = default;
  virtual size_t count() const = 0;
  // Whether an equivalent candidate of the same media section is held.
  virtual bool HasCandidate(const IceCandidateInterface* candidate) const = 0;
  // No range check: `index` must be below count().
  virtual const IceCandidateInterface* at(size_t index) const = 0;
};

// An offer, answer or rollback: a session description with its SDP type,
// origin-line values and the ICE candidates of each media section.
class SessionDescriptionInterface {
 public:
  virtual ~SessionDescriptionInterface() = default;
  // May be null (a rollback carries none).
  virtual rtcmedia::SessionDescription* description() = 0;
  virtual const rtcmedia::SessionDescription* description() const = 0;
  virtual std::string session_id() const = 0;
  virtual std::string session_version() const = 0;
  virtual SdpType sdp_type() const = 0;
  // SdpTypeToString of sdp_type().
  virtual std::string type_name() const = 0;
  // Adds a candidate to its media section (by MID, else by index); false
  // when the section cannot be found. A copy is kept.
  virtual bool InsertCandidate(const IceCandidateInterface* candidate) = 0;
  // Removes the candidates (found by their transport name); the number
  // removed.
  virtual size_t DropCandidates(const std::vector<rtcmedia::Candidate>& candidates) = 0;
  virtual size_t media_section_count() const = 0;
  // Null for an index out of range.
  virtual const IceCandidateCollection* candidates_at(size_t media_index) const = 0;
  // Set by the SFU client on remote descriptions it creates.
  virtual void set_transport_flag(bool flag) = 0;
  virtual bool transport_flag() const = 0;
  // The system's own audio/video synchronisation switch, which travels with a
  // remote description to the video channels (off by default).
  virtual void set_sync_enabled(bool sync_enabled) = 0;
  virtual bool sync_enabled() const = 0;
  // The SDP text; false when it cannot be written.
  virtual bool ToString(std::string* out) const = 0;
};

// Told when creating an offer or answer finished.
class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  // Takes ownership of `desc`.
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(RTCError error) = 0;
  // Wraps the text into an INTERNAL_ERROR and reports it through the form
  // above.
  virtual void OnFailure(const std::string& error);

 protected:
  ~CreateSessionDescriptionObserver() override = default;
};

// Told when applying a local or remote description finished.
class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(RTCError error) = 0;
  // Wraps the text into an INTERNAL_ERROR and reports it through the form
  // above.
  virtual void OnFailure(const std::string& error);

 protected:
  ~SetSessionDescriptionObserver() override = default;
};

// Where a session description's or candidate's text failed to parse.
struct SdpParseError {
  std::string line;         // The offending line, without its line ending.
  std::string description;  // What is wrong with it.
};
// The name the SDP reader uses for the same record.
using SdpReadError = SdpParseError;

// A new description of `type` ("offer", "pranswer", "answer" or "rollback")
// read from `sdp`; null for an unknown type name or when the text does not
// read (then `error`, when given, says where and why). A rollback reads no
// text and holds no session description. Implemented by the peer
// connection's SDP reader (pc/jsep_session_description.cc): link
// pc_jsep_session_description.
SessionDescriptionInterface* CreateSessionDescription(const std::string& type, const std::string& sdp,
                                                      SdpParseError* error);
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& sdp,
                                                                      SdpParseError* error);

// A candidate of the media section (`sdp_mid`, `sdp_mline_index`) read from
// one "candidate:" line (with or without "a="); null when it does not read.
IceCandidateInterface* ParseIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                         const std::string& sdp, SdpParseError* error);

}  // namespace vrtc

#endif  // API_JSEP_H_
