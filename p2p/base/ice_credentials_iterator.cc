/*
 * Hands out ICE credentials by popping the stored pairs from the back, so the last one given comes
 * out first. Once none are left it makes random pairs of kIceUfragLength and kIcePwdLength
 * characters, with renomination off.
 */
#include "p2p/base/ice_credentials_iterator.h"

#include "rtc_base/helpers.h"

namespace rtcmedia {

IceCredentialsIterator::IceCredentialsIterator(const std::vector<IceParameters>& pooled_credentials)
    : pooled_ice_credentials_(pooled_credentials) {}

IceCredentialsIterator::~IceCredentialsIterator() = default;

IceParameters IceCredentialsIterator::CreateRandomIceCredentials() {
  return IceParameters(rtc::CreateRandomString(kIceUfragLength),
                       rtc::CreateRandomString(kIcePwdLength), false);
}

IceParameters IceCredentialsIterator::GetIceCredentials() {
  if (pooled_ice_credentials_.empty()) return CreateRandomIceCredentials();
  IceParameters credentials = pooled_ice_credentials_.back();
  pooled_ice_credentials_.pop_back();
  return credentials;
}

}  // namespace rtcmedia
