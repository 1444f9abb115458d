/*
 * Tests the status-to-code table and the answer decoder directly, then drives a SignalClientUdp
 * against a ScriptedSignalServer whose factory and environment the connection uses. Every listener
 * report lands in the fixture's one Outcomes log, while each request hands its callbacks a local
 * Outcomes that also records the reporting thread. ConnectAndOpen must run first in any test that
 * needs an open channel: it registers two notifications, connects, opens the channel and waits for
 * the "state 0 0" report that then sits at index 0 of the log. The server is indexed by the count
 * of requests it has seen, so tests track that count themselves.
 */
#include "vexo_native/vexo/client/signal/signal_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/test/scripted_signal_server.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

// Upper bound in milliseconds for every WaitForSize and WaitUntil; a wait that runs out returns
// false and fails the ASSERT around it.
constexpr int kSignalClientWaitMs = 10000;

// One reported outcome: "ok <text>" or "error <name> <code> <message>", with
// the thread it was reported on.
struct Outcome {
  std::string text;
  rtc::Thread* thread = nullptr;
  std::thread::id thread_id;
};

// Callbacks from Success and Error capture `this`, so an Outcomes must outlive any callback still
// pending on the signal thread. An error with an empty message ends in a trailing space, e.g.
// "error m -1505 ".
class Outcomes {
 public:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back({text, rtc::Thread::Current(), std::this_thread::get_id()});
  }
  // Returns a copy taken under the lock, so a test can index it while callbacks keep adding.
  std::vector<Outcome> items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
  }
  size_t size() const { return items().size(); }
  bool WaitForSize(size_t n) const {
    return ::test::WaitUntil([&] { return size() >= n; }, kSignalClientWaitMs);
  }
  SignalClient::SuccessCallback Success() {
    return [this](const std::string& data) { Add("ok " + data); };
  }
  SignalClient::ErrorCallback Error() {
    return [this](const std::string& name, int32_t code, const std::string& msg) {
      Add("error " + name + " " + std::to_string(code) + " " + msg);
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Outcome> items_;
};

// Statuses 2 to 8 map to -1499 minus the status (3 gives -1502) and 20 and 21 to -1500 minus it
// (20 gives -1520); -1 gives -1401 and every other value, the int32 extremes included, falls back
// to -1500.
TEST(SignalClientStatusTest, StatusToCode) {
  const std::vector<std::pair<int32_t, int32_t>> table = {
      {-1, -1401}, {2, -1501},  {3, -1502},  {4, -1503},  {5, -1504},   {6, -1505},         {7, -1506},
      {8, -1507},  {20, -1520}, {21, -1521}, {0, -1500},  {9, -1500},   {19, -1500},        {22, -1500},
      {-2, -1500}, {INT32_MIN, -1500},       {INT32_MAX, -1500}};
  for (const auto& row : table) EXPECT_EQ(SignalErrorCodeForStatus(row.first), row.second) << row.first;
}

TEST(SignalClientStatusTest, AnswerDecoding) {
  struct Case {
    std::string text;
    bool has_status;
    int32_t status;
    std::string data;
    std::string msg;
  } cases[] = {
      {R"({"status":1,"data":{"b":2,"a":[1]}})", true, 1, R"({"a":[1],"b":2})", ""},
      {R"({"status":4,"msg":"no"})", true, 4, "null", "no"},
      {R"({"status":2147483648})", false, 0, "null", ""},
      {R"({"status":-2147483649})", false, 0, "null", ""},
      {R"({"status":18446744073709551615})", false, 0, "null", ""},
      {R"({"status":1.0})", false, 0, "null", ""},
      {R"({"status":-1,"msg":{"x":1}})", true, -1, "null", R"({"x":1})"},
      {"[1]", false, 0, "null", ""},
      {"not json", false, 0, "null", ""},
      {std::string(100000, '[') + std::string(100000, ']'), false, 0, "null", ""},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters go into the trace, so the 200000-character case does not flood
    // failure output.
    SCOPED_TRACE(c.text.substr(0, 40));
    SignalAnswer answer = ParseSignalAnswer(c.text);
    EXPECT_EQ(answer.has_status, c.has_status);
    if (c.has_status) {
      EXPECT_EQ(answer.status, c.status);
    }
    EXPECT_EQ(answer.data, c.data);
    EXPECT_EQ(answer.msg, c.msg);
  }
}

class SignalClientUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ScriptedSignalServer>();
    // No adapter observer is passed, and the server's environment replaces the process-wide
    // services.
    client_ = std::make_unique<SignalClientUdp>(nullptr, server_->factory(), false,
                                                server_->ConnectionEnvironment());
    client_->RegisterStatsListener([this](SignalStats state, const std::string& text) {
      listened_.Add("state " + std::to_string(state) + " " + text);
    });
    client_->RegisterResponseListener([this](const std::string& name, const std::string& data) {
      listened_.Add("response " + name + " " + data);
    });
    client_->RegisterErrorListener([this](const std::string& name, int32_t code, const std::string& msg) {
      listened_.Add("error " + name + " " + std::to_string(code) + " " + msg);
    });
  }
  void TearDown() override {
    // The client goes first so its connection is torn down while the server whose factory it uses
    // still exists.
    client_.reset();
    server_.reset();
  }

  // Notifications are registered before Connect so they are in place when the channel opens;
  // Connect itself sets the 30000 ms request time-out checked below.
  void ConnectAndOpen() {
    client_->RegisterResponse("/client", "VEXO:Client:UserJoinRoom");
    client_->RegisterResponse("/client", kClientAudioVolumes);
    client_->Connect(server_->url(), {{"roomId", "1"}}, "10.0.0.1", "2.6.1", "android");
    EXPECT_EQ(client_->timeout_ms(), 30000);
    server_->OpenChannel();
    ASSERT_TRUE(listened_.WaitForSize(1));
    ASSERT_EQ(listened_.items()[0].text, "state 0 0");
    // IsConnected is polled rather than read once, as it is not guaranteed to flip by the time the
    // open report arrives.
    ASSERT_TRUE(::test::WaitUntil([&] { return client_->IsConnected(); }, kSignalClientWaitMs));
  }

  rtc::Thread* SignalThread() { return client_->connection_for_testing()->signal_thread_for_testing(); }

  std::unique_ptr<ScriptedSignalServer> server_;
  std::unique_ptr<SignalClientUdp> client_;
  Outcomes listened_;
};

