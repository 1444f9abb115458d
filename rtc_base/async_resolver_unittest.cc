#include "rtc_base/async_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/async_socket.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/thread.h"
#include "rtc_base/event.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

// Every lookup here stays on this machine: IP literals, the empty name and
// "localhost" from the hosts file.

std::atomic<int> g_live_resolvers{0};

// Counts live instances, to show that Destroy frees the object.
class CountedResolver : public AsyncResolver {
 public:
  CountedResolver() { g_live_resolvers.fetch_add(1); }

 protected:
  ~CountedResolver() override { g_live_resolvers.fetch_sub(1); }
};

// Holds its lookup until the test opens the gate, so the test can act while
// the work is certainly still running.
class GatedResolver : public CountedResolver {
 public:
  GatedResolver(Event* gate, std::atomic<bool>* work_done) : gate_(gate), work_done_(work_done) {}

 protected:
  void DoWork() override {
    gate_->Wait(test::kDefaultWaitMs);
    CountedResolver::DoWork();
    work_done_->store(true);
  }

 private:
  Event* const gate_;
  std::atomic<bool>* const work_done_;
};

// Runs the resolvers on a network thread of its own and records what their
// SignalDone reports.
class ResolverTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    thread_ = Thread::CreateWithSocketServer();
    thread_->SetName("resolver_test", nullptr);
    ASSERT_TRUE(thread_->Start());
  }
  void TearDown() override { thread_->Stop(); }

  // Starts a lookup of `address` on the thread and waits for SignalDone.
  AsyncResolver* Resolve(const SocketAddress& address) {
    AsyncResolver* resolver = thread_->Invoke<AsyncResolver*>(RTC_FROM_HERE, [&] {
      auto* r = new AsyncResolver();
      r->SignalDone.connect(this, &ResolverTest::OnDone);
      r->Start(address);
      return r;
    });
    EXPECT_TRUE(test::WaitUntil([&] { return done_count_.load() >= 1; })) << "no SignalDone";
    return resolver;
  }

  void DestroyOnThread(AsyncResolverInterface* resolver) {
    thread_->Invoke<void>(RTC_FROM_HERE, [resolver] { resolver->Destroy(/*wait=*/false); });
  }

 public:
  void OnDone(AsyncResolverInterface* resolver) {
    done_on_thread_ = Thread::Current();
    last_done_ = resolver;
    done_count_.fetch_add(1);
  }

 protected:

  std::unique_ptr<Thread> thread_;
  std::atomic<int> done_count_{0};
  Thread* done_on_thread_ = nullptr;
  AsyncResolverInterface* last_done_ = nullptr;
};

TEST_F(ResolverTest, IPv4LiteralResolvesToItselfAndOnlyForIPv4) {
  AsyncResolver* resolver = Resolve(SocketAddress("127.0.0.1", 5000));
  EXPECT_EQ(resolver, last_done_);
  EXPECT_EQ(0, resolver->GetError());
  SocketAddress resolved;
  ASSERT_TRUE(resolver->GetResolvedAddress(AF_INET, &resolved));
  EXPECT_EQ("127.0.0.1", resolved.ipaddr().ToString());
  EXPECT_EQ(5000, resolved.port());
  EXPECT_EQ("127.0.0.1", resolved.hostname());
  EXPECT_EQ(resolved, resolver->address());

  SocketAddress untouched("keep.me", 1);
  EXPECT_FALSE(resolver->GetResolvedAddress(AF_INET6, &untouched));
  EXPECT_EQ("keep.me", untouched.hostname());
  DestroyOnThread(resolver);
}

TEST_F(ResolverTest, IPv6OnlyAnswerLeavesTheIPv4AddressNil) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* probe = nullptr;
  if (getaddrinfo("::1", nullptr, &hints, &probe) != 0) {
    GTEST_SKIP() << "this machine answers no IPv6 lookups";
  }
  freeaddrinfo(probe);

  AsyncResolver* resolver = Resolve(SocketAddress("::1", 7));
  EXPECT_EQ(0, resolver->GetError());
  SocketAddress resolved;
  ASSERT_TRUE(resolver->GetResolvedAddress(AF_INET6, &resolved));
  EXPECT_EQ("::1", resolved.ipaddr().ToString());
  EXPECT_EQ(7, resolved.port());
  EXPECT_TRUE(resolver->address().IsNil());
  DestroyOnThread(resolver);
}

