/*
 * Exercises PhysicalSocketServer's event loop under both its epoll and select back ends, and its
 * routing of POSIX signals. Each loop test gets a fresh server from MakeServer in SetUp. It
 * registers PipeDispatcher objects whose read end it makes readable by writing one byte, then
 * calls Wait and checks which OnPreEvent/OnEvent calls arrived and with which flags. Waits that
 * could block for good go through ReturnsWithoutWakeUp, whose watchdog thread turns a hang into a
 * failure. The signal tests share process-wide globals written by RecordSignal; SetUp resets them
 * and TearDown restores the default dispositions.
 */
#include "rtc_base/physical_socket_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/internal/physical_socket_server_internal.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

// Chooses which readiness back end MakeServer builds; the parameterized loop tests run once per
// value.
enum class Loop { kEpoll, kSelect };

// A select server is built only on request; otherwise the default constructor is used, and the
// check expects that constructor to pick epoll.
std::unique_ptr<PhysicalSocketServer> MakeServer(Loop loop) {
  if (loop == Loop::kSelect) return PhysicalSocketServer::CreateWithSelectForTesting();
  auto server = std::make_unique<PhysicalSocketServer>();
  EXPECT_TRUE(server->uses_epoll_for_testing());
  return server;
}

// Gives each parameter a readable suffix in test names, e.g.
// Loops/PhysicalSocketServerLoopTest.ZeroWaitReturnsAtOnce/Select.
std::string LoopName(const ::testing::TestParamInfo<Loop>& info) {
  return info.param == Loop::kEpoll ? "Epoll" : "Select";
}

// Asks the kernel through FIONREAD how many bytes sit unread on `fd`. The -1 starting value
// survives only if ioctl fails, which the EXPECT also reports.
int BytesWaiting(int fd) {
  int bytes = -1;
  EXPECT_EQ(0, ioctl(fd, FIONREAD, &bytes));
  return bytes;
}

// A dispatcher over a pipe that the test makes readable.
class PipeDispatcher : public Dispatcher {
 public:
  // pipe() fills fds_ with the read end at index 0 and the write end at index 1.
  PipeDispatcher() {
    EXPECT_EQ(0, pipe(fds_));
    // OnEvent drains the pipe until it would block.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  // Closes both ends; after MoveReadEndTo, the read end closed here is the duplicated number.
  ~PipeDispatcher() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  // Writes one byte so the read end polls readable. An ASSERT failure here returns only from this
  // helper, not from the calling test.
  void MakeReadable() { ASSERT_EQ(1, write(fds_[1], "x", 1)); }

  // Moves the read end to a descriptor number of at least `minimum`.
  bool MoveReadEndTo(int minimum) {
    // F_DUPFD takes the lowest free number at or above `minimum`, which lets tests place a
    // descriptor at or past FD_SETSIZE. The duplicate shares the open file description, so the
    // O_NONBLOCK set in the constructor still holds. It fails when the process limit leaves no
    // such number.
    const int moved = fcntl(fds_[0], F_DUPFD, minimum);
    if (moved < 0) return false;
    close(fds_[0]);
    fds_[0] = moved;
    return true;
  }

  // Changes what GetRequestedEvents reports; tests follow it with the server's Update so the new
  // request is read.
  void set_requested(uint32_t events) { requested_ = events; }
  void set_on_event(std::function<void(PipeDispatcher*)> on_event) {
    on_event_ = std::move(on_event);
  }
  int events() const { return events_; }
  uint32_t last_flags() const { return last_flags_; }

  uint32_t GetRequestedEvents() override { return requested_; }
  // Keeps the flags announced before dispatch, so OnEvent can check that the server passed the
  // same flags to both calls.
  void OnPreEvent(uint32_t ff) override { pre_flags_ = ff; }
  // Counts the event and keeps its flags. It then drains every pending byte so the same readiness
  // is not reported again on the next pass, and runs the hook last because the hook may remove
  // this dispatcher or destroy another.
  void OnEvent(uint32_t ff, int /*err*/) override {
    EXPECT_EQ(pre_flags_, ff);
    ++events_;
    last_flags_ = ff;
    char buffer[16];
    while (read(fds_[0], buffer, sizeof(buffer)) > 0) {
    }
    if (on_event_) on_event_(this);
  }
  int GetDescriptor() override { return fds_[0]; }
  bool IsDescriptorClosed() override { return false; }

 private:
  int fds_[2] = {-1, -1};
  // Defaults to reading, so a freshly added dispatcher is watched for readability without further
  // setup.
  uint32_t requested_ = DE_READ;
  uint32_t pre_flags_ = 0;
  uint32_t last_flags_ = 0;
  int events_ = 0;
  // Optional hook run at the end of OnEvent; tests use it to add, remove or destroy dispatchers in
  // the middle of a pass.
  std::function<void(PipeDispatcher*)> on_event_;
};

// Runs `wait` (a wait on `server`) and tells whether it returned by itself. A
// watchdog wakes the server once the test deadline has passed, so a wait that
// would block for good fails the test instead of hanging it.
bool ReturnsWithoutWakeUp(SocketServer* server, const std::function<bool()>& wait) {
  // `returned` tells the watchdog that the wait ended by itself. `rescued` records that the
  // watchdog had to call WakeUp, which makes the result false even when Wait returned true.
  std::atomic<bool> returned{false};
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    // The watchdog intervenes only when its poll times out without `returned` having become true.
    if (!test::WaitUntil([&] { return returned.load(); })) {
      rescued = true;
      server->WakeUp();
    }
  });
  const bool result = wait();
  // Set before join so the watchdog's poll ends promptly instead of running out its deadline.
  returned = true;
  watchdog.join();
  return result && !rescued.load();
}

