// Media constraints: the key/value pairs the Java peer-connection API passes
// with a new connection, an offer or answer, or a new audio source, and how
// they change the native settings.
//
//   vrtc::MediaConstraints constraints(
//       {{"OfferToReceiveAudio", "true"}},   // mandatory
//       {{"vrtcDscp", "true"}});             // optional
//   vrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
//   bool all_mandatory_known = vrtc::CopyConstraintsIntoOfferAnswerOptions(&constraints, &options);
//
// A key is looked up in the mandatory list first, then in the optional one;
// the first pair with the key wins. Values that do not parse change nothing.
#ifndef JNI_PC_MEDIA_CONSTRAINTS_H_
#define JNI_PC_MEDIA_CONSTRAINTS_H_

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

#include "api/audio_options.h"
#include "api/peer_connection_interface.h"

namespace vrtc {

class MediaConstraints {
 public:
  struct Constraint {
    Constraint(const std::string& key, const std::string& value) : key(key), value(value) {}
    std::string key;
    std::string value;
  };
  using Constraints = std::vector<Constraint>;

  MediaConstraints() = default;
  MediaConstraints(Constraints mandatory, Constraints optional)
      : mandatory_(std::move(mandatory)), optional_(std::move(optional)) {}

  const Constraints& GetMandatory() const { return mandatory_; }
  const Constraints& GetOptional() const { return optional_; }

 private:
  Constraints mandatory_;
  Constraints optional_;
};

// Looks `key` up (mandatory list first). A hit in the mandatory list adds one
// to `*mandatory_count` (when given) even when the value does not parse.
// Booleans parse only from "true" and "false", integers as base-10 numbers;
// on a parse failure `*value` is unchanged and the answer is false.
bool FindConstraint(const MediaConstraints* constraints, const std::string& key, bool* value,
                    size_t* mandatory_count);
bool FindConstraint(const MediaConstraints* constraints, const std::string& key, int* value,
                    size_t* mandatory_count);
bool FindConstraint(const MediaConstraints* constraints, const std::string& key, std::string* value,
                    size_t* mandatory_count);

// Each does nothing for null constraints.
void CopyConstraintsIntoRtcConfiguration(const MediaConstraints* constraints,
                                         PeerConnectionInterface::RTCConfiguration* configuration);
void CopyConstraintsIntoAudioOptions(const MediaConstraints* constraints,
                                     rtcmedia::AudioOptions* options);
// True for null constraints; otherwise true exactly when every mandatory
// constraint is one of the offer/answer keys.
bool CopyConstraintsIntoOfferAnswerOptions(const MediaConstraints* constraints,
                                           PeerConnectionInterface::RTCOfferAnswerOptions* options);

}  // namespace vrtc

#endif  // JNI_PC_MEDIA_CONSTRAINTS_H_