TEST_F(ResolverTest, EmptyHostFailsWithTheResolversCode) {
  AsyncResolver* resolver = Resolve(SocketAddress("", 80));
  EXPECT_NE(0, resolver->GetError());
  EXPECT_NE(-1, resolver->GetError());  // completed
  EXPECT_TRUE(resolver->addresses().empty());
  SocketAddress resolved;
  EXPECT_FALSE(resolver->GetResolvedAddress(AF_INET, &resolved));
  EXPECT_TRUE(resolver->address().IsNil());
  DestroyOnThread(resolver);
}

TEST_F(ResolverTest, LocalhostResolvesFromTheHostsFileKeepingNameAndPort) {
  AsyncResolver* resolver = Resolve(SocketAddress("localhost", 3478));
  EXPECT_EQ(0, resolver->GetError());
  const SocketAddress v4 = resolver->address();
  EXPECT_TRUE(IPIsLoopback(v4.ipaddr()));
  EXPECT_EQ(AF_INET, v4.family());
  EXPECT_EQ("localhost", v4.hostname());
  EXPECT_EQ(3478, v4.port());
  for (const IPAddress& ip : resolver->addresses()) EXPECT_TRUE(IPIsLoopback(ip));
  DestroyOnThread(resolver);
}

TEST_F(ResolverTest, ResultIsDeliveredOnTheStartingThread) {
  AsyncResolver* resolver = Resolve(SocketAddress("127.0.0.1", 1));
  EXPECT_EQ(thread_.get(), done_on_thread_);
  DestroyOnThread(resolver);
}

TEST_F(ResolverTest, NothingIsReportedBeforeCompletion) {
  auto* resolver = new AsyncResolver();
  EXPECT_EQ(-1, resolver->GetError());
  SocketAddress resolved;
  EXPECT_FALSE(resolver->GetResolvedAddress(AF_INET, &resolved));
  resolver->Destroy(/*wait=*/false);
}

TEST_F(ResolverTest, DestroyWithoutWaitingRightAfterStartNeitherBlocksNorLeaks) {
  const int live_before = g_live_resolvers.load();
  AsyncResolverInterface* dropped = nullptr;
  Event gate;
  std::atomic<bool> work_done{false};
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    auto* resolver = new GatedResolver(&gate, &work_done);
    resolver->SignalDone.connect(static_cast<ResolverTest*>(this), &ResolverTest::OnDone);
    dropped = resolver;
    resolver->Start(SocketAddress("localhost", 80));
    resolver->Destroy(/*wait=*/false);
  });
  // Destroy returned while the lookup was still held at the gate: it did not
  // wait for the work.
  EXPECT_FALSE(work_done.load());
  EXPECT_EQ(live_before + 1, g_live_resolvers.load()) << "freed under its running work";
  gate.Set();

  // The object frees itself once its work has finished.
  EXPECT_TRUE(test::WaitUntil([&] { return g_live_resolvers.load() == live_before; }))
      << "the dropped resolver was never freed";
  EXPECT_TRUE(work_done.load());
  // A late report, if any, names the dropped resolver, so its receiver can
  // tell it from a current one.
  if (done_count_.load() > 0) {
    EXPECT_EQ(dropped, last_done_);
  }
}

TEST_F(ResolverTest, DestroyWithWaitingReturnsAfterTheWorkStopped) {
  const int live_before = g_live_resolvers.load();
  thread_->Invoke<void>(RTC_FROM_HERE, [&] {
    auto* resolver = new CountedResolver();
    resolver->Start(SocketAddress("127.0.0.1", 80));
    resolver->Destroy(/*wait=*/true);
  });
  // Freed once the worker's report reaches the thread.
  EXPECT_TRUE(test::WaitUntil([&] { return g_live_resolvers.load() == live_before; }))
      << "the resolver was never freed";
}

// --- connects by name ---------------------------------------------------------

class ConnectByNameTest : public ResolverTest {
 protected:
  struct Client : public sigslot::has_slots<> {
    void OnConnect(AsyncSocket* /*socket*/) { connects.fetch_add(1); }
    void OnClose(AsyncSocket* /*socket*/, int err) {
      close_error.store(err);
      closes.fetch_add(1);
    }
    std::atomic<int> connects{0};
    std::atomic<int> closes{0};
    std::atomic<int> close_error{0};
  };

  AsyncSocket* OnThread(const std::function<AsyncSocket*()>& make) {
    return thread_->Invoke<AsyncSocket*>(RTC_FROM_HERE, make);
  }
  void DeleteOnThread(AsyncSocket* socket) {
    thread_->Invoke<void>(RTC_FROM_HERE, [socket] { delete socket; });
  }

