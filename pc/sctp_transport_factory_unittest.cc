/*
 * Builds a transport with both values of the first switch on a started network thread, where the
 * factory's thread check requires the call, and expects a QzSctpTransport each time.
 */
#include "pc/sctp_transport_factory.h"

#include <memory>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp_transport.h"
#include "pc/jsep_transport_controller.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace rtcmedia {
namespace {

TEST(SctpTransportFactoryTest, MakesTheSystemsSctpBoundToTheNetworkThread) {
  std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
  ASSERT_TRUE(network->Start());
  std::unique_ptr<SctpTransportInternalFactory> factory = CreateSctpTransportFactory(network.get());
  ASSERT_TRUE(factory);
  for (bool use_qzsctp : {true, false}) {
    // Invoke waits for the lambda, so capturing the factory by reference is fine.
    const bool made = network->Invoke<bool>(RTC_FROM_HERE, [&] {
      std::unique_ptr<SctpTransportInternal> transport = factory->CreateSctpTransport(nullptr, use_qzsctp, true);
      return dynamic_cast<QzSctpTransport*>(transport.get()) != nullptr;
    });
    EXPECT_TRUE(made) << use_qzsctp;
  }
}

}  // namespace
}  // namespace rtcmedia
