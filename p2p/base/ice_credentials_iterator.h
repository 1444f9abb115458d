// rtcmedia::IceCredentialsIterator: hands out ICE credentials, first the
// given ones (those of pooled allocator sessions, last first), then fresh
// random ones.
//
//   rtcmedia::IceCredentialsIterator it(allocator->GetPooledIceCredentials());
//   rtcmedia::IceParameters params = it.GetIceCredentials();
#ifndef P2P_BASE_ICE_CREDENTIALS_ITERATOR_H_
#define P2P_BASE_ICE_CREDENTIALS_ITERATOR_H_

#include <vector>

#include "p2p/base/ice_transport_internal.h"

namespace rtcmedia {

// Lengths of random ICE credentials.
constexpr size_t kIceUfragLength = 4;
constexpr size_t kIcePwdLength = 24;

class IceCredentialsIterator {
 public:
  explicit IceCredentialsIterator(const std::vector<IceParameters>& pooled_credentials);
  virtual ~IceCredentialsIterator();

  // Removes and returns the last given pair; random ones once none is left.
  IceParameters GetIceCredentials();

  // A 4-character ufrag and a 24-character password, renomination off.
  static IceParameters CreateRandomIceCredentials();

 private:
  std::vector<IceParameters> pooled_ice_credentials_;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_ICE_CREDENTIALS_ITERATOR_H_