class PhysicalSocketServerLoopTest : public ::testing::TestWithParam<Loop> {
 protected:
  // A fresh server per test keeps wake-up bytes and registrations from carrying over between
  // tests.
  void SetUp() override {
    server_ = MakeServer(GetParam());
  }
  std::unique_ptr<PhysicalSocketServer> server_;
};

INSTANTIATE_TEST_SUITE_P(Loops,
                         PhysicalSocketServerLoopTest,
                         ::testing::Values(Loop::kEpoll, Loop::kSelect),
                         LoopName);

TEST_P(PhysicalSocketServerLoopTest, ZeroWaitReturnsAtOnce) {
  // Both modes must return from a zero timeout on their own, without the watchdog's help.
  for (bool process_io : {true, false}) {
    EXPECT_TRUE(ReturnsWithoutWakeUp(server_.get(), [&] { return server_->Wait(0, process_io); }))
        << "process_io " << process_io;
  }
}

TEST_P(PhysicalSocketServerLoopTest, FiniteWaitRunsOutItsTime) {
  for (bool process_io : {true, false}) {
    // The elapsed time is measured around the whole wrapped wait, watchdog thread included.
    const int64_t start = MonotonicMillis();
    EXPECT_TRUE(ReturnsWithoutWakeUp(server_.get(), [&] { return server_->Wait(60, process_io); }))
        << "process_io " << process_io;
    // 60 ms were requested and at least 55 ms are demanded, leaving 5 ms of slack for clock
    // granularity.
    EXPECT_GE(MonotonicMillis() - start, 55) << "process_io " << process_io;
  }
}

TEST_P(PhysicalSocketServerLoopTest, WakeUpFromAnotherThreadEndsAnUnboundedWait) {
  for (bool process_io : {true, false}) {
    // `woken` is stored before WakeUp, so if Wait returns while it is still false, something other
    // than the wake-up ended the wait.
    std::atomic<bool> woken{false};
    std::thread waker([&] {
      // The 50 ms delay makes it likely that Wait is already blocking when WakeUp arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      woken.store(true);
      server_->WakeUp();
    });
    EXPECT_TRUE(server_->Wait(SocketServer::kForever, process_io));
    waker.join();
    EXPECT_TRUE(woken.load());
    // The wait must consume the wake-up byte, or the next unbounded wait would return at once.
    EXPECT_EQ(0, BytesWaiting(server_->wakeup_descriptor_for_testing()));
  }
}