// Only status 1 succeeds; status 3 maps to -1502 and keeps its message, while 9, 0, a string "1"
// and a missing status all become -1500. A numeric msg yields an empty message text.
TEST_F(SignalClientUdpTest, RequestAnswersOnTheSignalThread) {
  ConnectAndOpen();
  struct Case {
    json answer;
    std::string outcome;
    bool reaches_listener;
  } cases[] = {
      {{{"status", 1}, {"data", {{"a", 1}}}}, R"(ok {"a":1})", true},
      {{{"status", 1}}, "ok null", true},
      {{{"status", 3}, {"msg", "x"}}, "error VEXO:Signal:Produce -1502 x", false},
      {{{"status", 9}}, "error VEXO:Signal:Produce -1500 ", false},
      {{{"status", 0}, {"msg", 7}}, "error VEXO:Signal:Produce -1500 ", false},
      {{{"status", "1"}}, "error VEXO:Signal:Produce -1500 ", false},
      {{{"msg", "no status"}}, "error VEXO:Signal:Produce -1500 no status", false},
  };
  // `sent` both indexes the server's requests and makes each requestId distinct ("r0", "r1", ...),
  // and that id becomes the envelope's msgId that pairs the answer.
  size_t sent = server_->SentCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    Outcomes outcomes;
    const size_t heard = listened_.size();
    client_->Request(kSignalProduce, R"({"requestId":"r)" + std::to_string(sent) + R"("})", outcomes.Success(),
                     outcomes.Error());
    json request = server_->WaitForRequest(sent++);
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(request["eventName"], kSignalProduce);
    server_->Acknowledge(request, c.answer);
    ASSERT_TRUE(outcomes.WaitForSize(1));
    EXPECT_EQ(outcomes.items()[0].text, c.outcome);
    EXPECT_EQ(outcomes.items()[0].thread, SignalThread());
    // Only successful answers are copied to the response listener, so the log ends with the open
    // report plus the two successes.
    if (c.reaches_listener) {
      ASSERT_TRUE(listened_.WaitForSize(heard + 1));
      // substr(3) strips "ok " to leave the decoded data.
      EXPECT_EQ(listened_.items()[heard].text, "response VEXO:Signal:Produce " + c.outcome.substr(3));
    }
  }
  // Every request ended once; nothing else reached the listener.
  EXPECT_EQ(listened_.size(), 3u);
}

