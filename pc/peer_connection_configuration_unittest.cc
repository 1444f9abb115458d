/*
 * Tests of the configuration helpers that need no external server. They cover validation and
 * IceConfig derivation, merging changes into a running connection's configuration and deciding on
 * an ICE restart, candidate filter values, the choice of crypto options and its log line,
 * transport and data channel choices, trial text parsing, and port allocator set-up on a network
 * thread. The table-driven tests run each case under SCOPED_TRACE with the log captured, so a
 * failure names its case and expected log text is searched in what that case logged.
 */
#include "pc/peer_connection_configuration.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/ice_server_parsing.h"
#include "rtc_base/location.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Configuration = PeerConnectionInterface::RTCConfiguration;

// A configuration with a single IceServer for `url`, with fixed credentials. It is used whole, and
// also as a source of one server to append to another configuration.
Configuration WithServer(const std::string& url) {
  Configuration config;
  PeerConnectionInterface::IceServer server;
  server.urls = {url};
  server.username = "alice";
  server.password = "wonderland";
  config.ice_servers.push_back(server);
  return config;
}

TEST(PeerConnectionConfigurationTest, RegatherRangeNeedsContinualGathering) {
  Configuration config;
  // The range is set while the policy is still the default GATHER_ONCE, which validation refuses
  // with the exact message checked below.
  config.ice_regather_interval_range = PeerConnectionInterface::IntervalRange{1000, 2000};
  RTCError error = ValidateConfiguration(config);
  EXPECT_EQ(error.type(), RTCErrorType::INVALID_PARAMETER);
  EXPECT_STREQ(error.message(), "ice_regather_interval_range specified but continual gathering policy is GATHER_ONCE");
  // With continual gathering the same range is valid and reaches IceConfig as the pair first=1000,
  // second=2000.
  config.continual_gathering_policy = PeerConnectionInterface::GATHER_CONTINUALLY;
  EXPECT_TRUE(ValidateConfiguration(config).ok());
  const rtcmedia::IceConfig ice = IceConfigFromConfiguration(config);
  ASSERT_TRUE(ice.regather_all_networks_interval_range);
  EXPECT_EQ(ice.regather_all_networks_interval_range->first, 1000);
  EXPECT_EQ(ice.regather_all_networks_interval_range->second, 2000);
  EXPECT_TRUE(ice.gather_continually());
}

TEST(PeerConnectionConfigurationTest, IceConfigLeavesUnsetTimersAbsent) {
  Configuration config;
  // Configuration fields left unset stay absent optionals in IceConfig rather than becoming zeros.
  // Once set, each value arrives under IceConfig's own name, for example
  // prefer_likely_candidate_pairs as prioritize_most_likely_candidate_pairs.
  rtcmedia::IceConfig ice = IceConfigFromConfiguration(config);
  EXPECT_FALSE(ice.receiving_timeout);
  EXPECT_FALSE(ice.backup_connection_ping_interval);
  EXPECT_FALSE(ice.stun_keepalive_interval);
  config.ice_connection_receiving_timeout = 2500;
  config.ice_backup_candidate_pair_ping_interval = 900;
  config.prefer_likely_candidate_pairs = true;
  config.presume_writable_when_fully_relayed = true;
  config.stun_candidate_keepalive_interval = 7000;
  config.ice_unwritable_min_checks = 4;
  ice = IceConfigFromConfiguration(config);
  EXPECT_EQ(ice.receiving_timeout, absl::optional<int>(2500));
  EXPECT_EQ(ice.backup_connection_ping_interval, absl::optional<int>(900));
  EXPECT_TRUE(ice.prioritize_most_likely_candidate_pairs);
  EXPECT_TRUE(ice.presume_writable_when_fully_relayed);
  EXPECT_EQ(ice.stun_keepalive_interval, absl::optional<int>(7000));
  EXPECT_EQ(ice.ice_unwritable_min_checks, absl::optional<int>(4));
}