TEST_P(PhysicalSocketServerLoopTest, TwoWakeUpsBeforeTheWaitWriteOneByteAndEndOneWait) {
  server_->WakeUp();
  server_->WakeUp();
  // The second WakeUp writes nothing while a byte is still pending, so two calls leave exactly one
  // byte.
  EXPECT_EQ(1, BytesWaiting(server_->wakeup_descriptor_for_testing()));

  // The byte left in the pipe ends the next wait after one pass.
  EXPECT_TRUE(ReturnsWithoutWakeUp(server_.get(),
                                   [&] { return server_->Wait(SocketServer::kForever, true); }));
  // That one pass drained the byte.
  EXPECT_EQ(0, BytesWaiting(server_->wakeup_descriptor_for_testing()));

  // Nothing is left for a later wait.
  const int64_t later = MonotonicMillis();
  EXPECT_TRUE(server_->Wait(50, true));
  // A 50 ms wait now runs for its full time (45 ms allows for slack), which shows no stray byte
  // remained.
  EXPECT_GE(MonotonicMillis() - later, 45);
}

TEST_P(PhysicalSocketServerLoopTest, ReadinessOfARegisteredDispatcherIsDelivered) {
  PipeDispatcher reader;
  server_->Add(&reader);
  // No byte written yet, so a zero wait delivers nothing.
  EXPECT_TRUE(server_->Wait(0, true));
  EXPECT_EQ(0, reader.events());

  reader.MakeReadable();
  EXPECT_TRUE(server_->Wait(0, true));
  EXPECT_EQ(1, reader.events());
  // A readable pipe with DE_READ requested is reported with DE_READ flags.
  EXPECT_EQ(DE_READ, reader.last_flags());

  // A dispatcher asking for accept hears readability as an accept.
  reader.set_requested(DE_ACCEPT);
  server_->Update(&reader);
  reader.MakeReadable();
  EXPECT_TRUE(server_->Wait(0, true));
  EXPECT_EQ(2, reader.events());
  EXPECT_EQ(DE_ACCEPT, reader.last_flags());

  // Without process_io only the wake-up is watched.
  reader.MakeReadable();
  EXPECT_TRUE(server_->Wait(0, false));
  // The byte stays in the pipe and the count stays at 2, because Wait(0, false) does not serve
  // dispatchers.
  EXPECT_EQ(2, reader.events());
  // Unregisters the dispatcher before the stack object is destroyed.
  server_->Remove(&reader);
}

TEST_P(PhysicalSocketServerLoopTest, DispatcherRemovedEarlierInTheSameBatchIsNotCalled) {
  // Both dispatchers are owned on the heap so that either callback can destroy the other through
  // its unique_ptr.
  auto first = std::make_unique<PipeDispatcher>();
  auto second = std::make_unique<PipeDispatcher>();
  std::vector<std::unique_ptr<PipeDispatcher>*> owners = {&first, &second};
  int calls = 0;
  // Whichever is served first removes and destroys the other.
  for (size_t i = 0; i < owners.size(); ++i) {
    // For i = 0 the other owner is owners[1]; for i = 1 it is owners[0].
    std::unique_ptr<PipeDispatcher>* other = owners[1 - i];
    (*owners[i])->set_on_event([this, other, &calls](PipeDispatcher*) {
      ++calls;
      server_->Remove(other->get());
      other->reset();
    });
  }
  server_->Add(first.get());
  server_->Add(second.get());
  first->MakeReadable();
  second->MakeReadable();

  // Both dispatchers are readable in the same pass, yet exactly one callback may run: the one
  // removed and destroyed earlier in the batch must be skipped.
  EXPECT_TRUE(server_->Wait(0, true));
  EXPECT_EQ(1, calls);
  // Exactly one owner is now null, whichever one the loop served second.
  ASSERT_TRUE((first == nullptr) != (second == nullptr));
  PipeDispatcher* survivor = first ? first.get() : second.get();
  server_->Remove(survivor);
}

TEST_P(PhysicalSocketServerLoopTest, DispatcherMayRemoveItselfWhileServed) {
  PipeDispatcher reader;
  // Removing itself from inside OnEvent must not disturb the pass that is delivering the event.
  reader.set_on_event([this](PipeDispatcher* self) { server_->Remove(self); });
  server_->Add(&reader);
  reader.MakeReadable();
  EXPECT_TRUE(server_->Wait(0, true));
  EXPECT_EQ(1, reader.events());
  reader.MakeReadable();
  EXPECT_TRUE(server_->Wait(0, true));
  // After its removal, the new byte is not delivered and the count stays at 1.
  EXPECT_EQ(1, reader.events());
}

