// The native record behind a Java PeerConnectionFactory: the factory's three
// threads, the network monitor factory its creation registered, and the
// factory's thread proxy. The PeerConnectionFactory natives are in
// peer_connection_factory.cc.
//
//   vrtc::jni::OwnedFactoryAndThreads* owned =
//       vrtc::jni::OwnedFactoryAndThreads::FromJava(native_factory);
//   owned->factory()->CreateLocalMediaStream("stream");
#ifndef JNI_PC_PEER_CONNECTION_FACTORY_H_
#define JNI_PC_PEER_CONNECTION_FACTORY_H_

#include <jni.h>

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/network_monitor.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace jni {

class OwnedFactoryAndThreads {
 public:
  OwnedFactoryAndThreads(std::unique_ptr<rtc::Thread> network_thread,
                         std::unique_ptr<rtc::Thread> worker_thread,
                         std::unique_ptr<rtc::Thread> signaling_thread,
                         rtc::NetworkMonitorFactory* network_monitor_factory,
                         rtc::scoped_refptr<PeerConnectionFactoryInterface> factory);
  // Unregisters the monitor factory (deleted only while still the registered
  // one), releases the factory, then stops the signalling, worker and
  // network threads in that order.
  ~OwnedFactoryAndThreads();
  OwnedFactoryAndThreads(const OwnedFactoryAndThreads&) = delete;
  OwnedFactoryAndThreads& operator=(const OwnedFactoryAndThreads&) = delete;

  static OwnedFactoryAndThreads* FromJava(jlong native_factory) {
    return reinterpret_cast<OwnedFactoryAndThreads*>(static_cast<intptr_t>(native_factory));
  }

  PeerConnectionFactoryInterface* factory() const { return factory_.get(); }
  rtc::Thread* network_thread() const { return network_thread_.get(); }
  rtc::Thread* worker_thread() const { return worker_thread_.get(); }
  rtc::Thread* signaling_thread() const { return signaling_thread_.get(); }
  rtc::NetworkMonitorFactory* network_monitor_factory() const { return network_monitor_factory_; }

 private:
  std::unique_ptr<rtc::Thread> network_thread_;
  std::unique_ptr<rtc::Thread> worker_thread_;
  std::unique_ptr<rtc::Thread> signaling_thread_;
  rtc::NetworkMonitorFactory* network_monitor_factory_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_PEER_CONNECTION_FACTORY_H_
