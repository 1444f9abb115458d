// The transport half of one media section of a session description: ICE
// credentials and options, the writer's ICE mode, the DTLS setup role and
// certificate fingerprint, SDES crypto attributes and optional opaque
// transport parameters; plus the pairing of a description with its section.
//
//   rtcmedia::TransportDescription desc("ufrg", "a-24-character-password..");
//   desc.connection_role = rtcmedia::CONNECTIONROLE_ACTPASS;
//   rtcmedia::TransportInfo info("audio", desc);
//   std::string role;
//   rtcmedia::SetupRoleToString(info.description.connection_role, &role);
#ifndef P2P_BASE_TRANSPORT_DESCRIPTION_H_
#define P2P_BASE_TRANSPORT_DESCRIPTION_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/ssl_fingerprint.h"

namespace rtcmedia {

// The ICE implementation of the side that wrote a description (full or
// lite), the same values the ICE transport uses.
using IceAgentMode = IceMode;

// The DTLS "setup" role of a description.
enum SetupRole : int32_t {
  CONNECTIONROLE_NONE = 0,
  CONNECTIONROLE_ACTIVE = 1,
  CONNECTIONROLE_PASSIVE = 2,
  CONNECTIONROLE_ACTPASS = 3,
  CONNECTIONROLE_HOLDCONN = 4,
};

// "active", "passive", "actpass" or "holdconn", compared ignoring ASCII case;
// `role` is left alone when the name is none of them.
bool SetupRoleFromString(const std::string& name, SetupRole* role);
// The name of roles 1 to 4; false (and `name` untouched) for anything else.
bool SetupRoleToString(SetupRole role, std::string* name);

// One SDES "crypto" attribute.
struct CryptoAttribute {
  CryptoAttribute() = default;
  CryptoAttribute(int tag,
                  const std::string& suite,
                  const std::string& key_params,
                  const std::string& session_params)
      : tag(tag), suite(suite), key_params(key_params), session_params(session_params) {}
  bool operator==(const CryptoAttribute& o) const {
    return tag == o.tag && suite == o.suite && key_params == o.key_params &&
           session_params == o.session_params;
  }
  bool operator!=(const CryptoAttribute& o) const { return !(*this == o); }

  int32_t tag = 0;
  std::string suite;
  std::string key_params;
  std::string session_params;
};

// Opaque parameters of the alternative datagram transport.
struct TransportParameters {
  std::string protocol;
  std::string parameters;
};

// Equal when both are absent, or both present with equal fields.
bool TransportParametersEqual(const absl::optional<TransportParameters>& a,
                              const absl::optional<TransportParameters>& b);

struct TransportDescription {
  TransportDescription();
  TransportDescription(const std::string& username_fragment, const std::string& password);
  // Deep-copies `fingerprint`; leaves transport_parameters absent.
  TransportDescription(const std::vector<std::string>& ice_options,
                       const std::string& username_fragment,
                       const std::string& password,
                       IceAgentMode ice_mode,
                       SetupRole connection_role,
                       const rtc::SSLFingerprint* fingerprint,
                       const std::vector<CryptoAttribute>& crypto_attributes);
  TransportDescription(const TransportDescription& from);
  TransportDescription& operator=(const TransportDescription& from);
  ~TransportDescription();

  // A description counts as secure when it carries a fingerprint.
  bool secure() const { return fingerprint != nullptr; }
  bool HasOption(const std::string& option) const;
  void AddOption(const std::string& option) { ice_options.push_back(option); }

  std::vector<std::string> ice_options;
  std::string username_fragment;
  std::string password;
  IceAgentMode ice_mode = ICEMODE_FULL;
  SetupRole connection_role = CONNECTIONROLE_NONE;
  std::vector<CryptoAttribute> crypto_attributes;
  std::unique_ptr<rtc::SSLFingerprint> fingerprint;
  absl::optional<TransportParameters> transport_parameters;
};

// A transport description together with the content (section) it belongs to.
struct TransportInfo {
  TransportInfo() = default;
  TransportInfo(const std::string& content_name, const TransportDescription& description)
      : content_name(content_name), description(description) {}

  std::string content_name;
  TransportDescription description;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_TRANSPORT_DESCRIPTION_H_
