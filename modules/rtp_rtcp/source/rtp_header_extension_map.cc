/*
 * Maps RTP header-extension types to the ids negotiated for them, and uses the kExtensions table
 * to translate between types and URIs. Registering by type or by URI finds the table row and goes
 * through Register. Register checks the id range and refuses an id that another type already
 * holds; a refusal is logged and returned as false, never fatal. ids_ is indexed by type, so a
 * type holds at most one id at a time, and GetType answers the reverse question by scanning it.
 */
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"

#include "api/rtp_parameters.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

struct ExtensionInfo {
  RtpExtensionType type;
  const char* uri;
};

// Scanned in this order by URI lookups.
constexpr ExtensionInfo kExtensions[] = {
    {kRtpExtensionTransmissionTimeOffset, RtpExtension::kTimestampOffsetUri},
    {kRtpExtensionAudioLevel, RtpExtension::kAudioLevelUri},
    {kRtpExtensionAbsoluteSendTime, RtpExtension::kAbsSendTimeUri},
    {kRtpExtensionAbsoluteCaptureTime, RtpExtension::kAbsoluteCaptureTimeUri},
    {kRtpExtensionVideoRotation, RtpExtension::kVideoRotationUri},
    {kRtpExtensionTransportSequenceNumber, RtpExtension::kTransportSequenceNumberUri},
    {kRtpExtensionTransportSequenceNumber02, RtpExtension::kTransportSequenceNumberV2Uri},
    {kRtpExtensionPlayoutDelay, RtpExtension::kPlayoutDelayUri},
    {kRtpExtensionVideoContentType, RtpExtension::kVideoContentTypeUri},
    {kRtpExtensionVideoTiming, RtpExtension::kVideoTimingUri},
    {kRtpExtensionFrameMarking, RtpExtension::kFrameMarkingUri},
    {kRtpExtensionRtpStreamId, RtpExtension::kRidUri},
    {kRtpExtensionRepairedRtpStreamId, RtpExtension::kRepairedRidUri},
    {kRtpExtensionMid, RtpExtension::kMidUri},
    {kRtpExtensionGenericFrameDescriptor00, RtpExtension::kGenericFrameDescriptorUri00},
    {kRtpExtensionGenericFrameDescriptor01, RtpExtension::kGenericFrameDescriptorUri01},
    {kRtpExtensionGenericFrameDescriptor02, RtpExtension::kGenericFrameDescriptorUri02},
    {kRtpExtensionColorSpace, RtpExtension::kColorSpaceUri},
    {kRtpExtensionPtpTimeStamp, RtpExtension::kPtpTimeStampUri},
    {kRtpExtensionVideoLayerIndicator, RtpExtension::kVideoLayerIndicatorUri},
    {kRtpExtensionFecInfo, RtpExtension::kFecInfoUri},
};
// The row count is one less than the enumerator count because the type range GetType scans starts
// after kRtpExtensionNone; adding an enumerator without adding a row fails to compile.
static_assert(sizeof(kExtensions) / sizeof(kExtensions[0]) == kRtpExtensionNumberOfExtensions - 1,
              "every extension type needs a row");

}  // namespace

absl::string_view RtpExtensionTypeUri(RtpExtensionType type) {
  for (const ExtensionInfo& info : kExtensions) {
    if (info.type == type) return info.uri;
  }
  // A type with no row yields an empty view.
  return "";
}

bool RtpHeaderExtensionMap::RegisterByType(int id, RtpExtensionType type) {
  for (const ExtensionInfo& info : kExtensions) {
    // The URI passed on is the table's own; Register uses it only in log text.
    if (info.type == type) return Register(info.type, id, info.uri);
  }
  RTC_LOG(LS_WARNING) << "Unknown extension type " << static_cast<int>(type) << ", id: " << id;
  return false;
}

bool RtpHeaderExtensionMap::RegisterByUri(int id, absl::string_view uri) {
  for (const ExtensionInfo& info : kExtensions) {
    // The comparison is exact and case-sensitive, and the first matching row is used.
    if (uri == info.uri) return Register(info.type, id, info.uri);
  }
  RTC_LOG(LS_WARNING) << "Unknown extension uri:'" << uri << "', id: " << id;
  return false;
}

RtpExtensionType RtpHeaderExtensionMap::GetType(int id) const {
  // Deregister leaves a type's slot at kInvalidId, so without this return, asking for kInvalidId
  // would report such a type as its holder.
  if (id == kInvalidId) return kInvalidType;
  for (int type = kRtpExtensionNone + 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    if (ids_[type] == id) return static_cast<RtpExtensionType>(type);
  }
  return kInvalidType;
}

void RtpHeaderExtensionMap::Deregister(absl::string_view uri) {
  for (const ExtensionInfo& info : kExtensions) {
    if (uri == info.uri) {
      // Only the slot is reset; the id becomes free because GetType no longer finds it. An unknown
      // URI changes nothing.
      ids_[info.type] = kInvalidId;
      return;
    }
  }
}

bool RtpHeaderExtensionMap::Register(RtpExtensionType type, int id, absl::string_view uri) {
  if (id < kMinId || id > kMaxId) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri
                        << "' with invalid id:" << id << ".";
    return false;
  }
  // The same type asking for the id it already holds succeeds without any change and is logged
  // only at the sensitive level.
  if (ids_[type] == id) {
    RTC_LOG(LS_SENSITIVE) << "Reregistering extension uri:'" << uri << "', id:" << id;
    return true;
  }
  // Any other type holding the id blocks the registration, and that holder keeps the id.
  const RtpExtensionType registered = GetType(id);
  if (registered != kInvalidType) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri << "', id:" << id
                        << ". Id already in use by extension type "
                        << static_cast<int>(registered);
    return false;
  }
  // A type moving to a new id needs no explicit release: overwriting its slot frees the old id,
  // since GetType will no longer find it there.
  ids_[type] = static_cast<uint8_t>(id);
  return true;
}

}  // namespace vrtc
