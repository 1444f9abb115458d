/*
 * Checks the values an RTCConfiguration gets with no arguments and for the kStandard and
 * kAggressive kinds, and that copying a DtlsTransportInformation clones its remote certificate
 * chain while moving it keeps one.
 */
#include <memory>
#include <utility>

#include "api/dtls_transport_information.h"
#include "api/peer_connection_interface.h"
#include "gtest/gtest.h"
#include "rtc_base/ssl_identity.h"

namespace vrtc {
namespace {

using Configuration = PeerConnectionInterface::RTCConfiguration;
using ConfigurationType = PeerConnectionInterface::RTCConfigurationType;

// A change to any default in RTCConfiguration must be mirrored here; unset optionals are checked
// with has_value, so giving one of them a default also fails this test.
TEST(RTCConfigurationTest, StandardDefaults) {
  const Configuration config;
  EXPECT_TRUE(config.ice_servers.empty());
  EXPECT_EQ(config.ice_transports_type, PeerConnectionInterface::kAll);
  EXPECT_EQ(config.bundle_policy, PeerConnectionInterface::kBundlePolicyBalanced);
  EXPECT_EQ(config.rtcp_mux_policy, PeerConnectionInterface::kRtcpMuxPolicyRequire);
  EXPECT_EQ(config.ice_candidate_pool_size, 0);
  EXPECT_FALSE(config.disable_ipv6);
  EXPECT_EQ(config.max_ipv6_networks, 5);
  EXPECT_FALSE(config.enable_rtp_data_channel);
  EXPECT_FALSE(config.enable_dtls_srtp.has_value());
  EXPECT_EQ(config.audio_jitter_buffer_max_packets, 200);
  EXPECT_EQ(config.ice_connection_receiving_timeout, -1);
  EXPECT_EQ(config.ice_backup_candidate_pair_ping_interval, -1);
  EXPECT_FALSE(config.media_config.enable_dscp);
  EXPECT_TRUE(config.media_config.enable_cpu_adaptation);
  EXPECT_FALSE(config.ice_check_min_interval.has_value());
  EXPECT_EQ(config.sdp_semantics, PeerConnectionInterface::SdpSemantics::kPlanB);
  EXPECT_FALSE(config.crypto_options.has_value());
  // Only the bundle policy is compared between the kStandard kind and the configuration built with
  // no arguments.
  EXPECT_EQ(Configuration(ConfigurationType::kStandard).bundle_policy,
            PeerConnectionInterface::kBundlePolicyBalanced);
}

// The aggressive kind turns on max-bundle and a 1000 receiving timeout, while the other three
// fields checked keep the default values asserted in StandardDefaults.
TEST(RTCConfigurationTest, AggressiveKindChangesOnlyItsSettings) {
  const Configuration aggressive(ConfigurationType::kAggressive);
  EXPECT_EQ(aggressive.bundle_policy, PeerConnectionInterface::kBundlePolicyMaxBundle);
  EXPECT_EQ(aggressive.rtcp_mux_policy, PeerConnectionInterface::kRtcpMuxPolicyRequire);
  EXPECT_EQ(aggressive.ice_connection_receiving_timeout, 1000);
  EXPECT_EQ(aggressive.max_ipv6_networks, 5);
  EXPECT_EQ(aggressive.ice_backup_candidate_pair_ping_interval, -1);
}

TEST(DtlsTransportInformationTest, CopiesCloneTheChainAndMovesTakeIt) {
  std::unique_ptr<rtc::SSLIdentity> identity = rtc::SSLIdentity::Create("peer", rtc::KT_ECDSA);
  ASSERT_NE(identity, nullptr);
  DtlsTransportInformation info(
      2, 77, std::make_unique<rtc::SSLCertChain>(identity->certificate().Clone()));

  DtlsTransportInformation copy(info);
  ASSERT_NE(copy.remote_ssl_certificates(), nullptr);
  // Different pointers show the copy holds its own chain rather than sharing the source's; the PEM
  // comparison below shows the clone holds the same certificate.
  EXPECT_NE(copy.remote_ssl_certificates(), info.remote_ssl_certificates());
  EXPECT_EQ(copy.state(), 2);
  EXPECT_EQ(copy.extra(), 77);
  EXPECT_EQ(copy.remote_ssl_certificates()->Get(0).ToPEMString(),
            identity->certificate().ToPEMString());

  DtlsTransportInformation assigned;
  assigned = copy;
  EXPECT_NE(assigned.remote_ssl_certificates(), copy.remote_ssl_certificates());

  // Only the moved-to object is checked; what copy holds after the move is not asserted.
  DtlsTransportInformation moved(std::move(copy));
  EXPECT_NE(moved.remote_ssl_certificates(), nullptr);

  const DtlsTransportInformation without_chain(1);
  // A copy of an object built with only a state keeps a null chain instead of trying to clone one.
  EXPECT_EQ(DtlsTransportInformation(without_chain).remote_ssl_certificates(), nullptr);
}

}  // namespace
}  // namespace vrtc
