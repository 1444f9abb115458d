// rtc::AsyncResolver: host-name resolution on a one-shot worker thread, with
// the result reported on the thread that started it (which must run a message
// loop, i.e. be an rtc::Thread).
//
//   rtc::AsyncResolver* resolver = new rtc::AsyncResolver();
//   resolver->SignalDone.connect(this, &Client::OnResolved);
//   resolver->Start(rtc::SocketAddress("turn.example.org", 3478));
//   ...
//   void Client::OnResolved(rtc::AsyncResolverInterface* resolver) {
//     if (resolver->GetError() != 0) ...   // getaddrinfo's code
//     rtc::SocketAddress v4 = resolver->address();   // IPv4 result or nil
//     resolver->Destroy(/*wait=*/false);
//   }
//
// See rtc_base/async_resolver_interface.h for the contract; the object frees
// itself after Destroy.
#ifndef RTC_BASE_ASYNC_RESOLVER_H_
#define RTC_BASE_ASYNC_RESOLVER_H_

#include <vector>

#include "rtc_base/async_resolver_interface.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/signal_thread.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class AsyncResolver : public SignalThread, public AsyncResolverInterface {
 public:
  AsyncResolver();

  void Start(const SocketAddress& addr) override;
  bool GetResolvedAddress(int family, SocketAddress* addr) const override;
  int GetError() const override;
  void Destroy(bool wait) override;

  // All results, in the system resolver's order.
  const std::vector<IPAddress>& addresses() const { return addresses_; }

 protected:
  ~AsyncResolver() override;

  void DoWork() override;
  void OnWorkDone() override;

 private:
  SocketAddress addr_;
  std::vector<IPAddress> addresses_;
  int error_;
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_RESOLVER_H_