// Unlike Request, the blocking form passes the answer's raw status through, 3 and even 0 included,
// and gives empty text for missing data; a missing or non-integer status becomes -1505.
TEST_F(SignalClientUdpTest, RequestSyncReportsTheRawStatusOnTheCallingThread) {
  ConnectAndOpen();
  struct Case {
    json answer;
    std::string outcome;
  } cases[] = {
      {{{"status", 3}, {"msg", "x"}}, "error m 3 x"},
      {{{"status", 1}, {"data", {1}}}, "ok [1]"},
      {{{"status", 1}}, "ok "},
      // Status 0 is not success: it is reported as it came.
      {{{"status", 0}, {"msg", "x"}}, "error m 0 x"},
      {{{"msg", "x"}}, "error m -1505 "},
      {{{"status", "1"}}, "error m -1505 "},
  };
  size_t sent = server_->SentCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    Outcomes outcomes;
    std::thread::id caller;
    // `caller` is written before RequestSync and read only after join, so the comparison does not
    // race.
    std::thread waiter([&] {
      caller = std::this_thread::get_id();
      client_->RequestSync("m", "{}", outcomes.Success(), outcomes.Error());
    });
    json request = server_->WaitForRequest(sent++);
    server_->Acknowledge(request, c.answer);
    // Joining before checking relies on RequestSync running its callback before it returns.
    waiter.join();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.items()[0].text, c.outcome);
    EXPECT_EQ(outcomes.items()[0].thread_id, caller);
  }
}

// On a channel that never opened both requests fail before returning with nothing sent: Request
// maps the timeout status to -1401, while RequestSync reports the raw -1 of the timeout answer.
TEST_F(SignalClientUdpTest, ClosedChannelAnswersAtOnceWithTheTimeout) {
  client_->Connect(server_->url(), {}, "", "2.6.1", "android");  // never opened
  Outcomes outcomes;
  client_->Request("m", "{}", outcomes.Success(), outcomes.Error());
  client_->RequestSync("m", "{}", outcomes.Success(), outcomes.Error());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes.items()[0].text, "error m -1401 timeout");
  EXPECT_EQ(outcomes.items()[1].text, "error m -1 timeout");
  EXPECT_EQ(server_->SentCount(), 0u);
}

TEST_F(SignalClientUdpTest, UnansweredRequestTimesOut) {
  ConnectAndOpen();
  // With a 50 ms time-out and no acknowledgement, the connection's own timeout answer arrives on
  // the signal thread.
  client_->SetTimeout(50);
  Outcomes outcomes;
  client_->Request("m", "{}", outcomes.Success(), outcomes.Error());
  ASSERT_TRUE(outcomes.WaitForSize(1));
  EXPECT_EQ(outcomes.items()[0].text, "error m -1401 timeout");
  EXPECT_EQ(outcomes.items()[0].thread, SignalThread());
}