TEST(PeerConnectionConfigurationTest, ServersOnlyChangeIsTakenAndRestartsIce) {
  const Configuration stored;
  const Configuration requested = WithServer("stun:127.0.0.1:3478");
  // Both descriptions exist, yet a change of only the servers is still accepted, and the merged
  // result equals the request.
  RTCErrorOr<Configuration> merged = MergeConfigurationChange(stored, requested, true, true);
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  EXPECT_EQ(merged.value(), requested);
  EXPECT_TRUE(ConfigurationNeedsIceRestart(stored, merged.value()));
  // An unchanged configuration needs no restart. A change of the TURN prune policy alone does.
  EXPECT_FALSE(ConfigurationNeedsIceRestart(stored, stored));
  Configuration pruned = stored;
  pruned.turn_port_prune_policy = PeerConnectionInterface::PRUNE_BASED_ON_PRIORITY;
  EXPECT_TRUE(ConfigurationNeedsIceRestart(stored, pruned));
}

TEST(PeerConnectionConfigurationTest, RefusedChangesSayWhy) {
  struct Case {
    const char* name;
    void (*change)(Configuration*);
    bool has_local, has_remote;
    RTCErrorType type;
    const char* message;
  };
  // Each case changes one field of a default request and merges it onto a default stored
  // configuration. The range cases expect an empty message, so their log check is skipped. The
  // pool cases show that a remote description alone does not freeze the pool: -1 and 65536 fail on
  // range, not on modification.
  const Case cases[] = {
      {"bundle", [](Configuration* c) { c->bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle; }, false,
       false, RTCErrorType::INVALID_MODIFICATION, "Modifying the configuration in an unsupported way."},
      {"pool after SLD", [](Configuration* c) { c->ice_candidate_pool_size = 2; }, true, false,
       RTCErrorType::INVALID_MODIFICATION, "Can't change candidate pool size after calling SetLocalDescription."},
      {"pool -1", [](Configuration* c) { c->ice_candidate_pool_size = -1; }, false, true, RTCErrorType::INVALID_RANGE,
       ""},
      {"pool 65536", [](Configuration* c) { c->ice_candidate_pool_size = 65536; }, false, false,
       RTCErrorType::INVALID_RANGE, ""},
      {"crypto after SLD", [](Configuration* c) { c->crypto_options = CryptoOptions(); }, true, false,
       RTCErrorType::INVALID_MODIFICATION, "Can't change crypto_options after calling SetLocalDescription."},
      {"datagram after SRD",
       [](Configuration* c) {
         // Max-bundle is set together with the datagram switch, so the bundle requirement is met
         // and the refusal comes from the remote description.
         c->use_datagram_transport = true;
         c->bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle;
       },
       false, true, RTCErrorType::INVALID_MODIFICATION,
       "Can't change use_datagram_transport after calling SetRemoteDescription."},
      {"media transport without max-bundle", [](Configuration* c) { c->use_media_transport = true; }, false, false,
       RTCErrorType::INVALID_MODIFICATION, "Media transport requires MaxBundle policy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration requested;
    c.change(&requested);
    // Each case captures its own error-level log, so the refusal message is looked for only in
    // what this merge logged.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    RTCErrorOr<Configuration> merged = MergeConfigurationChange(Configuration(), requested, c.has_local, c.has_remote);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().type(), c.type);
    EXPECT_STREQ(merged.error().message(), c.message);
    // Only cases with a non-empty message are checked in the log.
    if (c.message[0] != '\0') {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
  }
  // The pool may change until a local description exists.
  Configuration bigger_pool;
  // 65535 is the top of the accepted range. With only a remote description the pool may still
  // grow.
  bigger_pool.ice_candidate_pool_size = 65535;
  EXPECT_TRUE(MergeConfigurationChange(Configuration(), bigger_pool, false, true).ok());
}

TEST(PeerConnectionConfigurationTest, CandidateFilterFollowsTheTransportsType) {
  // The filter values are 4 for relay, 6 for no-host, 7 for all and 0 for none. A value outside
  // the enum such as 9 also yields 0.
  EXPECT_EQ(CandidateFilterFor(PeerConnectionInterface::kRelay), 4u);
  EXPECT_EQ(CandidateFilterFor(PeerConnectionInterface::kNoHost), 6u);
  EXPECT_EQ(CandidateFilterFor(PeerConnectionInterface::kAll), 7u);
  EXPECT_EQ(CandidateFilterFor(PeerConnectionInterface::kNone), 0u);
  EXPECT_EQ(CandidateFilterFor(static_cast<PeerConnectionInterface::IceTransportsType>(9)), 0u);
}

TEST(PeerConnectionConfigurationTest, CryptoOptionsComeFromTheConfigurationElseTheFactory) {
  PeerConnectionFactoryInterface::Options factory_options;
  Configuration config;
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // A default configuration brings no crypto options, so the factory's are returned. The log
    // line is the prefix, a space, then the flags; enable_gm_security=1 here shows the factory
    // default has the flag on.
    EXPECT_TRUE(ChooseCryptoOptions(config, factory_options, "[GM_DEBUG] PeerConnection::GetCryptoOptions()") ==
                factory_options.crypto_options);
    EXPECT_NE(log.text().find("[GM_DEBUG] PeerConnection::GetCryptoOptions() enable_gm_security=1 from_config=0"),
              std::string::npos)
        << log.text();
  }
  // Options with the GM flag off make it visible that the configuration's options win over the
  // factory's.
  CryptoOptions own;
  own.srtp.enable_gm_security = false;
  config.crypto_options = own;
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_FALSE(ChooseCryptoOptions(config, factory_options, "[GM_DEBUG] JsepTransportDesc ctor:").srtp.enable_gm_security);
  EXPECT_NE(log.text().find("[GM_DEBUG] JsepTransportDesc ctor: enable_gm_security=0 from_config=1"),
            std::string::npos)
      << log.text();
}

TEST(PeerConnectionConfigurationTest, DataChannelKindAndDtls) {
  struct Case {
    const char* name;
    void (*change)(Configuration*, PeerConnectionFactoryInterface::Options*, DatagramTransportTrials*);
    bool has_media_transport_factory;
    bool ok;
    bool dtls;
    rtcmedia::DataChannelKind kind;
    bool sctp_factory;
    const char* log;
  };
  using Options = PeerConnectionFactoryInterface::Options;
  // Each case may alter the configuration, the factory options or the trials; the certificate
  // source is always present. A refused case expects no result and checks only its log text.
  // Turning DTLS off or disabling encryption both give DCT_SRTP_SCTP, which still uses the SCTP
  // factory. Disabling SCTP data channels gives DCT_NONE, and RTP data channels give DCT_RTP, both
  // without the SCTP factory.
  const Case cases[] = {
      {"default", [](Configuration*, Options*, DatagramTransportTrials*) {}, false, true, true, rtcmedia::DCT_SCTP, true,
       nullptr},
      {"dtls off", [](Configuration* c, Options*, DatagramTransportTrials*) { c->enable_dtls_srtp = false; }, false,
       true, false, rtcmedia::DCT_SRTP_SCTP, true, nullptr},
      {"sctp disabled",
       [](Configuration*, Options* o, DatagramTransportTrials*) { o->disable_sctp_data_channels = true; }, false,
       true, true, rtcmedia::DCT_NONE, false, nullptr},
      {"encryption off", [](Configuration*, Options* o, DatagramTransportTrials*) { o->disable_encryption = true; },
       false, true, false, rtcmedia::DCT_SRTP_SCTP, true, nullptr},
      {"rtp", [](Configuration* c, Options*, DatagramTransportTrials*) { c->enable_rtp_data_channel = true; }, false,
       true, true, rtcmedia::DCT_RTP, false, nullptr},
      {"media transport without its factory",
       [](Configuration* c, Options*, DatagramTransportTrials*) { c->use_media_transport_for_data_channels = true; },
       false, false, false, rtcmedia::DCT_NONE, false, "no media transport factory"},
      {"media transport",
       [](Configuration* c, Options*, DatagramTransportTrials*) { c->use_media_transport_for_data_channels = true; },
       true, true, true, rtcmedia::DCT_MEDIA_TRANSPORT, false, nullptr},
      {"media transport with rtp",
       [](Configuration* c, Options*, DatagramTransportTrials*) {
         // RTP data channels and media transport data channels together are refused.
         c->use_media_transport_for_data_channels = true;
         c->enable_rtp_data_channel = true;
       },
       true, false, false, rtcmedia::DCT_NONE, false,
       "enable_rtp_data_channel and use_media_transport_for_data_channels are incompatible and cannot both be set "
       "to true"},
      {"media transport with dtls",
       [](Configuration* c, Options*, DatagramTransportTrials*) {
         // Media transport with DTLS is refused. The logged message includes both media transport
         // switches.
         c->use_media_transport = true;
         c->enable_dtls_srtp = true;
       },
       true, false, false, rtcmedia::DCT_NONE, false,
       "When media transport is used, SDES must be enabled. Set configuration.enable_dtls_srtp to false. "
       "use_media_transport=1, use_media_transport_for_data_channels=0"},
      {"datagram with fallback",
       [](Configuration* c, Options*, DatagramTransportTrials*) { c->use_datagram_transport_for_data_channels = true; },
       true, true, true, rtcmedia::DCT_DATA_CHANNEL_TRANSPORT_SCTP, true,
       "Using data channel transport with fallback to SCTP"},
      {"datagram by trial default, no fallback",
       [](Configuration* c, Options*, DatagramTransportTrials* t) {
         // A trial default of true chooses the datagram data channel transport without any
         // configuration switch. With DTLS off it gets no SCTP fallback and no SCTP factory,
         // unlike the fallback case above.
         t->data_channels_default_value = true;
         c->enable_dtls_srtp = false;
       },
       true, true, false, rtcmedia::DCT_DATA_CHANNEL_TRANSPORT, false, "Using data channel transport with no fallback"},
      {"datagram trial disabled",
       [](Configuration* c, Options*, DatagramTransportTrials* t) {
         // With the data channel trial disabled the configuration switch is ignored, and the
         // result equals the default case.
         t->data_channels_enabled = false;
         c->use_datagram_transport_for_data_channels = true;
       },
       false, true, true, rtcmedia::DCT_SCTP, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config;
    Options options;
    DatagramTransportTrials trials;
    c.change(&config, &options, &trials);
    test::ScopedLogCapture log(rtc::LS_INFO);
    absl::optional<TransportChoices> choices =
        ChooseTransports(config, options, trials, c.has_media_transport_factory, /*has_certificate_source=*/true);
    // Whether a result is present must match the case before its fields are read.
    ASSERT_EQ(choices.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(choices->dtls_enabled, c.dtls);
      EXPECT_EQ(choices->data_channel_kind, c.kind);
      EXPECT_EQ(choices->uses_sctp_factory, c.sctp_factory);
    }
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

TEST(PeerConnectionConfigurationTest, DatagramTrialsParse) {
  // Empty texts leave every field at its struct initializer.
  DatagramTransportTrials trials = ParseDatagramTransportTrials("", "");
  EXPECT_TRUE(trials.enabled);
  EXPECT_FALSE(trials.default_value);
  EXPECT_TRUE(trials.data_channels_enabled);
  EXPECT_FALSE(trials.data_channels_default_value);
  EXPECT_FALSE(trials.data_channels_receive_only);
  // Only keys that are named change. data_channels_enabled stays true because the second text does
  // not mention `enabled`.
  trials = ParseDatagramTransportTrials("enabled:false,default_value:true", "default_value:true,receive_only:true");
  EXPECT_FALSE(trials.enabled);
  EXPECT_TRUE(trials.default_value);
  EXPECT_TRUE(trials.data_channels_enabled);
  EXPECT_TRUE(trials.data_channels_default_value);
  EXPECT_TRUE(trials.data_channels_receive_only);
}

// Fixture with the same network-thread allocator as the coturn test, but with no server. Its
// TearDown also resets the field trials that the cases install.
class PortAllocatorSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network_ = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(network_->Start());
    network_->Invoke<void>(RTC_FROM_HERE, [this] {
      network_manager_ = std::make_unique<rtc::BasicNetworkManager>();
      socket_factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(network_.get());
      allocator_ = std::make_unique<rtcmedia::BasicPortAllocator>(network_manager_.get(), socket_factory_.get());
    });
  }
  void TearDown() override {
    network_->Invoke<void>(RTC_FROM_HERE, [this] {
      allocator_.reset();
      socket_factory_.reset();
      network_manager_.reset();
    });
    // Clears the trials so a case's trial string cannot reach later tests.
    ReplaceFieldTrials("");
  }

  // Parses the configuration's servers and sets the allocator up with them.
  bool SetUpAllocator(const Configuration& config, rtc::SSLCertificateVerifier* verifier = nullptr) {
    rtcmedia::ServerAddresses stun;
    std::vector<rtcmedia::RelayServerConfig> turn;
    EXPECT_EQ(ParseIceServerList(config.ice_servers, &stun, &turn), RTCErrorType::NONE);
    return network_->Invoke<bool>(RTC_FROM_HERE,
                                  [&] { return InitializePortAllocator(allocator_.get(), stun, &turn, config, verifier); });
  }

  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::BasicNetworkManager> network_manager_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> socket_factory_;
  std::unique_ptr<rtcmedia::BasicPortAllocator> allocator_;
};

TEST_F(PortAllocatorSetUpTest, FlagsFilterAndIpv6FromTheConfiguration) {
  struct Case {
    const char* name;
    const char* trials;
    void (*change)(Configuration*);
    bool ipv6;
    uint32_t set, cleared, filter;
    const char* log;
  };
  // The same allocator is set up anew for each case. Every bit in `set` must be on and every bit
  // in `cleared` off, and the filter and the returned IPv6 answer must match. Cases that expect a
  // log line check it in that case's capture.
  const Case cases[] = {
      {"defaults", "", [](Configuration*) {}, true, 0x40 | 0x4000, 0x8 | 0x2000 | 0x10000, 7, nullptr},
      {"trial off", "VRTC-IPv6Default/Disabled/", [](Configuration*) {}, false, 0x4000, 0x40, 7, nullptr},
      {"disable_ipv6", "", [](Configuration* c) { c->disable_ipv6 = true; }, false, 0x4000, 0x40, 7, nullptr},
      {"wifi", "", [](Configuration* c) { c->disable_ipv6_on_wifi = true; }, true, 0x40, 0x4000, 7,
       "IPv6 candidates on Wi-Fi are disabled."},
      {"tcp off", "", [](Configuration* c) { c->tcp_candidate_policy = PeerConnectionInterface::kTcpCandidatePolicyDisabled; },
       true, 0x8, 0, 7, "TCP candidates are disabled."},
      {"low cost",
       "",
       [](Configuration* c) { c->candidate_network_policy = PeerConnectionInterface::kCandidateNetworkPolicyLowCost; },
       true, 0x2000, 0, 7, "Do not gather candidates on high-cost networks"},
      {"link local", "", [](Configuration* c) { c->exclude_link_local_networks = true; }, true, 0x10000, 0, 7,
       "Disable candidates on link-local network interfaces."},
      {"relay", "", [](Configuration* c) { c->ice_transports_type = PeerConnectionInterface::kRelay; }, true, 0, 0, 4,
       nullptr},
      {"none", "", [](Configuration* c) { c->ice_transports_type = PeerConnectionInterface::kNone; }, true, 0, 0, 0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trial string is installed before set-up, because set-up reads it.
    ReplaceFieldTrials(c.trials);
    Configuration config;
    c.change(&config);
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(SetUpAllocator(config), c.ipv6);
    const uint32_t flags = allocator_->flags();
    EXPECT_EQ(flags & c.set, c.set);
    EXPECT_EQ(flags & c.cleared, 0u);
    EXPECT_EQ(allocator_->candidate_filter(), c.filter);
    // The step delay is the same constant whatever the case changes.
    EXPECT_EQ(allocator_->step_delay(), kCandidateGatherStepDelayMs);
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

// A verifier that refuses every certificate. Only its address is compared below, so its answer is
// never used.
class RefusingVerifier : public rtc::SSLCertificateVerifier {
 public:
  bool Verify(const rtc::SSLCertificate&) override { return false; }
};

TEST_F(PortAllocatorSetUpTest, ServersPoolAndVerifierReachTheAllocatorAndReconfigureRepointsThem) {
  // One TURN and one STUN server, plus an IPv6 network limit and TURN pruning, all of which must
  // reach the allocator.
  Configuration config = WithServer("turn:127.0.0.1:3478?transport=udp");
  config.ice_servers.push_back(WithServer("stun:127.0.0.1:19302").ice_servers[0]);
  config.max_ipv6_networks = 2;
  config.prune_turn_ports = true;
  RefusingVerifier verifier;
  EXPECT_TRUE(SetUpAllocator(config, &verifier));
  network_->Invoke<void>(RTC_FROM_HERE, [&] {
    EXPECT_TRUE(allocator_->initialized());
    EXPECT_EQ(allocator_->max_ipv6_networks(), 2);
    EXPECT_TRUE(allocator_->prune_turn_ports());
    ASSERT_EQ(allocator_->stun_servers().size(), 1u);
    // The TURN URL adds no STUN entry, so the one STUN server is the one on port 19302.
    EXPECT_EQ(allocator_->stun_servers().begin()->port(), 19302);
    ASSERT_EQ(allocator_->turn_servers().size(), 1u);
    // The TURN server entry carries the verifier's address unchanged.
    EXPECT_EQ(allocator_->turn_servers()[0].tls_cert_verifier, &verifier);
  });

  // A servers-only change re-points the allocator; the pool freezes once a
  // local description exists and then refuses a new size.
  Configuration next = WithServer("stun:127.0.0.1:3479");
  rtcmedia::ServerAddresses stun;
  std::vector<rtcmedia::RelayServerConfig> turn;
  ASSERT_EQ(ParseIceServerList(next.ice_servers, &stun, &turn), RTCErrorType::NONE);
  network_->Invoke<void>(RTC_FROM_HERE, [&] {
    // With a local description the pool freezes, and the new servers fully replace the old ones:
    // one STUN server on 3479 and no TURN servers.
    EXPECT_TRUE(ReconfigurePortAllocator(allocator_.get(), stun, &turn, next, true, nullptr));
    EXPECT_TRUE(allocator_->candidate_pool_frozen());
    ASSERT_EQ(allocator_->stun_servers().size(), 1u);
    EXPECT_EQ(allocator_->stun_servers().begin()->port(), 3479);
    EXPECT_TRUE(allocator_->turn_servers().empty());
    next.ice_candidate_pool_size = 3;
    // A new pool size after the freeze is refused, and the call returns false.
    EXPECT_FALSE(ReconfigurePortAllocator(allocator_.get(), stun, &turn, next, true, nullptr));
  });
}

}  // namespace
}  // namespace vrtc
