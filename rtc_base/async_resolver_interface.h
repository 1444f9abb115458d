// Resolution of a host name without blocking the calling thread.
//
//   class Connector : public sigslot::has_slots<> {
//    public:
//     void Lookup(const rtc::SocketAddress& server) {
//       resolver_ = new rtc::AsyncResolver();   // rtc_base/async_resolver.h
//       resolver_->SignalDone.connect(this, &Connector::OnResolved);
//       resolver_->Start(server);               // "stun.example.org":3478
//     }
//     void OnResolved(rtc::AsyncResolverInterface* resolver) {
//       if (resolver != resolver_) return;      // an old lookup, since dropped
//       rtc::SocketAddress resolved;
//       if (resolver->GetResolvedAddress(AF_INET, &resolved)) ...  // host name kept
//       resolver_->Destroy(/*wait=*/false);
//       resolver_ = nullptr;
//     }
//    private:
//     rtc::AsyncResolverInterface* resolver_ = nullptr;
//   };
//
// A resolver is never deleted directly: Destroy() ends the caller's use of it,
// whether or not the lookup has finished.
#ifndef RTC_BASE_ASYNC_RESOLVER_INTERFACE_H_
#define RTC_BASE_ASYNC_RESOLVER_INTERFACE_H_

#include "rtc_base/sigslot.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class AsyncResolverInterface {
 public:
  AsyncResolverInterface();

  AsyncResolverInterface(const AsyncResolverInterface&) = delete;
  AsyncResolverInterface& operator=(const AsyncResolverInterface&) = delete;

  // Starts resolving the host name of `addr`.
  virtual void Start(const SocketAddress& addr) = 0;

  // The started address (host name and port kept) with the first result of
  // `family` as its IP. False before success, after a failure, or when no
  // result has that family.
  virtual bool GetResolvedAddress(int family, SocketAddress* addr) const = 0;

  // -1 before completion, 0 on success, the resolver's own code otherwise.
  virtual int GetError() const = 0;

  // Ends the caller's use. Without waiting, a running lookup finishes on its
  // own and the object then frees itself; with waiting, the call returns once
  // the lookup has stopped.
  virtual void Destroy(bool wait) = 0;

  // The IPv4 result; nil when there is none.
  SocketAddress address() const;

  // Raised on the thread that started the lookup once it has finished.
  sigslot::signal<AsyncResolverInterface*> SignalDone;

 protected:
  virtual ~AsyncResolverInterface();
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_RESOLVER_INTERFACE_H_
