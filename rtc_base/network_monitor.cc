/*
 * Keeps one process-wide monitor factory in an atomic pointer, and moves a monitor's change
 * notices onto the thread that built it. NetworkMonitorBase captures the current thread at
 * construction. OnNetworksChanged posts a message to that thread, and OnMessage, running there,
 * raises SignalNetworksChanged. SetFactory installs a factory and deletes the old one, and
 * ReleaseFactory clears the slot only when handed the installed pointer.
 */
#include "rtc_base/network_monitor.h"

#include <atomic>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

constexpr uint32_t kNetworksChangedMessage = 1;

std::atomic<NetworkMonitorFactory*> g_network_monitor_factory{nullptr};

}  // namespace

NetworkMonitorInterface::NetworkMonitorInterface() = default;
NetworkMonitorInterface::~NetworkMonitorInterface() = default;

NetworkMonitorBase::NetworkMonitorBase() : worker_thread_(Thread::Current()) {}
NetworkMonitorBase::~NetworkMonitorBase() = default;

void NetworkMonitorBase::OnNetworksChanged() {
  RTC_LOG(LS_INFO) << "Network change is received at the network monitor";
  worker_thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("OnNetworksChanged"), this,
                       kNetworksChangedMessage);
}

AdapterType NetworkMonitorBase::GetVpnUnderlyingAdapterType(
    const std::string& /*interface_name*/) {
  return ADAPTER_TYPE_UNKNOWN;
}

void NetworkMonitorBase::OnMessage(Message* /*msg*/) {
  SignalNetworksChanged();
}

NetworkMonitorFactory::NetworkMonitorFactory() = default;
NetworkMonitorFactory::~NetworkMonitorFactory() = default;

void NetworkMonitorFactory::SetFactory(NetworkMonitorFactory* factory) {
  // exchange stores the new pointer and returns the old one in one step. Deleting that old pointer
  // frees the previous factory; on the first call it is null, so nothing is freed.
  delete g_network_monitor_factory.exchange(factory);
}

void NetworkMonitorFactory::ReleaseFactory(NetworkMonitorFactory* factory) {
  // Load and swap are two separate steps, so the check holds only if no other thread changes the
  // factory in between.
  if (factory == g_network_monitor_factory.load()) {
    SetFactory(nullptr);
  }
}

NetworkMonitorFactory* NetworkMonitorFactory::GetFactory() {
  return g_network_monitor_factory.load();
}

}  // namespace rtc