  // A TCP socket listening on 127.0.0.1, made on the socket thread.
  AsyncSocket* ListenOnLoopback() {
    return OnThread([] {
      AsyncSocket* s = Thread::Current()->socketserver()->CreateAsyncSocket(AF_INET, SOCK_STREAM);
      s->Bind(SocketAddress("127.0.0.1", 0));
      s->Listen(5);
      return s;
    });
  }
  int LocalPortOf(AsyncSocket* socket) {
    return thread_->Invoke<int>(RTC_FROM_HERE, [socket] { return socket->GetLocalAddress().port(); });
  }
  // A TCP socket whose connect and close events reach `client`; call it on
  // the socket thread.
  static AsyncSocket* CreateWatchedSocket(Client* client) {
    AsyncSocket* s = Thread::Current()->socketserver()->CreateAsyncSocket(AF_INET, SOCK_STREAM);
    s->SignalConnectEvent.connect(client, &Client::OnConnect);
    s->SignalCloseEvent.connect(client, &Client::OnClose);
    return s;
  }
};

TEST_F(ConnectByNameTest, ConnectToLocalhostResolvesThenConnects) {
  Client client;
  AsyncSocket* listener = ListenOnLoopback();
  const int port = LocalPortOf(listener);
  AsyncSocket* socket = OnThread([&] {
    AsyncSocket* s = CreateWatchedSocket(&client);
    EXPECT_EQ(0, s->Connect(SocketAddress("localhost", port)));
    EXPECT_EQ(Socket::CS_CONNECTING, s->GetState());
    // Still looking the name up: a second connect is refused.
    EXPECT_EQ(-1, s->Connect(SocketAddress("localhost", port)));
    EXPECT_EQ(EALREADY, s->GetError());
    return s;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return client.connects.load() == 1; }));
  const SocketAddress remote = thread_->Invoke<SocketAddress>(RTC_FROM_HERE, [&] { return socket->GetRemoteAddress(); });
  EXPECT_EQ(SocketAddress("127.0.0.1", port), remote);
  EXPECT_EQ(0, client.closes.load());
  DeleteOnThread(socket);
  DeleteOnThread(listener);
}

TEST_F(ConnectByNameTest, RefusedConnectAfterResolutionReportsTheConnectError) {
  const int closed_port = thread_->Invoke<int>(RTC_FROM_HERE, [] {
    std::unique_ptr<AsyncSocket> probe(
        Thread::Current()->socketserver()->CreateAsyncSocket(AF_INET, SOCK_STREAM));
    probe->Bind(SocketAddress("127.0.0.1", 0));
    return static_cast<int>(probe->GetLocalAddress().port());
  });
  Client client;
  AsyncSocket* socket = OnThread([&] {
    AsyncSocket* s = CreateWatchedSocket(&client);
    EXPECT_EQ(0, s->Connect(SocketAddress("localhost", closed_port)));
    return s;
  });
  // The loopback connect fails in progress (a close event with the errno) or
  // at once after the lookup (reported as a close with the errno too).
  ASSERT_TRUE(test::WaitUntil([&] { return client.closes.load() == 1; }));
  EXPECT_EQ(ECONNREFUSED, client.close_error.load());
  EXPECT_EQ(0, client.connects.load());
  DeleteOnThread(socket);
}

TEST_F(ConnectByNameTest, CloseDuringTheLookupCancelsTheConnect) {
  Client client;
  AsyncSocket* listener = ListenOnLoopback();
  const int port = LocalPortOf(listener);
  // Once with a descriptor, once after a Close took it away.
  for (bool closed_first : {false, true}) {
    AsyncSocket* socket = OnThread([&] {
      AsyncSocket* s = CreateWatchedSocket(&client);
      if (closed_first) s->Close();
      EXPECT_EQ(0, s->Connect(SocketAddress("localhost", port)));
      EXPECT_EQ(0, s->Close());
      EXPECT_EQ(Socket::CS_CLOSED, s->GetState());
      return s;
    });
    // Long enough for the lookup to have finished and been reported.
    Thread::SleepMs(300);
    thread_->Invoke<void>(RTC_FROM_HERE, [] {});
    EXPECT_EQ(0, client.connects.load()) << closed_first;
    EXPECT_EQ(0, client.closes.load()) << closed_first;
    EXPECT_EQ(Socket::CS_CLOSED,
              thread_->Invoke<Socket::ConnState>(RTC_FROM_HERE, [&] { return socket->GetState(); }));
    DeleteOnThread(socket);
  }
  DeleteOnThread(listener);
}

}  // namespace
}  // namespace rtc