TEST_P(PhysicalSocketServerLoopTest, RemovingAnUnknownDispatcherWarns) {
  ::test::ScopedLogCapture log(LS_SENSITIVE);
  PipeDispatcher stranger;
  server_->Remove(&stranger);
  // Removing a dispatcher that was never added logs this exact text at warning level.
  EXPECT_EQ(LS_WARNING, log.SeverityOf("PhysicalSocketServer asked to remove a unknown "
                                       "dispatcher, potentially from a duplicate call to Add."));
}

// On the select loop, adding and then removing a dispatcher within one pass must leave nothing
// registered.
TEST(PhysicalSocketServerSelectTest, AddThenRemoveDuringAPassLeavesTheDispatcherUnregistered) {
  auto server = MakeServer(Loop::kSelect);
  PipeDispatcher trigger;
  PipeDispatcher newcomer;
  trigger.set_on_event([&](PipeDispatcher*) {
    server->Add(&newcomer);
    server->Remove(&newcomer);
  });
  server->Add(&trigger);
  trigger.MakeReadable();
  newcomer.MakeReadable();
  EXPECT_TRUE(server->Wait(0, true));
  // newcomer was already readable but arrived mid-pass, so only trigger is served.
  EXPECT_EQ(1, trigger.events());

  newcomer.MakeReadable();
  EXPECT_TRUE(server->Wait(0, true));
  // Later passes ignore newcomer, so the Add was fully undone.
  EXPECT_EQ(0, newcomer.events());

  ::test::ScopedLogCapture log(LS_SENSITIVE);
  server->Remove(&newcomer);
  // Another Remove logs the unknown-dispatcher warning, confirming that no entry was left.
  EXPECT_TRUE(log.Contains("PhysicalSocketServer asked to remove a unknown "));
  server->Remove(&trigger);
}

TEST(PhysicalSocketServerSelectTest, DispatcherAddedDuringAPassIsServedFromTheNextPass) {
  auto server = MakeServer(Loop::kSelect);
  PipeDispatcher trigger;
  PipeDispatcher newcomer;
  trigger.set_on_event([&](PipeDispatcher*) { server->Add(&newcomer); });
  server->Add(&trigger);
  trigger.MakeReadable();
  newcomer.MakeReadable();
  // newcomer, added during this pass, is not served in it.
  EXPECT_TRUE(server->Wait(0, true));
  EXPECT_EQ(1, trigger.events());
  EXPECT_TRUE(server->Wait(0, true));
  // Its still unread byte is delivered on the next Wait.
  EXPECT_EQ(1, newcomer.events());
  server->Remove(&newcomer);
  server->Remove(&trigger);
}

TEST(PhysicalSocketServerSelectTest, DescriptorsAtOrAboveFdSetSizeAreRefusedWithAnError) {
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  // The test needs a descriptor number at or above FD_SETSIZE. A soft limit at or below FD_SETSIZE
  // (e.g. 1024 against 1024) leaves none, so the test skips.
  if (limit.rlim_cur <= FD_SETSIZE) {
    GTEST_SKIP() << "descriptor limit " << limit.rlim_cur << " leaves no number above "
                 << FD_SETSIZE;
  }
  auto server = MakeServer(Loop::kSelect);
  PipeDispatcher high;
  ASSERT_TRUE(high.MoveReadEndTo(FD_SETSIZE));
  ASSERT_GE(high.GetDescriptor(), FD_SETSIZE);
  PipeDispatcher low;

  ::test::ScopedLogCapture log(LS_SENSITIVE);
  server->Add(&high);
  server->Add(&low);
  // Adding the high descriptor logs an error, while the low one registers normally.
  EXPECT_EQ(LS_ERROR, log.SeverityOf("is at or above FD_SETSIZE"));

  high.MakeReadable();
  low.MakeReadable();
  EXPECT_TRUE(server->Wait(0, true));
  EXPECT_EQ(0, high.events());
  // Only low is served; high's byte is never seen on the select loop.
  EXPECT_EQ(1, low.events());

  // It was never registered, so removing it is quiet.
  server->Remove(&high);
  EXPECT_FALSE(log.Contains("asked to remove a unknown"));
  server->Remove(&low);
}

