/*
 * Exercises AsyncSocketAdapter, which forwards socket operations to the socket it wraps and
 * re-raises that socket's read, write, connect and close events with itself as the sender.
 * Recorder counts each event and remembers its last sender. Its optional callbacks let a test act
 * inside an emission. Each test drives events by running the PhysicalSocketServer on the test
 * thread through PumpUntil, so slots run on that thread unless a test starts another. The last
 * test checks that a slot connected from another thread during a running read emission waits for
 * that emission to end.
 */
#include "rtc_base/async_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/socket_address.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

// Records the events of a socket. One instance can be attached to all four signals of a socket, or
// several instances to one signal.
class Recorder : public sigslot::has_slots<> {
 public:
  void OnRead(AsyncSocket* socket) {
    ++reads;
    last = socket;
    // Runs inside the emission, so a test can read the datagram or hold the emission open from
    // here.
    if (on_read) on_read();
  }
  void OnWrite(AsyncSocket* socket) {
    ++writes;
    last = socket;
  }
  void OnConnect(AsyncSocket* socket) {
    ++connects;
    last = socket;
  }
  void OnClose(AsyncSocket* socket, int err) {
    ++closes;
    last = socket;
    close_error = err;
    // Receives the emitting socket so the callback can disconnect from that socket's signal while
    // it is being emitted.
    if (on_close) on_close(socket);
  }
  void AttachAll(AsyncSocket* socket) {
    socket->SignalReadEvent.connect(this, &Recorder::OnRead);
    socket->SignalWriteEvent.connect(this, &Recorder::OnWrite);
    socket->SignalConnectEvent.connect(this, &Recorder::OnConnect);
    socket->SignalCloseEvent.connect(this, &Recorder::OnClose);
  }

  std::atomic<int> reads{0};
  int writes = 0;
  int connects = 0;
  int closes = 0;
  int close_error = 0;
  AsyncSocket* last = nullptr;
  std::function<void()> on_read;
  std::function<void(AsyncSocket*)> on_close;
};

// An adapter that counts what passes through its hooks before passing it on.
class CountingAdapter : public AsyncSocketAdapter {
 public:
  using AsyncSocketAdapter::AsyncSocketAdapter;
  int hooked_reads = 0;

 protected:
  void OnReadEvent(AsyncSocket* socket) override {
    ++hooked_reads;
    AsyncSocketAdapter::OnReadEvent(socket);
  }
};

class AsyncSocketAdapterTest : public ::testing::Test {
 protected:
  // Dispatches socket events on this thread until `done` holds.
  bool PumpUntil(const std::function<bool()>& done) {
    // Each round waits up to 10 ms for socket events and dispatches them before `done` is checked
    // again.
    return test::PumpUntil(done, [this] { server_.Wait(10, true); });
  }
  PhysicalSocketServer server_;
};

TEST_F(AsyncSocketAdapterTest, AdapterOnANullSocketRaisesNothing) {
  // An adapter over no socket: attaching slots and running the server must raise no event at all.
  AsyncSocketAdapter adapter(nullptr);
  Recorder recorder;
  recorder.AttachAll(&adapter);
  server_.Wait(10, true);
  EXPECT_EQ(0, recorder.reads.load() + recorder.writes + recorder.connects + recorder.closes);
}

