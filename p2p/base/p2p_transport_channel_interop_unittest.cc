// A libnice ICE agent (a small C peer built by the test with cc and
// pkg-config) against our channel over UDP on 127.0.0.1, with libnice
// controlling and controlled, and with the back-path ping loop off and on:
// both sides finish their checks, our channel becomes writable and data
// flows both ways.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/stun_port.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"
#include "test/child_process.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

constexpr char kOurUfrag[] = "OuRs";
constexpr char kOurPassword[] = "our-ice-password-0123456";

// argv: controlling (1/0), our ufrag, our password, our port, our priority.
// Prints "CRED <ufrag> <pwd> PORT <port>", waits for a line on stdin, then
// checks the pair; prints "READY <ip> <port>" on success, "DATA <text>" for
// what it receives, and answers each datagram with "echo:<text>".
constexpr char kNicePeerSource[] = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <nice/agent.h>

static GMainLoop* loop;
static NiceAgent* agent;
static guint stream;

static gboolean quit(gpointer data) { g_main_loop_quit(loop); return FALSE; }

static void on_state(NiceAgent* a, guint s, guint c, guint state, gpointer d) {
  printf("STATE %u\n", state);
  if (state == NICE_COMPONENT_STATE_READY) {
    NiceCandidate* local = NULL;
    NiceCandidate* remote = NULL;
    if (nice_agent_get_selected_pair(a, s, c, &local, &remote)) {
      char ip[NICE_ADDRESS_STRING_LEN];
      nice_address_to_string(&remote->addr, ip);
      printf("READY %s %u\n", ip, nice_address_get_port(&remote->addr));
    }
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    printf("FAILED\n");
  }
  fflush(stdout);
}

static void on_recv(NiceAgent* a, guint s, guint c, guint len, gchar* buf, gpointer d) {
  printf("DATA %.*s\n", (int)len, buf);
  fflush(stdout);
  char reply[256];
  int n = snprintf(reply, sizeof(reply), "echo:%.*s", (int)len, buf);
  nice_agent_send(a, s, c, n, reply);
}

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  loop = g_main_loop_new(NULL, FALSE);
  agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245);
  g_object_set(agent, "upnp", FALSE, "controlling-mode", atoi(argv[1]) ? TRUE : FALSE,
               "ice-tcp", FALSE, NULL);
  g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
  NiceAddress base;
  nice_address_init(&base);
  nice_address_set_from_string(&base, "127.0.0.1");
  nice_agent_add_local_address(agent, &base);
  stream = nice_agent_add_stream(agent, 1);
  nice_agent_attach_recv(agent, stream, 1, g_main_loop_get_context(loop), on_recv, NULL);
  if (!nice_agent_gather_candidates(agent, stream)) return 3;
  gchar* ufrag = NULL;
  gchar* pwd = NULL;
  nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
  GSList* locals = nice_agent_get_local_candidates(agent, stream, 1);
  if (locals == NULL) return 4;
  NiceCandidate* mine = (NiceCandidate*)locals->data;
  printf("CRED %s %s PORT %u PRIO %u\n", ufrag, pwd, nice_address_get_port(&mine->addr),
         mine->priority);
  fflush(stdout);
  char line[64];
  if (fgets(line, sizeof(line), stdin) == NULL) return 5;

  nice_agent_set_remote_credentials(agent, stream, argv[2], argv[3]);
  NiceCandidate* c = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
  c->component_id = 1;
  c->stream_id = stream;
  c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
  nice_address_set_from_string(&c->addr, "127.0.0.1");
  nice_address_set_port(&c->addr, atoi(argv[4]));
  c->priority = (guint32)strtoul(argv[5], NULL, 10);
  strncpy(c->foundation, "1", NICE_CANDIDATE_MAX_FOUNDATION - 1);
  GSList* remotes = g_slist_append(NULL, c);
  if (nice_agent_set_remote_candidates(agent, stream, 1, remotes) != 1) return 6;
  g_timeout_add_seconds(25, quit, NULL);
  g_main_loop_run(loop);
  return 0;
}
)";


// One UDP port on the loopback network per session.
class LoopbackSession : public PortAllocatorSession {
 public:
  LoopbackSession(const std::string& name, int component, const std::string& ufrag,
                  const std::string& pwd, rtc::PacketSocketFactory* factory,
                  rtc::Network* network, const rtc::MonotonicClock* clock)
      : PortAllocatorSession(name, component, ufrag, pwd, 0),
        factory_(factory),
        network_(network),
        clock_(clock) {}
  ~LoopbackSession() override {
    for (UDPPort* port : ports_) delete port;
  }