TEST(PhysicalSocketServerEpollTest, DescriptorsAboveFdSetSizeWorkWithEpoll) {
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  if (limit.rlim_cur <= FD_SETSIZE) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
  auto server = MakeServer(Loop::kEpoll);
  PipeDispatcher high;
  // FD_SETSIZE + 10 lies beyond what the select loop accepts; the epoll loop must still deliver
  // its readiness.
  ASSERT_TRUE(high.MoveReadEndTo(FD_SETSIZE + 10));
  server->Add(&high);
  high.MakeReadable();
  EXPECT_TRUE(server->Wait(0, true));
  EXPECT_EQ(1, high.events());
  server->Remove(&high);
}

TEST(PhysicalSocketServerEpollTest, EventBufferGrowsOnceFrom128To8192WhenAWaitFillsIt) {
  struct Case {
    int ready;
    size_t expected_size;
  };
  // 100 ready readers leave the 128-entry buffer unfilled, so it stays at 128. With 128 the first
  // wait fills it exactly, and with 300 it overflows, so in both cases it grows to 8192.
  for (const Case& c : {Case{100, 128u}, Case{128, 8192u}, Case{300, 8192u}}) {
    auto server = MakeServer(Loop::kEpoll);
    // A size of 0 before the first wait shows the buffer is allocated only when a wait needs it.
    EXPECT_EQ(0u, server->epoll_event_buffer_size_for_testing());
    std::vector<std::unique_ptr<PipeDispatcher>> readers;
    for (int i = 0; i < c.ready; ++i) {
      readers.push_back(std::make_unique<PipeDispatcher>());
      server->Add(readers.back().get());
      readers.back()->MakeReadable();
    }
    EXPECT_TRUE(server->Wait(0, true));
    EXPECT_EQ(c.expected_size, server->epoll_event_buffer_size_for_testing()) << c.ready;
    // Every one is served, also those that did not fit the first pass.
    while (true) {
      int served = 0;
      for (const auto& reader : readers) served += reader->events() > 0 ? 1 : 0;
      if (served == c.ready) break;
      ASSERT_TRUE(server->Wait(0, true));
    }
    // The buffer never grows beyond 8192 entries.
    for (const auto& reader : readers) reader->MakeReadable();
    // All readers are readable again in a single pass after the growth.
    EXPECT_TRUE(server->Wait(0, true));
    EXPECT_LE(server->epoll_event_buffer_size_for_testing(), 8192u);
    for (const auto& reader : readers) server->Remove(reader.get());
  }
}

// --- POSIX signals ---------------------------------------------------------

std::atomic<int> g_handled_signal{0};
// Counts RecordSignal calls; SetUp resets it so each test starts from zero.
std::atomic<int> g_handled_count{0};
// Set by RecordSignal and compared with the test's own thread id.
std::thread::id g_handler_thread;

// Registered through the server, so the first signal test expects it to run from Wait on the
// waiting thread.
void RecordSignal(int signum) {
  g_handled_signal.store(signum);
  g_handled_count.fetch_add(1);
  g_handler_thread = std::this_thread::get_id();
}

class PosixSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_handled_signal.store(0);
    g_handled_count.store(0);
  }
  void TearDown() override {
    // Leave the process as it was, whatever the test did.
    server_.SetPosixSignalHandler(SIGUSR1, SIG_DFL);
    server_.SetPosixSignalHandler(SIGUSR2, SIG_DFL);
  }
  // Pumps Wait(50, true) until at least `count` handler calls have happened, since routed handlers
  // run only inside Wait.
  bool WaitForCount(int count) {
    return test::PumpUntil([count] { return g_handled_count.load() >= count; },
                           [this] { server_.Wait(50, true); });
  }
  PhysicalSocketServer server_;
};

