// The port allocator set up from a connection's configuration against
// coturn on 127.0.0.1 with long-term credentials: a candidate pool of one
// starts gathering at once with the servers and credentials the
// configuration's URLs name, and a servers-only change re-points the pool.
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/coturn_for_testing.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/ice_server_parsing.h"
#include "pc/peer_connection_configuration.h"
#include "rtc_base/location.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using Configuration = PeerConnectionInterface::RTCConfiguration;

// Fixture that runs a coturn server from a temporary directory and builds a BasicPortAllocator on
// its own network thread. The allocator, its network manager and its socket factory are created
// and destroyed only on that thread, because the allocator set-up functions are meant for the
// network thread.
class PortAllocatorCoturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both tools must be found before anything is started. A missing tool skips the test instead
    // of failing it.
    for (const char* tool : {"turnserver", "openssl"}) {
      if (test::FindTool(tool).empty()) {
        NORVANE_SKIP_WITHOUT_TOOL(tool << " is not installed (scripts/install-deps.sh)");
      }
    }
    // The temporary directory must exist, because its path is where the server is set up.
    ASSERT_TRUE(dir_.ok());
    server_ = std::make_unique<test::CoturnServer>(dir_.path(), test::CoturnServer::Options());
    ASSERT_TRUE(server_->ok()) << server_->error();
    network_ = rtc::Thread::CreateWithSocketServer();
    ASSERT_TRUE(network_->Start());
    // The network manager, socket factory and allocator are built inside the network thread, so
    // later Invoke calls use them on the thread that owns them.
    network_->Invoke<void>(RTC_FROM_HERE, [this] {
      network_manager_ = std::make_unique<rtc::BasicNetworkManager>();
      socket_factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(network_.get());
      allocator_ = std::make_unique<rtcmedia::BasicPortAllocator>(network_manager_.get(), socket_factory_.get());
    });
  }
  void TearDown() override {
    // SetUp can stop before the thread exists, after a skip or a failed assertion, so there is
    // nothing to tear down then.
    if (!network_) return;
    network_->Invoke<void>(RTC_FROM_HERE, [this] {
      // The objects are released in reverse order of creation. The allocator holds raw pointers to
      // the socket factory and the network manager, so it must go before them.
      allocator_.reset();
      socket_factory_.reset();
      network_manager_.reset();
    });
  }

  // One IceServer names both a STUN URL and a TURN/UDP URL on coturn's port, with user "alice".
  // Only the password varies between calls, so a run with the wrong password differs from the good
  // one in its credentials alone.
  Configuration PoolOfOne(const std::string& password) {
    Configuration config;
    config.ice_candidate_pool_size = 1;
    PeerConnectionInterface::IceServer server;
    const std::string address = "127.0.0.1:" + std::to_string(server_->port());
    server.urls = {"stun:" + address, "turn:" + address + "?transport=udp"};
    server.username = "alice";
    server.password = password;
    config.ice_servers.push_back(server);
    return config;
  }

  // The pooled session's candidate types once gathering is done.
  std::vector<std::string> PooledCandidateTypes() {
    std::vector<std::string> types;
    // Polls from the test thread and runs each probe on the network thread, until a pooled session
    // exists and reports allocation done or kLongWaitMs passes. On timeout the expectation fails,
    // but the types found so far are still returned.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return network_->Invoke<bool>(RTC_FROM_HERE, [&] {
            const rtcmedia::PortAllocatorSession* session = allocator_->GetPooledSession();
            return session && session->CandidatesAllocationDone();
          });
        },
        test::kLongWaitMs));
    network_->Invoke<void>(RTC_FROM_HERE, [&] {
      const rtcmedia::PortAllocatorSession* session = allocator_->GetPooledSession();
      // With no pooled session the result stays empty, and both Has checks then see no types.
      if (!session) return;
      for (const rtcmedia::Candidate& candidate : session->ReadyCandidates()) types.push_back(candidate.type());
    });
    return types;
  }

  static bool Has(const std::vector<std::string>& types, const std::string& type) {
    for (const std::string& t : types) {
      if (t == type) return true;
    }
    return false;
  }

  test::TempDir dir_{"pc_coturn"};
  std::unique_ptr<test::CoturnServer> server_;
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::BasicNetworkManager> network_manager_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> socket_factory_;
  std::unique_ptr<rtcmedia::BasicPortAllocator> allocator_;
};

TEST_F(PortAllocatorCoturnTest, PoolGathersWithTheConfiguredServersAndRepointsOnServersOnlyChange) {
  const Configuration config = PoolOfOne("wonderland");
  rtcmedia::ServerAddresses stun;
  std::vector<rtcmedia::RelayServerConfig> turn;
  ASSERT_EQ(ParseIceServerList(config.ice_servers, &stun, &turn), RTCErrorType::NONE);
  network_->Invoke<void>(RTC_FROM_HERE,
                         [&] { InitializePortAllocator(allocator_.get(), stun, &turn, config, nullptr); });
  std::vector<std::string> types = PooledCandidateTypes();
  EXPECT_TRUE(Has(types, rtcmedia::LOCAL_PORT_TYPE));
  EXPECT_TRUE(Has(types, rtcmedia::RELAY_PORT_TYPE)) << "coturn accepted the configured credentials";
  // The server answers the binding from the host's own address: the
  // reflexive candidate equals a host candidate and is folded into it unless
  // this machine sits behind a NAT.

  // Wrong credentials: the same pool gathers no relay.
  const Configuration wrong = PoolOfOne("not-the-password");
  // The lists are emptied first so they hold only the wrong configuration's servers before
  // parsing.
  turn.clear();
  stun.clear();
  ASSERT_EQ(ParseIceServerList(wrong.ice_servers, &stun, &turn), RTCErrorType::NONE);
  network_->Invoke<void>(RTC_FROM_HERE, [&] {
    // With has_local_description false the pool is not frozen, so the new servers reach the
    // allocator. Its single TURN entry must now carry the changed password.
    EXPECT_TRUE(ReconfigurePortAllocator(allocator_.get(), stun, &turn, wrong, false, nullptr));
    ASSERT_EQ(allocator_->turn_servers().size(), 1u);
    EXPECT_EQ(allocator_->turn_servers()[0].credentials.password, "not-the-password");
  });
  // Gathering is awaited again. Host candidates still appear, and the relay is missing because
  // coturn rejects the new credentials.
  types = PooledCandidateTypes();
  EXPECT_TRUE(Has(types, rtcmedia::LOCAL_PORT_TYPE));
  EXPECT_FALSE(Has(types, rtcmedia::RELAY_PORT_TYPE)) << "the re-pointed pool used the new credentials";
}

}  // namespace
}  // namespace vrtc