  void SetCandidateFilter(uint32_t) override {}
  void StartGettingPorts() override {
    getting_ = true;
    UDPPort* port = UDPPort::Create(rtc::Thread::Current(), factory_, network_, 0, 0, ice_ufrag(),
                                    ice_pwd(), "", false);
    ASSERT_NE(port, nullptr);
    port->SetClockForTesting(clock_);
    port->set_component(component());
    port->set_generation(generation());
    port->set_content_name(content_name());
    port->SignalPortComplete.connect(this, &LoopbackSession::OnPortComplete);
    ports_.push_back(port);
    port->PrepareAddress();
  }
  void StopGettingPorts() override {
    getting_ = false;
    stopped_ = true;
  }
  bool IsGettingPorts() override { return getting_; }
  void UpdateNetworksOnce() override {}
  void ClearGettingPorts() override { getting_ = false; }
  bool IsStopped() const override { return stopped_; }
  std::vector<PortInterface*> ReadyPorts() const override {
    return std::vector<PortInterface*>(ready_.begin(), ready_.end());
  }
  std::vector<Candidate> ReadyCandidates() const override {
    std::vector<Candidate> all;
    for (UDPPort* port : ready_) {
      all.insert(all.end(), port->Candidates().begin(), port->Candidates().end());
    }
    return all;
  }
  bool CandidatesAllocationDone() const override { return done_; }
  void PruneAllPorts() override {
    std::vector<PortInterface*> pruned(ready_.begin(), ready_.end());
    SignalPortsPruned(this, pruned);
  }

 private:
  void OnPortComplete(Port* port) {
    UDPPort* udp = static_cast<UDPPort*>(port);
    ready_.push_back(udp);
    SignalPortReady(this, udp);
    SignalCandidatesReady(this, udp->Candidates());
    done_ = true;
    SignalCandidatesAllocationDone(this);
  }

  rtc::PacketSocketFactory* factory_;
  rtc::Network* network_;
  const rtc::MonotonicClock* clock_;
  std::vector<UDPPort*> ports_;
  std::vector<UDPPort*> ready_;
  bool getting_ = false;
  bool stopped_ = false;
  bool done_ = false;
};

class LoopbackAllocator : public PortAllocator {
 public:
  LoopbackAllocator(rtc::PacketSocketFactory* factory, rtc::Network* network,
                    const rtc::MonotonicClock* clock)
      : factory_(factory), network_(network), clock_(clock) {}
  void SetNetworkIgnoreMask(int) override {}
  rtc::NetworkManager* network_manager() const override { return nullptr; }

 protected:
  PortAllocatorSession* CreateSessionInternal(const std::string& name, int component,
                                              const std::string& ufrag,
                                              const std::string& pwd) override {
    return new LoopbackSession(name, component, ufrag, pwd, factory_, network_, clock_);
  }

 private:
  rtc::PacketSocketFactory* factory_;
  rtc::Network* network_;
  const rtc::MonotonicClock* clock_;
};

struct Received : public sigslot::has_slots<> {
  void OnRead(rtc::PacketTransportInternal*, const char* data, size_t size, const int64_t&, int) {
    packets.emplace_back(data, size);
  }
  std::vector<std::string> packets;
};

// (libnice controls, back-path ping loop on).
class P2PTransportChannelLibniceTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    if (test::RunCommand("pkg-config --exists nice").exit_status != 0) {
      GTEST_SKIP() << "libnice-dev is not installed (scripts/install-deps.sh)";
    }
    peer_ = dir_.path() + "/nice_peer";
    {
      std::ofstream out(dir_.path() + "/nice_peer.c");
      out << kNicePeerSource;
    }
    const test::CommandResult build =
        test::RunCommand("cc -o " + test::ShellQuoted(peer_) + " " +
                         test::ShellQuoted(dir_.path() + "/nice_peer.c") +
                         " $(pkg-config --cflags --libs nice) 2>&1");
    ASSERT_EQ(build.exit_status, 0) << build.output;
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->WrapCurrent();
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
    factory_ = std::make_unique<rtc::BasicPacketSocketFactory>(thread_.get());
    allocator_ = std::make_unique<LoopbackAllocator>(factory_.get(), network_.get(),
                                                     rtc::MonotonicClock::System());
  }
  void TearDown() override {
    peer_process_.reset();
    channel_.reset();
    if (thread_ != nullptr) {
      Pump();
      thread_->Clear(nullptr);
      thread_->UnwrapCurrent();
    }
  }
  void Pump() {
    rtc::Message msg;
    while (thread_->Get(&msg, 5)) thread_->Dispatch(&msg);
  }

  test::TempDir dir_{"ice_channel_interop"};
  std::string peer_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::Network> network_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> factory_;
  std::unique_ptr<LoopbackAllocator> allocator_;
  std::unique_ptr<P2PTransportChannel> channel_;
  std::unique_ptr<test::ChildProcess> peer_process_;
  Received received_;
};