TEST_F(PosixSignalTest, SignalIsDispatchedOnTheWaitingThread) {
  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR1, &RecordSignal));
  ASSERT_EQ(0, raise(SIGUSR1));
  // The handler itself only marks the signal; nothing runs until the wait.
  EXPECT_EQ(0, g_handled_count.load());
  ASSERT_TRUE(WaitForCount(1));
  EXPECT_EQ(SIGUSR1, g_handled_signal.load());
  // The handler ran on the test thread, which is the thread calling Wait.
  EXPECT_EQ(std::this_thread::get_id(), g_handler_thread);

  // Two signals before a wait: both handlers run, each once.
  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR2, &RecordSignal));
  ASSERT_EQ(0, raise(SIGUSR1));
  ASSERT_EQ(0, raise(SIGUSR2));
  ASSERT_TRUE(WaitForCount(3));
  // An extra 20 ms wait after reaching 3 shows that no signal is dispatched twice.
  server_.Wait(20, true);
  EXPECT_EQ(3, g_handled_count.load());
}

TEST_F(PosixSignalTest, DefaultOrIgnoreRestoresTheDispositionAndDropsTheRoute) {
  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR1, &RecordSignal));
  struct sigaction current;
  ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &current));
  // While the signal is routed, the OS-level handler is the process-wide OnPosixSignalReceived,
  // installed with SA_RESTART so interrupted system calls resume.
  EXPECT_EQ(&PosixSignalHandler::OnPosixSignalReceived, current.sa_handler);
  EXPECT_TRUE(current.sa_flags & SA_RESTART);

  // SIG_IGN installs the ignore disposition directly and drops the route, so RecordSignal is no
  // longer called.
  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR1, SIG_IGN));
  ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &current));
  EXPECT_EQ(SIG_IGN, current.sa_handler);
  ASSERT_EQ(0, raise(SIGUSR1));  // ignored: the process goes on
  server_.Wait(20, true);
  EXPECT_EQ(0, g_handled_count.load());

  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR1, SIG_DFL));
  ASSERT_EQ(0, sigaction(SIGUSR1, nullptr, &current));
  EXPECT_EQ(SIG_DFL, current.sa_handler);
}

TEST_F(PosixSignalTest, ReceivedSignalWithoutAHandlerIsLogged) {
  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR1, &RecordSignal));
  ::test::ScopedLogCapture log(LS_SENSITIVE);
  // As if SIGUSR2 had been routed by another server and then arrived.
  PosixSignalHandler::OnPosixSignalReceived(SIGUSR2);
  const std::string expected = "Received signal with no handler: " + std::to_string(SIGUSR2);
  EXPECT_TRUE(
      test::PumpUntil([&] { return log.Contains(expected); }, [this] { server_.Wait(50, true); }));
  EXPECT_EQ(LS_INFO, log.SeverityOf(expected));
  EXPECT_EQ(0, g_handled_count.load());
}

// Each routed signal queues one byte; numbers of 128 and above are dropped before any byte is
// written, as the byte counts show.
TEST_F(PosixSignalTest, SignalNumbersOf128AndAboveAreIgnoredByTheProcessHandler) {
  ASSERT_TRUE(server_.SetPosixSignalHandler(SIGUSR1, &RecordSignal));
  server_.Wait(0, true);  // drain anything left by earlier tests
  // The read end of the singleton handler's pipe, which OnPosixSignalReceived writes into.
  const int pipe_fd = PosixSignalHandler::Instance()->GetDescriptor();
  ASSERT_NE(-1, pipe_fd);
  EXPECT_EQ(0, BytesWaiting(pipe_fd));
  PosixSignalHandler::OnPosixSignalReceived(128);
  PosixSignalHandler::OnPosixSignalReceived(300);
  EXPECT_EQ(0, BytesWaiting(pipe_fd));
  PosixSignalHandler::OnPosixSignalReceived(SIGUSR1);
  // SIGUSR1 adds exactly one byte; WaitForCount then drains it and runs RecordSignal.
  EXPECT_EQ(1, BytesWaiting(pipe_fd));
  ASSERT_TRUE(WaitForCount(1));
}

TEST(PhysicalSocketServerTest, DefaultSocketServerIsThePhysicalOne) {
  // CreateDefault must return a PhysicalSocketServer that uses epoll and has no network binder
  // installed.
  std::unique_ptr<SocketServer> server = SocketServer::CreateDefault();
  auto* physical = dynamic_cast<PhysicalSocketServer*>(server.get());
  ASSERT_NE(nullptr, physical);
  EXPECT_TRUE(physical->uses_epoll_for_testing());
  EXPECT_EQ(nullptr, physical->network_binder());
}

}  // namespace
}  // namespace rtc
