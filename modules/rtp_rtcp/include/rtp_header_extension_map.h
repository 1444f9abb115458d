// Which header-extension id a packet uses for which extension type.
//
// SDP negotiation gives every extension URI an id; a map holds those
// assignments for one stream, and each vrtc::RtpPacket keeps a copy so it can
// find, reserve and zero its extensions by type.
//
//   vrtc::RtpHeaderExtensionMap map;
//   map.Register<vrtc::TransportSequenceNumber>(3);
//   map.RegisterByUri(5, vrtc::RtpExtension::kMidUri);
//   uint8_t id = map.GetId(vrtc::kRtpExtensionMid);   // 5
//
// Refused registrations (unknown URI, id out of range, id already taken) are
// logged and answered with false, never fatal: the ids come from the remote
// description.
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_EXTENSION_MAP_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_EXTENSION_MAP_H_

#include <stdint.h>

#include <string>
#include <type_traits>
#include <utility>

#include "absl/strings/string_view.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vrtc {

class RtpHeaderExtensionMap {
 public:
  static constexpr RtpExtensionType kInvalidType = kRtpExtensionNone;
  static constexpr int kInvalidId = 0;
  static constexpr int kMinId = 1;
  static constexpr int kMaxId = 255;
  static constexpr int kMaxOneByteHeaderId = 14;

  RtpHeaderExtensionMap() = default;
  explicit RtpHeaderExtensionMap(bool extmap_allow_mixed)
      : extmap_allow_mixed_(extmap_allow_mixed) {}

  // Registers every negotiated (URI, id) entry: any list whose elements have
  // `uri` and `id` members. Entries the map refuses are logged and skipped.
  template <typename Extensions,
            typename = decltype(std::declval<Extensions>().begin()->uri),
            typename = decltype(std::declval<Extensions>().begin()->id)>
  explicit RtpHeaderExtensionMap(const Extensions& extensions) {
    for (const auto& extension : extensions) RegisterByUri(extension.id, extension.uri);
  }

  template <typename Extension>
  bool Register(int id) {
    return Register(Extension::kId, id, Extension::kUri);
  }
  bool RegisterByType(int id, RtpExtensionType type);
  bool RegisterByUri(int id, absl::string_view uri);

  // The type's id, or 0 when it has none.
  uint8_t GetId(RtpExtensionType type) const {
    return type > kRtpExtensionNone && type < kRtpExtensionNumberOfExtensions ? ids_[type] : 0;
  }
  // The type registered under `id`, or kRtpExtensionNone.
  RtpExtensionType GetType(int id) const;
  bool IsRegistered(RtpExtensionType type) const { return GetId(type) != kInvalidId; }

  // The type whose URI is `uri` loses its id.
  void Deregister(absl::string_view uri);

  // Whether two-byte elements (ids above 14, lengths above 16) may be written.
  void SetExtmapAllowMixed(bool allow) { extmap_allow_mixed_ = allow; }
  bool ExtmapAllowMixed() const { return extmap_allow_mixed_; }

 private:
  bool Register(RtpExtensionType type, int id, absl::string_view uri);

  uint8_t ids_[kRtpExtensionNumberOfExtensions] = {};
  bool extmap_allow_mixed_ = false;
};

// The URI of an extension type ("" for none or an out-of-range value).
absl::string_view RtpExtensionTypeUri(RtpExtensionType type);

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_EXTENSION_MAP_H_