TEST_F(SignalClientUdpTest, InterruptReleasesOnlyTheWaitingRequest) {
  ConnectAndOpen();
  // An interrupt with nobody waiting does not cut the next request short.
  client_->Interrupt();
  Outcomes first;
  std::thread waiter([&] { client_->RequestSync("m", "{}", first.Success(), first.Error()); });
  json request = server_->WaitForRequest(0);
  // The server already holds the request yet no outcome exists, showing the earlier Interrupt did
  // not release it.
  EXPECT_EQ(first.size(), 0u);
  client_->Interrupt();
  waiter.join();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.items()[0].text, "error m -1505 ");

  // The late answer to the released request neither changes it nor wakes
  // the next one.
  Outcomes second;
  std::thread next([&] { client_->RequestSync("n", "{}", second.Success(), second.Error()); });
  json request2 = server_->WaitForRequest(1);
  // The late answer to the released request comes first, to show it neither adds to `first` nor
  // wakes the waiter on `second`.
  server_->Acknowledge(request, {{"status", 1}, {"data", "late"}});
  server_->Acknowledge(request2, {{"status", 1}, {"data", "second"}});
  next.join();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second.items()[0].text, R"(ok "second")");
  EXPECT_EQ(first.size(), 1u);
}

TEST_F(SignalClientUdpTest, BlockingRequestIsBoundedWhenTheConnectionGoesSilent) {
  ConnectAndOpen();
  client_->SetTimeout(3000);
  // The blocking wait is bounded by time-out plus margin: 3000 + 200 = 3200 ms, after which
  // RequestSync gives up with -1505.
  client_->set_sync_wait_margin_ms(200);
  Outcomes outcomes;
  std::thread waiter([&] { client_->RequestSync("m", "{}", outcomes.Success(), outcomes.Error()); });
  ASSERT_TRUE(server_->WaitForRequest(0).is_object());
  // A closed connection drops its outstanding requests: no answer comes.
  client_->DisConnect();
  waiter.join();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes.items()[0].text, "error m -1505 ");
}

TEST_F(SignalClientUdpTest, NotificationsAndStates) {
  ConnectAndOpen();
  // Set online before the notifications are sent.
  client_->SetOnline(true);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  server_->SendEvent("VEXO:Client:UserJoinRoom", {{"peerId", "p"}});
  server_->SendEvent(kClientAudioVolumes, {{"v", 1}});
  ASSERT_TRUE(listened_.WaitForSize(3));
  EXPECT_EQ(listened_.items()[1].text, R"(response VEXO:Client:UserJoinRoom {"peerId":"p"})");
  EXPECT_EQ(listened_.items()[1].thread, SignalThread());
  EXPECT_EQ(listened_.items()[2].text, R"(response VEXO:Client:AudioVolumes {"v":1})");
  // Only UserJoinRoom is logged on arrival; audio volumes reach the listener without a log line.
  EXPECT_TRUE(log.Contains("SignalClientSio::On VEXO:Client:UserJoinRoom"));
  EXPECT_FALSE(log.Contains("SignalClientSio::On VEXO:Client:AudioVolumes"));

  // A server leave-room event reports state 3 with text "3", while a remote close of the channel
  // reports state 4 with text "0", both on the signal thread.
  server_->SendEvent(kClientLeaveRoomByServer, json::object());
  ASSERT_TRUE(listened_.WaitForSize(4));
  EXPECT_EQ(listened_.items()[3].text, "state 3 3");
  server_->CloseChannelFromRemote();
  ASSERT_TRUE(listened_.WaitForSize(5));
  EXPECT_EQ(listened_.items()[4].text, "state 4 0");
  EXPECT_EQ(listened_.items()[4].thread, SignalThread());
}

// After Clear the connection still handles each event and logs it, but no listener hears anything;
// the "Fail: 0" line is awaited as the last of the three to be handled.
TEST_F(SignalClientUdpTest, ListenersAreSilentAfterClear) {
  ConnectAndOpen();
  client_->SetOnline(true);
  client_->Clear();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  server_->SendEvent("VEXO:Client:UserJoinRoom", {{"peerId", "p"}});
  server_->SendEvent(kClientLeaveRoomByServer, json::object());
  server_->CloseChannelFromRemote();
  ASSERT_TRUE(::test::WaitUntil([&] { return log.Contains("SignalClientSio::Fail: 0"); }, kSignalClientWaitMs));
  EXPECT_TRUE(log.Contains("SignalClientSio::On VEXO:Client:UserJoinRoom"));
  EXPECT_TRUE(log.Contains("SignalClient::Close: 3"));
  EXPECT_EQ(listened_.size(), 1u);  // the "open" heard before Clear
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
