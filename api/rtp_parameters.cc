/*
 * Holds the out-of-line constructors and copy operations for the RTP parameter structs, plus the
 * RtpExtension helpers. These are a text form, three URI allow-lists matched by exact string
 * comparison, lookup by URI, and de-duplication that keeps encrypted entries. Callers pass
 * negotiated extension lists to FindByUri and FilterDuplicateNonEncrypted, which take them by
 * const reference and return a pointer into the list or a new vector.
 */
#include "api/rtp_parameters.h"

#include <algorithm>
#include <iterator>

#include "rtc_base/strings/string_builder.h"

namespace vrtc {

RtcpFeedback::RtcpFeedback() = default;
RtcpFeedback::RtcpFeedback(RtcpFeedbackType type) : type(type) {}
RtcpFeedback::RtcpFeedback(RtcpFeedbackType type, RtcpFeedbackMessageType message_type)
    : type(type), message_type(message_type) {}

RtpCodecCapability::RtpCodecCapability() = default;
RtpCodecCapability::RtpCodecCapability(const RtpCodecCapability&) = default;
RtpCodecCapability& RtpCodecCapability::operator=(const RtpCodecCapability&) = default;
RtpCodecCapability::~RtpCodecCapability() = default;

RtpHeaderExtensionCapability::RtpHeaderExtensionCapability() = default;
RtpHeaderExtensionCapability::RtpHeaderExtensionCapability(absl::string_view uri)
    : uri(uri) {}
RtpHeaderExtensionCapability::RtpHeaderExtensionCapability(absl::string_view uri,
                                                           int preferred_id)
    : uri(uri), preferred_id(preferred_id) {}
RtpHeaderExtensionCapability::~RtpHeaderExtensionCapability() = default;

RtpExtension::RtpExtension() = default;
RtpExtension::RtpExtension(absl::string_view uri, int id) : uri(uri), id(id) {}
RtpExtension::RtpExtension(absl::string_view uri, int id, bool encrypt)
    : uri(uri), id(id), encrypt(encrypt) {}
RtpExtension::RtpExtension(const RtpExtension&) = default;
RtpExtension& RtpExtension::operator=(const RtpExtension&) = default;
RtpExtension::~RtpExtension() = default;

std::string RtpExtension::ToString() const {
  // FixedStringBuilder writes into this fixed 256-byte buffer, so a longer URI is cut rather than
  // growing the string.
  char buffer[256];
  rtc::FixedStringBuilder text(buffer);
  text << "{uri: " << absl::string_view(uri) << ", id: " << id;
  if (encrypt) text << ", encrypt";
  text << "}";
  return std::string(text.view());
}

namespace {

// Compares the string_view against each C string by content, not by pointer; an empty list gives
// false.
bool IsOneOf(absl::string_view uri, std::initializer_list<const char*> uris) {
  return std::any_of(uris.begin(), uris.end(),
                     [uri](const char* candidate) { return uri == candidate; });
}

}  // namespace

// Audio takes the level, send-time, both transport-wide sequence numbers, mid, both rid forms and
// the PTP timestamp; any other URI, including a case variant, gives false.
bool RtpExtension::IsSupportedForAudio(absl::string_view uri) {
  return IsOneOf(uri, {kAudioLevelUri, kAbsSendTimeUri, kTransportSequenceNumberUri,
                       kTransportSequenceNumberV2Uri, kMidUri, kRidUri, kPtpTimeStampUri,
                       kRepairedRidUri});
}

// Video leaves out the audio level but adds the video-specific extensions and two more of the
// system's own URIs.
bool RtpExtension::IsSupportedForVideo(absl::string_view uri) {
  return IsOneOf(uri, {kTimestampOffsetUri, kAbsSendTimeUri, kVideoRotationUri,
                       kTransportSequenceNumberUri, kTransportSequenceNumberV2Uri,
                       kPlayoutDelayUri, kVideoContentTypeUri, kVideoTimingUri, kMidUri,
                       kFrameMarkingUri, kGenericFrameDescriptorUri00,
                       kGenericFrameDescriptorUri01, kColorSpaceUri, kRidUri, kRepairedRidUri,
                       kPtpTimeStampUri, kVideoLayerIndicatorUri, kFecInfoUri});
}

// Which extensions may be encrypted, independent of media kind.
bool RtpExtension::IsEncryptionSupported(absl::string_view uri) {
  return IsOneOf(uri, {kAudioLevelUri, kTimestampOffsetUri, kAbsSendTimeUri,
                       kAbsoluteCaptureTimeUri, kVideoRotationUri, kTransportSequenceNumberUri,
                       kTransportSequenceNumberV2Uri, kPlayoutDelayUri, kVideoContentTypeUri,
                       kMidUri, kRidUri, kRepairedRidUri});
}

// Linear scan; with duplicate URIs the earliest entry is returned, and the pointer stays valid
// only while the vector is not modified or destroyed.
const RtpExtension* RtpExtension::FindByUri(const std::vector<RtpExtension>& extensions,
                                            absl::string_view uri) {
  for (const RtpExtension& extension : extensions) {
    if (extension.uri == uri) return &extension;
  }
  return nullptr;
}

std::vector<RtpExtension> RtpExtension::FilterDuplicateNonEncrypted(
    const std::vector<RtpExtension>& extensions) {
  std::vector<RtpExtension> filtered;
  for (auto it = extensions.begin(); it != extensions.end(); ++it) {
    if (it->encrypt) {
      filtered.push_back(*it);
      continue;
    }
    // Captures it by reference, so the lambda compares against the current input entry.
    const auto same_uri = [&it](const RtpExtension& other) { return other.uri == it->uri; };
    // A later entry with the same URI (encrypted or not) wins.
    if (std::any_of(std::next(it), extensions.end(), same_uri)) continue;
    // Stops an unencrypted entry from being kept when an encrypted one with the same URI was
    // already kept. Example: [A plain id 1, A encrypted id 2, A plain id 3] skips id 1 because id
    // 3 follows, keeps id 2, then skips id 3 because A is already in filtered; the result is [A id
    // 2].
    if (std::none_of(filtered.begin(), filtered.end(), same_uri)) filtered.push_back(*it);
  }
  return filtered;
}

// Defaulted out of line like the other structs here; copies are member-wise.
RtcpParameters::RtcpParameters() = default;
RtcpParameters::RtcpParameters(const RtcpParameters&) = default;
RtcpParameters& RtcpParameters::operator=(const RtcpParameters&) = default;
RtcpParameters::~RtcpParameters() = default;

RtpCodecParameters::RtpCodecParameters() = default;
RtpCodecParameters::RtpCodecParameters(const RtpCodecParameters&) = default;
RtpCodecParameters& RtpCodecParameters::operator=(const RtpCodecParameters&) = default;
RtpCodecParameters::~RtpCodecParameters() = default;

RtpEncodingParameters::RtpEncodingParameters() = default;
RtpEncodingParameters::RtpEncodingParameters(const RtpEncodingParameters&) = default;
RtpEncodingParameters& RtpEncodingParameters::operator=(const RtpEncodingParameters&) = default;
RtpEncodingParameters::~RtpEncodingParameters() = default;

RtpParameters::RtpParameters() = default;
RtpParameters::RtpParameters(const RtpParameters&) = default;
RtpParameters& RtpParameters::operator=(const RtpParameters&) = default;
RtpParameters::~RtpParameters() = default;

}  // namespace vrtc
