/*
 * Checks the adapter against a transport that accepts and counts every packet. Sends fail and go
 * uncounted while the adapter is disabled, pass while it is enabled, and keep passing after a
 * Disable and Enable cycle; a null transport fails even after Enable.
 */
#include "video/transport_adapter.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace internal {
namespace {

// Every send returns true, so any false seen in these tests can only come from the adapter's own
// check.
class CountingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t* /*packet*/, size_t /*length*/,
               const PacketOptions& /*options*/) override {
    ++rtp;
    return true;
  }
  bool SendRtcp(const uint8_t* /*packet*/, size_t /*length*/) override {
    ++rtcp;
    return true;
  }
  int rtp = 0;
  int rtcp = 0;
};

TEST(TransportAdapterTest, SendsOnlyWhileEnabledAndReEnablesWithoutRebuild) {
  CountingTransport transport;
  TransportAdapter adapter(&transport);
  const uint8_t packet[12] = {0x80};

  EXPECT_FALSE(adapter.SendRtcp(packet, sizeof(packet)));
  EXPECT_FALSE(adapter.SendRtp(packet, sizeof(packet), PacketOptions()));
  EXPECT_EQ(transport.rtcp + transport.rtp, 0);

  adapter.Enable();
  EXPECT_TRUE(adapter.SendRtcp(packet, sizeof(packet)));
  EXPECT_TRUE(adapter.SendRtp(packet, sizeof(packet), PacketOptions()));

  adapter.Disable();
  EXPECT_FALSE(adapter.SendRtcp(packet, sizeof(packet)));

  adapter.Enable();
  EXPECT_TRUE(adapter.SendRtcp(packet, sizeof(packet)));
  // Two RTCP packets went through, one after each Enable; the one sent while disabled never
  // reached the counter.
  EXPECT_EQ(transport.rtcp, 2);
  EXPECT_EQ(transport.rtp, 1);
}

TEST(TransportAdapterTest, NoTransportFailsEvenWhenEnabled) {
  TransportAdapter adapter(nullptr);
  adapter.Enable();
  const uint8_t packet[4] = {0x80};
  EXPECT_FALSE(adapter.SendRtcp(packet, sizeof(packet)));
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