TEST_F(AsyncSocketAdapterTest, ForwardsOperationsAndRaisesEventsAsItself) {
  // The raw pointer is kept to reach hooked_reads; ownership passes to `owned` on the next line.
  auto* adapter = new CountingAdapter(server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> owned(adapter);
  std::unique_ptr<AsyncSocket> peer(server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  ASSERT_EQ(0, adapter->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, peer->Bind(SocketAddress("127.0.0.1", 0)));
  // The option goes through the adapter to the wrapped socket, and reading it back returns the
  // same value.
  EXPECT_EQ(0, adapter->SetOption(Socket::OPT_DSCP, 34));
  int dscp = 0;
  EXPECT_EQ(0, adapter->GetOption(Socket::OPT_DSCP, &dscp));
  EXPECT_EQ(34, dscp);

  Recorder recorder;
  recorder.AttachAll(adapter);
  // A datagram from the peer makes the wrapped socket readable. The adapter must raise the read
  // event with itself, not the wrapped socket, as sender, and pass it once through the overridden
  // OnReadEvent.
  ASSERT_EQ(3, peer->SendTo("abc", 3, adapter->GetLocalAddress()));
  ASSERT_TRUE(PumpUntil([&] { return recorder.reads.load() == 1; }));
  EXPECT_EQ(adapter, recorder.last);
  EXPECT_EQ(1, adapter->hooked_reads);
  // A bound UDP socket is writable, so at least one write event arrives alongside the read.
  EXPECT_GE(recorder.writes, 1);

  char buffer[8];
  SocketAddress from;
  int64_t received_us = 0;
  ASSERT_EQ(3, adapter->RecvFrom(buffer, sizeof(buffer), &from, &received_us));
  EXPECT_EQ(peer->GetLocalAddress(), from);
  EXPECT_GT(received_us, 0);
  // The only datagram has been taken, so a second read finds nothing and fails with a blocking
  // error rather than waiting.
  EXPECT_EQ(-1, adapter->Recv(buffer, sizeof(buffer), nullptr));
  EXPECT_TRUE(IsBlockingError(adapter->GetError()));
  adapter->SetError(0);
  EXPECT_EQ(0, adapter->GetError());
}

TEST_F(AsyncSocketAdapterTest, CloseKeepsTheSignalsForALaterConnect) {
  std::unique_ptr<AsyncSocket> listener(server_.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_EQ(0, listener->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, listener->Listen(5));

  AsyncSocketAdapter adapter(server_.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  Recorder recorder;
  recorder.AttachAll(&adapter);
  // Closing before any connect leaves the adapter closed but keeps every slot attached.
  EXPECT_EQ(0, adapter.Close());
  EXPECT_EQ(Socket::CS_CLOSED, adapter.GetState());

  // The wrapped socket makes a new descriptor; the adapter still hears it.
  ASSERT_EQ(0, adapter.Connect(listener->GetLocalAddress()));
  // The connect event is raised with the adapter as sender, even though the wrapped socket was
  // closed and then connected again.
  ASSERT_TRUE(PumpUntil([&] { return recorder.connects == 1; }));
  EXPECT_EQ(&adapter, recorder.last);
  EXPECT_EQ(Socket::CS_CONNECTED, adapter.GetState());
  EXPECT_EQ(listener->GetLocalAddress(), adapter.GetRemoteAddress());

  SocketAddress peer;
  std::unique_ptr<AsyncSocket> accepted;
  // The listener may not be readable at once, so Accept is retried while pumping.
  ASSERT_TRUE(PumpUntil([&] {
    accepted.reset(listener->Accept(&peer));
    return accepted != nullptr;
  }));
  EXPECT_EQ(adapter.GetLocalAddress(), peer);

  // Destroying the accepted end closes the connection, which reaches the adapter as one close
  // event.
  accepted.reset();
  ASSERT_TRUE(PumpUntil([&] { return recorder.closes == 1; }));
  EXPECT_EQ(&adapter, recorder.last);
}

TEST_F(AsyncSocketAdapterTest, CloseSlotThatDisconnectsItselfDoesNotStopTheOthers) {
  std::unique_ptr<AsyncSocket> listener(server_.CreateAsyncSocket(AF_INET, SOCK_STREAM));
  ASSERT_EQ(0, listener->Bind(SocketAddress("127.0.0.1", 0)));
  ASSERT_EQ(0, listener->Listen(5));
  AsyncSocketAdapter adapter(server_.CreateAsyncSocket(AF_INET, SOCK_STREAM));

  Recorder first;
  Recorder second;
  Recorder third;
  for (Recorder* recorder : {&first, &second, &third}) {
    adapter.SignalCloseEvent.connect(recorder, &Recorder::OnClose);
  }
  // The first slot disconnects itself from inside the close emission. The second and third slots
  // must still be called for that same close.
  first.on_close = [&first](AsyncSocket* socket) { socket->SignalCloseEvent.disconnect(&first); };

  ASSERT_EQ(0, adapter.Connect(listener->GetLocalAddress()));
  std::unique_ptr<AsyncSocket> accepted;
  ASSERT_TRUE(PumpUntil([&] {
    accepted.reset(listener->Accept(nullptr));
    return accepted != nullptr;
  }));
  // Closing the far end starts the close emission.
  accepted.reset();
  ASSERT_TRUE(PumpUntil([&] { return third.closes == 1; }));
  EXPECT_EQ(1, first.closes);
  EXPECT_EQ(1, second.closes);
}

TEST_F(AsyncSocketAdapterTest, ReadSlotConnectedFromAnotherThreadWaitsForTheRunningEmission) {
  AsyncSocketAdapter adapter(server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  std::unique_ptr<AsyncSocket> peer(server_.CreateAsyncSocket(AF_INET, SOCK_DGRAM));
  ASSERT_EQ(0, adapter.Bind(SocketAddress("127.0.0.1", 0)));

  Recorder running;
  Recorder late;
  std::promise<void> emission_started;
  std::atomic<bool> connected{false};
  std::atomic<bool> connected_during_emission{false};
  // Only the first emission blocks; later ones just drain the datagram.
  bool first = true;
  running.on_read = [&] {
    char buffer[8];
    // Drains the datagram so the socket does not keep reporting itself readable.
    adapter.Recv(buffer, sizeof(buffer), nullptr);
    if (!first) return;
    first = false;
    // Releases the connector thread, which then tries to connect while this emission is still
    // running.
    emission_started.set_value();
    // Give the other thread ample time to try.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Records whether that connect finished before this emission ended; the test expects it did
    // not.
    connected_during_emission.store(connected.load());
  };
  adapter.SignalReadEvent.connect(&running, &Recorder::OnRead);

  std::thread connector([&] {
    emission_started.get_future().wait();
    // Blocks until the running emission returns, then adds the slot.
    adapter.SignalReadEvent.connect(&late, &Recorder::OnRead);
    connected.store(true);
  });

  ASSERT_EQ(1, peer->SendTo("1", 1, adapter.GetLocalAddress()));
  ASSERT_TRUE(PumpUntil([&] { return running.reads.load() == 1; }));
  connector.join();
  // The late slot missed the first datagram because its connect waited.
  EXPECT_FALSE(connected_during_emission.load());
  EXPECT_EQ(0, late.reads.load());

  // A second datagram reaches both slots: the late one for the first time, the running one for the
  // second.
  ASSERT_EQ(1, peer->SendTo("2", 1, adapter.GetLocalAddress()));
  ASSERT_TRUE(PumpUntil([&] { return late.reads.load() == 1; }));
  EXPECT_EQ(2, running.reads.load());
}

}  // namespace
}  // namespace rtc
