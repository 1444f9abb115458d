#include "rtc_base/async_resolver.h"

#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include "rtc_base/internal/socket_resolver_hook.h"

namespace rtc {
namespace {

// Resolves `hostname` into `addresses` (IPv4 and IPv6 only); returns 0 or the
// code of getaddrinfo.
int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses) {
  addresses->clear();
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  // Only families the machine has addresses of are worth an answer.
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* result = nullptr;
  const int ret = getaddrinfo(hostname.c_str(), nullptr, &hints, &result);
  if (ret != 0) return ret;
  for (struct addrinfo* cursor = result; cursor != nullptr; cursor = cursor->ai_next) {
    if (family != AF_UNSPEC && cursor->ai_family != family) continue;
    IPAddress ip;
    if (IPFromAddrInfo(cursor, &ip)) addresses->push_back(ip);
  }
  freeaddrinfo(result);
  return 0;
}

AsyncResolverInterface* NewSocketResolver() { return new AsyncResolver(); }

// Physical sockets connect to host names through this resolver; they sit
// below the threads it needs, so they find it through the hook.
[[maybe_unused]] const bool kSocketResolverInstalled =
    (internal::SetSocketResolverCreator(&NewSocketResolver), true);

}  // namespace

AsyncResolver::AsyncResolver() : error_(-1) {}

AsyncResolver::~AsyncResolver() = default;

void AsyncResolver::Start(const SocketAddress& addr) {
  addr_ = addr;
  SignalThread::Start();
}

bool AsyncResolver::GetResolvedAddress(int family, SocketAddress* addr) const {
  if (error_ != 0 || addresses_.empty()) return false;
  for (const IPAddress& ip : addresses_) {
    if (ip.family() == family) {
      *addr = addr_;
      addr->SetResolvedIP(ip);
      return true;
    }
  }
  return false;
}

int AsyncResolver::GetError() const { return error_; }

void AsyncResolver::Destroy(bool wait) { SignalThread::Destroy(wait); }

void AsyncResolver::DoWork() {
  // An unresolved name has no family yet, which asks for IPv4 and IPv6.
  error_ = ResolveHostname(addr_.hostname(), addr_.family(), &addresses_);
}

void AsyncResolver::OnWorkDone() { SignalDone(this); }

}  // namespace rtc