TEST_P(P2PTransportChannelLibniceTest, BecomesWritableAndCarriesDataBothWays) {
  const bool nice_controls = std::get<0>(GetParam());
  P2PTransportChannelSettings settings;
  settings.enable_main_back_path = std::get<1>(GetParam());
  channel_ = std::make_unique<P2PTransportChannel>("nice", 1, allocator_.get(), nullptr, nullptr,
                                                   0, settings);
  channel_->SignalReadPacket.connect(&received_, &Received::OnRead);
  channel_->SetIceRole(nice_controls ? ICEROLE_CONTROLLED : ICEROLE_CONTROLLING);
  channel_->SetIceTiebreaker(nice_controls ? 1 : 0x7FFFFFFFFFFFFFFFull);
  channel_->SetIceParameters(IceParameters(kOurUfrag, kOurPassword, false));
  channel_->MaybeStartGathering();
  ASSERT_TRUE(test::WaitUntil([&] {
    Pump();
    return !channel_->ports().empty() && !channel_->ports()[0]->Candidates().empty();
  }, test::kLongWaitMs));
  const Candidate ours = channel_->ports()[0]->Candidates()[0];

  peer_process_ = std::make_unique<test::ChildProcess>(
      dir_.path() + "/nice.log",
      std::vector<std::string>{peer_, nice_controls ? "1" : "0", kOurUfrag, kOurPassword,
                               std::to_string(ours.address().port()),
                               std::to_string(ours.priority())});
  ASSERT_TRUE(peer_process_->started());
  ASSERT_TRUE(test::WaitUntil([&] { return !peer_process_->WordAfter("CRED ").empty(); },
                              test::kLongWaitMs))
      << peer_process_->Output();
  std::istringstream cred(peer_process_->Output().substr(peer_process_->Output().find("CRED ")));
  std::string word, ufrag, pwd, port_word, prio_word;
  int nice_port = 0;
  uint32_t nice_priority = 0;
  cred >> word >> ufrag >> pwd >> port_word >> nice_port >> prio_word >> nice_priority;
  ASSERT_NE(nice_port, 0);

  channel_->SetRemoteIceParameters(IceParameters(ufrag, pwd, false));
  channel_->AddRemoteCandidate(Candidate(1, "udp", rtc::SocketAddress("127.0.0.1", nice_port),
                                         nice_priority, ufrag, pwd, LOCAL_PORT_TYPE, 0, "1"));
  peer_process_->Type("GO\n");

  // libnice is connected (state 3) or ready (4) once its checks succeeded.
  ASSERT_TRUE(test::WaitUntil([&] {
    Pump();
    return channel_->writable() && (peer_process_->Printed("STATE 3") ||
                                    peer_process_->Printed("STATE 4"));
  }, test::kLongWaitMs))
      << peer_process_->Output();
  EXPECT_FALSE(peer_process_->Printed("FAILED"));
  ASSERT_NE(channel_->selected_connection(), nullptr);

  ASSERT_TRUE(test::WaitUntil([&] {
    Pump();
    channel_->SendPacket("hello-nice", 10, rtc::PacketOptions(), 0);
    return peer_process_->Printed("DATA hello-nice");
  }, test::kLongWaitMs))
      << peer_process_->Output();
  ASSERT_TRUE(test::WaitUntil([&] {
    Pump();
    return !received_.packets.empty();
  }, test::kLongWaitMs));
  EXPECT_EQ(received_.packets[0], "echo:hello-nice");
}

INSTANTIATE_TEST_SUITE_P(Roles, P2PTransportChannelLibniceTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

}  // namespace
}  // namespace rtcmedia
