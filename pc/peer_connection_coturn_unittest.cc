// A connection made through the factory proxy against coturn on 127.0.0.1
// with long-term credentials: a candidate pool of one gathers host and relay
// candidates right after Initialize with the servers and credentials of the
// configuration's URLs, and a servers-only SetConfiguration re-points it.
#include <memory>
#include <string>
#include <vector>

#include "api/peer_connection_factory_proxy.h"
#include "api/peer_connection_proxy.h"
#include "gtest/gtest.h"
#include "p2p/base/coturn_for_testing.h"
#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_factory.h"
#include "rtc_base/location.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using Configuration = PeerConnectionInterface::RTCConfiguration;

// Every override is empty: the test reads the port allocator's state directly, so the connection's
// events are not needed.
class QuietObserver : public PeerConnectionObserver {
 public:
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface>) override {}
  void OnRenegotiationNeeded() override {}
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const IceCandidateInterface*) override {}
};

// SetUp skips the test when turnserver or openssl is missing, then starts coturn in the temp
// directory and a signalling thread. It builds a factory with only the signalling thread set and
// reaches that factory's network thread through the proxy, because the port allocator is read
// there.
class PeerConnectionCoturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both tools are checked before anything starts, so a missing one skips the test rather than
    // failing it.
    for (const char* tool : {"turnserver", "openssl"}) {
      if (test::FindTool(tool).empty()) {
        NORVANE_SKIP_WITHOUT_TOOL(tool << " is not installed (scripts/install-deps.sh)");
      }
    }
    ASSERT_TRUE(dir_.ok());
    // The server lives under `dir_` and uses default options; its `error()` text is attached to
    // the assertion below.
    server_ = std::make_unique<test::CoturnServer>(dir_.path(), test::CoturnServer::Options());
    ASSERT_TRUE(server_->ok()) << server_->error();
    signaling_ = rtc::Thread::Create();
    ASSERT_TRUE(signaling_->Start());
    PeerConnectionFactoryDependencies dependencies;
    dependencies.signaling_thread = signaling_.get();
    // No network or worker thread is supplied, so `network_` below is whatever thread the factory
    // set up for itself.
    factory_ = CreateModularPeerConnectionFactory(std::move(dependencies));
    ASSERT_TRUE(factory_);
    // The two casts unwrap the proxy to the concrete factory, whose network thread is the only
    // place the allocator and its sessions may be touched.
    network_ = static_cast<PeerConnectionFactory*>(
                   static_cast<PeerConnectionFactoryProxy*>(factory_.get())->wrapped_object())
                   ->network_thread();
  }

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
  std::vector<std::string> PooledCandidateTypes(rtcmedia::PortAllocator* allocator) {
    std::vector<std::string> types;
    // Polls on the network thread until a pooled session exists and reports allocation done, for
    // up to `kLongWaitMs`. It is an EXPECT, so the candidates are still read on timeout.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return network_->Invoke<bool>(RTC_FROM_HERE, [&] {
            const rtcmedia::PortAllocatorSession* session = allocator->GetPooledSession();
            return session && session->CandidatesAllocationDone();
          });
        },
        test::kLongWaitMs));
    // Reads the ready candidates on the network thread as well; with no pooled session the result
    // stays empty.
    network_->Invoke<void>(RTC_FROM_HERE, [&] {
      if (const rtcmedia::PortAllocatorSession* session = allocator->GetPooledSession()) {
        for (const rtcmedia::Candidate& candidate : session->ReadyCandidates()) types.push_back(candidate.type());
      }
    });
    return types;
  }

  // Linear search; an empty list yields false.
  static bool Has(const std::vector<std::string>& types, const std::string& type) {
    for (const std::string& t : types) {
      if (t == type) return true;
    }
    return false;
  }

  // Declared first, so it is destroyed after `server_` and the server's files outlive the server.
  test::TempDir dir_{"pc_connection_coturn"};
  std::unique_ptr<test::CoturnServer> server_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::Thread* network_ = nullptr;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
  QuietObserver observer_;
};

// The first configuration carries the password coturn accepts, and the second carries one it
// rejects.
TEST_F(PeerConnectionCoturnTest, PoolGathersRightAfterInitializeAndSetConfigurationRepointsIt) {
  rtc::scoped_refptr<PeerConnectionInterface> pc =
      factory_->CreatePeerConnection(PoolOfOne("wonderland"), PeerConnectionDependencies(&observer_));
  ASSERT_TRUE(pc);
  auto* connection =
      static_cast<PeerConnection*>(static_cast<PeerConnectionProxy*>(pc.get())->wrapped_object());
  // The allocator pointer is taken once and reused after SetConfiguration, which re-points this
  // same allocator.
  rtcmedia::PortAllocator* allocator = connection->port_allocator();
  std::vector<std::string> types = PooledCandidateTypes(allocator);
  EXPECT_TRUE(Has(types, rtcmedia::LOCAL_PORT_TYPE));
  EXPECT_TRUE(Has(types, rtcmedia::RELAY_PORT_TYPE)) << "coturn accepted the configured credentials";
  // coturn answers the binding from the host's own address, so the reflexive
  // candidate folds into the host one unless this machine is behind a NAT.

  ASSERT_TRUE(pc->SetConfiguration(PoolOfOne("not-the-password")).ok());
  // Checked on the network thread: a servers-only SetConfiguration leaves exactly one TURN server,
  // now holding the new password.
  network_->Invoke<void>(RTC_FROM_HERE, [&] {
    ASSERT_EQ(allocator->turn_servers().size(), 1u);
    EXPECT_EQ(allocator->turn_servers()[0].credentials.password, "not-the-password");
  });
  types = PooledCandidateTypes(allocator);
  EXPECT_TRUE(Has(types, rtcmedia::LOCAL_PORT_TYPE));
  // Host candidates still appear, but no relay appears because coturn refuses the changed
  // credentials.
  EXPECT_FALSE(Has(types, rtcmedia::RELAY_PORT_TYPE)) << "the re-pointed pool used the new credentials";
  // Releases the connection inside the test body, before the fixture's factory, threads and server
  // are torn down.
  pc = nullptr;
}

}  // namespace
}  // namespace vrtc
