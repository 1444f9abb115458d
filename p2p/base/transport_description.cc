/*
 * Maps DTLS setup roles to and from their text names, compares optional transport parameters, and
 * gives TransportDescription value semantics even though it owns its fingerprint alone. Both role
 * functions scan the same kRoleNames table, so a name from SetupRoleToString is always the
 * lowercase spelling that SetupRoleFromString accepts. Copy construction and assignment clone the
 * fingerprint, so two copies never share one.
 */
#include "p2p/base/transport_description.h"

#include "absl/strings/match.h"

namespace rtcmedia {
namespace {

// One row of the table that both lookups scan; CONNECTIONROLE_NONE has no row, so it has no name
// and no name maps to it.
struct RoleName {
  SetupRole role;
  const char* name;
};

// Searched in this order when reading.
constexpr RoleName kRoleNames[] = {
    {CONNECTIONROLE_ACTIVE, "active"},
    {CONNECTIONROLE_PASSIVE, "passive"},
    {CONNECTIONROLE_ACTPASS, "actpass"},
    {CONNECTIONROLE_HOLDCONN, "holdconn"},
};

}  // namespace

// Linear scan that ignores case. "ACTPASS" matches the third row and sets role 3. A near miss such
// as "actpass " with a trailing space matches nothing, returns false and leaves *role as it was.
bool SetupRoleFromString(const std::string& name, SetupRole* role) {
  for (const RoleName& entry : kRoleNames) {
    if (absl::EqualsIgnoreCase(name, entry.name)) {
      *role = entry.role;
      return true;
    }
  }
  return false;
}

// Reverse lookup by enum value; any value without a row, such as 0 or 5, returns false without
// writing *name.
bool SetupRoleToString(SetupRole role, std::string* name) {
  for (const RoleName& entry : kRoleNames) {
    if (entry.role == role) {
      *name = entry.name;
      return true;
    }
  }
  return false;
}

bool TransportParametersEqual(const absl::optional<TransportParameters>& a,
                              const absl::optional<TransportParameters>& b) {
  // Two absent values are equal and exactly one absent is unequal; protocol and parameters are
  // compared only when both are present.
  if (!a || !b) return !a && !b;
  return a->protocol == b->protocol && a->parameters == b->parameters;
}

TransportDescription::TransportDescription() = default;

TransportDescription::TransportDescription(const std::string& username_fragment,
                                           const std::string& password)
    : username_fragment(username_fragment), password(password) {}

TransportDescription::TransportDescription(const std::vector<std::string>& ice_options,
                                           const std::string& username_fragment,
                                           const std::string& password,
                                           IceAgentMode ice_mode,
                                           SetupRole connection_role,
                                           const rtc::SSLFingerprint* fingerprint,
                                           const std::vector<CryptoAttribute>& crypto_attributes)
    : ice_options(ice_options),
      username_fragment(username_fragment),
      password(password),
      ice_mode(ice_mode),
      connection_role(connection_role),
      crypto_attributes(crypto_attributes),
      fingerprint(fingerprint ? new rtc::SSLFingerprint(*fingerprint) : nullptr) {}

// A unique_ptr cannot be copied, so each member is copied by hand and the fingerprint is cloned
// into a new object.
TransportDescription::TransportDescription(const TransportDescription& from)
    : ice_options(from.ice_options),
      username_fragment(from.username_fragment),
      password(from.password),
      ice_mode(from.ice_mode),
      connection_role(from.connection_role),
      crypto_attributes(from.crypto_attributes),
      fingerprint(from.fingerprint ? new rtc::SSLFingerprint(*from.fingerprint) : nullptr),
      transport_parameters(from.transport_parameters) {}

TransportDescription& TransportDescription::operator=(const TransportDescription& from) {
  // Self-assignment returns at once and skips every copy below.
  if (this == &from) return *this;
  ice_options = from.ice_options;
  username_fragment = from.username_fragment;
  password = from.password;
  ice_mode = from.ice_mode;
  connection_role = from.connection_role;
  crypto_attributes = from.crypto_attributes;
  fingerprint.reset(from.fingerprint ? new rtc::SSLFingerprint(*from.fingerprint) : nullptr);
  transport_parameters = from.transport_parameters;
  return *this;
}

TransportDescription::~TransportDescription() = default;

// Exact, case-sensitive match against each entry; an empty option list gives false.
bool TransportDescription::HasOption(const std::string& option) const {
  for (const std::string& o : ice_options) {
    if (o == option) return true;
  }
  return false;
}

}  // namespace rtcmedia
