/*
 * Tests the manager against a ScriptedSignalServer, with the manager running on a
 * "RoomClientThread". The environment's factory builds TrackedClient objects, which record in a
 * shared Record the thread each was deleted on and how many times each was told to disconnect.
 * Every listener, handler and callback reports through Hear, which stores the text with the thread
 * it ran on. Tests poll with WaitHeard and CountHeard, and run manager calls on the room thread
 * with OnRoom, as the manager's threading rules require.
 */
#include "vexo_native/vexo/client/signal/signal_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"
#include "vexo_native/vexo/client/signal/test/scripted_signal_server.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using nlohmann::json;

// The upper bound, in ms, for every wait in these tests.
constexpr int kManagerWaitMs = 10000;

// The thread lets a test check that each callback ran on the room thread.
struct Heard {
  std::string text;
  rtc::Thread* thread;
};

// A signal client that records where it was deleted and whether it was told
// to disconnect.
class TrackedClient : public SignalClientUdp {
 public:
  // Shared by the fixture and every client, so it outlives the clients. The mutex is needed
  // because a deletion can happen on GarbageThread.
  struct Record {
    std::mutex mutex;
    std::vector<std::string> deleted_on;
    int disconnects = 0;
  };
  TrackedClient(rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory,
                SignalUdpClientImpl::Environment environment, std::shared_ptr<Record> record)
      : SignalClientUdp(nullptr, std::move(factory), false, std::move(environment)), record_(std::move(record)) {}
  // Records "?" when the deleting thread is not an rtc thread.
  ~TrackedClient() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->deleted_on.push_back(rtc::Thread::Current() ? rtc::Thread::Current()->name() : "?");
  }
  void DisConnect() override {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      ++record_->disconnects;
    }
    SignalClientUdp::DisConnect();
  }

 private:
  std::shared_ptr<Record> record_;
};

class SignalManagerNewTest : public ::testing::Test {
 protected:
  void SetUp() override { Make({}); }
  void TearDown() override {
    // The manager is destroyed on the room thread. The invoker it posts through is destroyed only
    // after that, and the server last.
    if (room_) room_->Invoke<void>(RTC_FROM_HERE, [&] { manager_.reset(); });
    invoker_.reset();
    if (room_) room_->Stop();
    server_.reset();
  }

  // Rebuilds everything when the test needs other SDK settings. The server supplies both the
  // config and the global switches.
  void Make(const std::map<std::string, std::string>& sdk) {
    if (room_) TearDown();
    server_ = std::make_unique<ScriptedSignalServer>(sdk);
    room_ = rtc::Thread::Create();
    room_->SetName("RoomClientThread", nullptr);
    ASSERT_TRUE(room_->Start());
    invoker_ = std::make_unique<rtc::AsyncInvoker>();
    SignalManagerNew::Environment environment;
    environment.config = server_->config();
    environment.global = server_->global();
    environment.make_client = [this](PeerConnectionAdpterObserver*,
                                     rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory, bool) {
      // Every client, including one made by a reconnect, shares record_, so each deletion is
      // counted in one place.
      return std::make_unique<TrackedClient>(factory, server_->ConnectionEnvironment(), record_);
    };
    room_->Invoke<void>(RTC_FROM_HERE, [&] {
      manager_ = std::make_unique<SignalManagerNew>(room_.get(), invoker_.get(), environment);
      manager_->RegisterStatsListener([this](SignalStats state, const std::string& text) {
        Hear("state " + std::to_string(state) + " " + text);
      });
      manager_->RegisterErrorListener([this](const std::string& name, int32_t code, const std::string& msg) {
        Hear("error " + name + " " + std::to_string(code) + " " + msg);
      });
      // kSignalJoinRoom is registered as well, to show that a successful request's answer also
      // reaches the handler under its method name.
      for (const char* name : {kClientConnect, kClientUserJoinRoom, kClientAudioVolumes, kSignalJoinRoom}) {
        std::string event = name;
        manager_->RegisterResponse(event, [this, event](const std::string& data) { Hear(event + " " + data); });
      }
    });
  }

  void Hear(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    heard_.push_back({text, rtc::Thread::Current()});
  }
  std::vector<Heard> heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  // Polls until the exact text has been heard, or kManagerWaitMs has passed.
  bool WaitHeard(const std::string& text) {
    return ::test::WaitUntil(
        [&] {
          for (const Heard& h : heard()) {
            if (h.text == text) return true;
          }
          return false;
        },
        kManagerWaitMs);
  }
  size_t CountHeard(const std::string& prefix) {
    size_t n = 0;
    // Counts the entries that begin with prefix; an empty prefix counts every entry.
    for (const Heard& h : heard()) n += h.text.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  // Invoke blocks until the task has finished on the room thread.
  void OnRoom(std::function<void()> task) { room_->Invoke<void>(RTC_FROM_HERE, task); }

  // Mode 1 makes any existing client be disconnected and deleted inside this call.
  void Connect(int32_t mode = 1) {
    OnRoom([&] { manager_->Connect(mode, server_->url(), {{"roomId", "1"}}, "", "2.6.1", "android", nullptr,
                                   server_->factory(), false); });
  }
  void ConnectAndOpen(int32_t mode = 1) {
    Connect(mode);
    server_->OpenChannel();
    // "state 0 0" arrives once the channel has opened; the client may report IsConnected only
    // slightly later.
    ASSERT_TRUE(WaitHeard("state 0 0"));
    ASSERT_TRUE(::test::WaitUntil([&] { return manager_->client_for_testing()->IsConnected(); }, kManagerWaitMs));
  }
  // The cast holds because make_client always builds a TrackedClient, which is a SignalClientUdp.
  SignalClientUdp* Client() { return static_cast<SignalClientUdp*>(manager_->client_for_testing()); }

  SignalClient::SuccessCallback Success(const std::string& tag) {
    return [this, tag](const std::string& data) { Hear(tag + " ok " + data); };
  }
  SignalClient::ErrorCallback Failure(const std::string& tag) {
    return [this, tag](const std::string& name, int32_t code, const std::string& msg) {
      Hear(tag + " error " + name + " " + std::to_string(code) + " " + msg);
    };
  }

  std::unique_ptr<ScriptedSignalServer> server_;
  std::unique_ptr<rtc::Thread> room_;
  std::unique_ptr<rtc::AsyncInvoker> invoker_;
  std::unique_ptr<SignalManagerNew> manager_;
  std::shared_ptr<TrackedClient::Record> record_ = std::make_shared<TrackedClient::Record>();
  std::mutex mutex_;
  std::vector<Heard> heard_;
};

TEST_F(SignalManagerNewTest, RequestBodiesGainARequestId) {
  ConnectAndOpen();
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  OnRoom([&] {
    // Four bodies that can be sent: empty, carrying its own text id, null, and carrying a numeric
    // id.
    manager_->Request("a", "{}", nullptr, nullptr);
    manager_->Request("b", R"({ "z": 1, "requestId": "mine", "a": "\u00e9" })", nullptr, nullptr);
    manager_->Request("c", "null", nullptr, nullptr);
    manager_->Request("d", R"({"requestId": 5})", nullptr, nullptr);
  });
  json a = server_->WaitForRequest(0);
  // The only member of "{}" after preparation is the added "requestId".
  ASSERT_EQ(a["eventData"].size(), 1u);
  EXPECT_TRUE(std::regex_match(a["eventData"]["requestId"].get<std::string>(), uuid));
  EXPECT_EQ(a["msgId"], a["eventData"]["requestId"]);
  json b = server_->WaitForRequest(1);
  EXPECT_EQ(b["eventData"].dump(), "{\"a\":\"\xC3\xA9\",\"requestId\":\"mine\",\"z\":1}");
  json c = server_->WaitForRequest(2);
  EXPECT_TRUE(std::regex_match(c["eventData"]["requestId"].get<std::string>(), uuid));
  json d = server_->WaitForRequest(3);
  EXPECT_TRUE(std::regex_match(d["eventData"]["requestId"].get<std::string>(), uuid));

  // Bodies that cannot be sent fail on the room thread and send nothing.
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  OnRoom([&] {
    manager_->Request("e", "[1]", Success("e"), Failure("e"));
    // The byte 0xFF is invalid UTF-8, so the strict dump throws and the request is refused with
    // "cannot be sent".
    manager_->Request("f", "{\"x\":\"\xFF\"}", Success("f"), Failure("f"));
    // No callbacks are given, so only the refusal and the log are checked.
    manager_->Request("g", "not json", nullptr, nullptr);
    manager_->RequestSync("h", "3", Success("h"), Failure("h"));
  });
  // h fails inside the task, e's failure is posted before f's, so f is heard last.
  ASSERT_TRUE(WaitHeard("f error f -1500 invalid request body"));
  EXPECT_EQ(heard().back().thread, room_.get());
  EXPECT_TRUE(WaitHeard("e error e -1500 invalid request body"));
  EXPECT_TRUE(WaitHeard("h error h -1500 invalid request body"));
  EXPECT_TRUE(log.Contains("cannot be sent"));
  // The four requests from the first batch are the only ones sent.
  EXPECT_EQ(server_->SentCount(), 4u);
}

TEST_F(SignalManagerNewTest, WithoutAClientNothingIsSentOrCalled) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  OnRoom([&] {
    manager_->Request("m", "{}", Success("m"), Failure("m"));
    manager_->RequestSync("m", "{}", Success("m"), Failure("m"));
    manager_->InterruptSyncRequest();
    manager_->SetOnline(true);
    manager_->DisConnect(false, true);
    // The countdown is 0, but without a client the result is still 2.
    EXPECT_EQ(manager_->CheckNetworkInfo({{100.0f, true}}), 2);
  });
  EXPECT_TRUE(log.Contains("SignalManager::Request failed: m {}"));
  EXPECT_TRUE(log.Contains("SignalManager::RequestSync failed: m"));
  EXPECT_TRUE(log.Contains("SignalManager::DisConnect call 0 disconnect: 1"));
  EXPECT_FALSE(log.Contains("SignalManager::DisConnect start"));
  // Let anything wrongly posted arrive.
  OnRoom([] {});
  EXPECT_TRUE(heard().empty());
}

TEST_F(SignalManagerNewTest, CallbacksHandlersAndListenersRunOnTheRoomThread) {
  ConnectAndOpen();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  OnRoom([&] {
    manager_->SetOnline(true);
    // SetOnline(true) comes first because events wait until the client is online.
    manager_->Request(kSignalJoinRoom, "{}", Success("join"), Failure("join"));
    manager_->Request("x", "{}", Success("x"), Failure("x"));
    manager_->Request("y", "{}", nullptr, Failure("y"));
  });
  json join = server_->WaitForRequest(0);
  json x = server_->WaitForRequest(1);
  json y = server_->WaitForRequest(2);
  server_->Acknowledge(join, {{"status", 1}, {"data", {{"room", 1}}}});
  // The test expects status 21 to reach the caller as code -1521 with the server's message.
  server_->Acknowledge(x, {{"status", 21}, {"msg", "busy"}});
  // y has no success callback, so nothing is heard. Its answer still goes to OnResponse under the
  // name "y", which has no handler.
  server_->Acknowledge(y, {{"status", 1}, {"data", 2}});
  server_->SendEvent(kClientUserJoinRoom, {{"peerId", "p"}});
  server_->SendEvent(kClientAudioVolumes, {{"v", 1}});
  server_->SendEvent("VEXO:Client:Unknown", {{"v", 1}});
  ASSERT_TRUE(WaitHeard(R"(join ok {"room":1})"));
  // A successful request also reaches the handler registered under its name.
  ASSERT_TRUE(WaitHeard(R"(VEXO:Signal:JoinRoom {"room":1})"));
  ASSERT_TRUE(WaitHeard("x error x -1521 busy"));
  ASSERT_TRUE(WaitHeard(R"(VEXO:Client:UserJoinRoom {"peerId":"p"})"));
  ASSERT_TRUE(WaitHeard(R"(VEXO:Client:AudioVolumes {"v":1})"));
  // "unRegister" followed by the name "y" and a space gives this text.
  ASSERT_TRUE(::test::WaitUntil([&] { return log.Contains("SignalManager::OnResponse failed: unRegistery ", rtc::LS_ERROR); },
                                kManagerWaitMs))
      << "a successful request whose name has no handler";
  for (const Heard& h : heard()) EXPECT_EQ(h.thread, room_.get()) << h.text;
  EXPECT_TRUE(log.Contains("SignalManager::OnResponse success: VEXO:Client:UserJoinRoom", rtc::LS_ERROR));
  // The audio-volume notification is delivered but not logged.
  EXPECT_FALSE(log.Contains("SignalManager::OnResponse success: VEXO:Client:AudioVolumes"));
  EXPECT_FALSE(log.Contains("SignalManager::Request y Success"));
  EXPECT_EQ(CountHeard("y "), 0u);
}

// SRTP master keys travel in request bodies ("srtpParameters", SDES "inline:"
// keys) and ICE passwords in answers and notifications: no log line of the
// manager, the client or the connection may show them.
TEST_F(SignalManagerNewTest, SecretsNeverReachTheLog) {
  ConnectAndOpen();
  // A fixed key value that the test only searches the log for.
  const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
  const json srtp = json::array({{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:" + key}}});
  const json ice = {{"usernameFragment", "ufrag"}, {"password", "IcePassw0rdSecret"}};
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  OnRoom([&] {
    manager_->SetOnline(true);
    manager_->Request(kSignalJoinRoom, json{{"srtpParameters", srtp}}.dump(), Success("join"), Failure("join"));
  });
  json join = server_->WaitForRequest(0);
  // Masking applies only to log text, so the bytes sent to the server keep the key.
  EXPECT_EQ(join["eventData"]["srtpParameters"], srtp) << "only the log is masked";
  server_->Acknowledge(join, {{"status", 1}, {"data", {{"iceParameters", ice}, {"sdp", "a=ice-pwd:SdpPwdSecret\r\n"}}}});
  ASSERT_TRUE(::test::WaitUntil([&] { return CountHeard("join ok") == 1; }, kManagerWaitMs));
  server_->SendEvent(kClientUserJoinRoom, {{"iceParameters", ice}});
  ASSERT_TRUE(::test::WaitUntil([&] { return CountHeard(kClientUserJoinRoom) == 1; }, kManagerWaitMs));

  // A blocking request logs its body and its answer too.
  std::thread answer([&] {
    json leave = server_->WaitForRequest(1);
    server_->Acknowledge(leave, {{"status", 1}, {"data", {{"iceParameters", ice}}}});
  });
  OnRoom([&] {
    manager_->RequestSync("VEXO:Signal:Sync", json{{"srtpParameters", srtp}}.dump(), Success("sync"), Failure("sync"));
  });
  answer.join();
  EXPECT_TRUE(WaitHeard("sync ok " + json{{"iceParameters", ice}}.dump()));

  const std::string all = log.text();
  for (const std::string& secret : {key, std::string("IcePassw0rdSecret"), std::string("SdpPwdSecret")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
  EXPECT_TRUE(log.Contains("SignalManager::Request start VEXO:Signal:JoinRoom"));
  // The masked forms show that the log lines were written, only with their values replaced.
  EXPECT_TRUE(log.Contains("inline:***"));
  EXPECT_TRUE(log.Contains(R"("password":"***")"));
}

TEST_F(SignalManagerNewTest, ReconnectRegistersTheHandlersWithTheNewClient) {
  ConnectAndOpen();
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  auto first_channel = server_->Channel();
  // Mode 1 disposes of the old client synchronously and with a disconnect, before the new one is
  // made.
  Connect(/*mode=*/1);
  EXPECT_TRUE(log.Contains("SignalClient::Connect warning: last client exist"));
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    EXPECT_EQ(record_->deleted_on, std::vector<std::string>{"RoomClientThread"});
    EXPECT_EQ(record_->disconnects, 1);
  }
  EXPECT_NE(server_->Channel(), first_channel);
  server_->OpenChannel();
  // The second "state 0 0" comes from the new client.
  ASSERT_TRUE(::test::WaitUntil([&] { return CountHeard("state 0 0") == 2; }, kManagerWaitMs));
  OnRoom([&] { manager_->SetOnline(true); });
  server_->SendEvent(kClientUserJoinRoom, {{"peerId", "again"}});
  EXPECT_TRUE(WaitHeard(R"(VEXO:Client:UserJoinRoom {"peerId":"again"})"));
  // Each client makes its own access request to the server.
  EXPECT_EQ(server_->access_requests(), 2);
}

TEST_F(SignalManagerNewTest, AsyncDisconnectReturnsBeforeTheClientIsDeletedOnTheGarbageThread) {
  ConnectAndOpen();
  // Hold the garbage thread so the disposal cannot start before DisConnect returns.
  auto gate = std::make_shared<rtc::Event>(true, false);
  manager_->garbage_thread_for_testing()->PostTask(RTC_FROM_HERE, [gate] { gate->Wait(kManagerWaitMs); });
  OnRoom([&] { manager_->DisConnect(/*async=*/true, /*disconnect=*/true); });
  // DisConnect has already taken client_, even though the disposal has not run.
  EXPECT_EQ(manager_->client_for_testing(), nullptr);
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    EXPECT_TRUE(record_->deleted_on.empty());
    EXPECT_EQ(record_->disconnects, 0);
  }
  gate->Set();
  ASSERT_TRUE(::test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(record_->mutex);
        return !record_->deleted_on.empty();
      },
      kManagerWaitMs));
  std::lock_guard<std::mutex> lock(record_->mutex);
  // One deletion, on GarbageThread, after one disconnect.
  EXPECT_EQ(record_->deleted_on, std::vector<std::string>{"GarbageThread"});
  EXPECT_EQ(record_->disconnects, 1);
}

TEST_F(SignalManagerNewTest, ManagerTeardownDeletesAClientAwaitingDisposal) {
  ConnectAndOpen();
  auto gate = std::make_shared<rtc::Event>(true, false);
  manager_->garbage_thread_for_testing()->PostTask(RTC_FROM_HERE, [gate] { gate->Wait(kManagerWaitMs); });
  OnRoom([&] { manager_->DisConnect(/*async=*/true, /*disconnect=*/true); });
  // Whether or not the disposal gets to run before teardown, the client is
  // deleted exactly once.
  gate->Set();
  // Stopping GarbageThread either finishes the disposal or discards its task, and deleting the
  // discarded task deletes the client it holds.
  OnRoom([&] { manager_.reset(); });
  std::lock_guard<std::mutex> lock(record_->mutex);
  EXPECT_EQ(record_->deleted_on.size(), 1u);
}

TEST_F(SignalManagerNewTest, SyncDisconnectWithoutDisconnectDeletesAtOnce) {
  ConnectAndOpen();
  // With async false and disconnect false, the client is deleted on the room thread and its
  // DisConnect is never called.
  OnRoom([&] { manager_->DisConnect(false, false); });
  std::lock_guard<std::mutex> lock(record_->mutex);
  EXPECT_EQ(record_->deleted_on, std::vector<std::string>{"RoomClientThread"});
  EXPECT_EQ(record_->disconnects, 0);
}

TEST_F(SignalManagerNewTest, LeaveRoomTimeoutsAndNotSentWhenNotConnected) {
  // The leave time-out is set to 300 ms so the change of time-out can be seen.
  Make({{"signal_leave_room_timeout", "300"}});
  Connect();  // the channel never opens
  OnRoom([&] { manager_->RequestSync(kSignalLeaveRoom, BuildRoomPeerBody(1, 2), Success("l"), Failure("l")); });
  EXPECT_EQ(server_->SentCount(), 0u);
  EXPECT_TRUE(heard().empty());
  // Nothing was sent, so the client keeps its time-out, which is 30000 ms here.
  EXPECT_EQ(Client()->timeout_ms(), 30000);

  server_->OpenChannel();
  ASSERT_TRUE(WaitHeard("state 0 0"));
  ASSERT_TRUE(::test::WaitUntil([&] { return Client()->IsConnected(); }, kManagerWaitMs));
  // PostTask is used instead of Invoke, so the test thread can read the time-out while the room
  // thread is blocked in RequestSync.
  room_->PostTask(RTC_FROM_HERE, [&] {
    manager_->RequestSync(kSignalLeaveRoom, BuildRoomPeerBody(1, 2), Success("l"), Failure("l"));
  });
  json leave = server_->WaitForRequest(0);
  EXPECT_EQ(leave["eventData"]["roomId"], "1");
  EXPECT_EQ(Client()->timeout_ms(), 300) << "the leave request runs under the leave time-out";
  // The server never answers, so the request fails with -1 "timeout" after 300 ms.
  ASSERT_TRUE(WaitHeard("l error VEXO:Signal:LeaveRoom -1 timeout"));
  // The failure is heard before the request returns and the manager restores
  // the time-out, so read it on the room thread, after that task ended.
  OnRoom([&] { EXPECT_EQ(Client()->timeout_ms(), 10000); });
}

TEST_F(SignalManagerNewTest, NetworkInformationCountdown) {
  Make({{"ignore_network_info_times", "3"}});
  ConnectAndOpen();
  // Both paths are weak: one scores 100 and one 2999, below the 3000 threshold.
  const std::vector<NetworkPathRecord> weak = {{100.0f, false}, {2999.0f, true}};
  OnRoom([&] {
    // The countdown is 3, so the first three calls return 2 and leave the status at 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager_->CheckNetworkInfo(weak), 2) << i;
    EXPECT_EQ(manager_->GetNetworkStat(), 0);
    // From the fourth call on, the client's verdict is returned and stored, here 1.
    EXPECT_EQ(manager_->CheckNetworkInfo(weak), 1);
    EXPECT_EQ(manager_->GetNetworkStat(), 1);
    EXPECT_EQ(manager_->CheckNetworkInfo({{3000.0f, true}}), 0);
    // At the threshold, the test expects a path whose flag is false to yield 2, while a true one
    // yielded 0.
    EXPECT_EQ(manager_->CheckNetworkInfo({{3000.0f, false}}), 2);
    EXPECT_EQ(manager_->GetNetworkStat(), 2);
  });
  // A new connect restarts the countdown; a disconnect resets the status.
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  Connect();
  // Connect logs the old status 2 before its DisConnect resets the status to 0.
  EXPECT_TRUE(log.Contains("SignalClient::Connect Error: last network status error 2"));
  OnRoom([&] {
    EXPECT_EQ(manager_->GetNetworkStat(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager_->CheckNetworkInfo(weak), 2) << i;
  });
}

TEST_F(SignalManagerNewTest, FailureReleasesTheWaiterBeforeTheListenerHears) {
  ConnectAndOpen();
  // Posted, so the room thread can block in RequestSync while the test closes the channel.
  room_->PostTask(RTC_FROM_HERE, [&] { manager_->RequestSync("m", "{}", Success("sync"), Failure("sync")); });
  ASSERT_TRUE(server_->WaitForRequest(0).is_object());
  // The failure report first interrupts the blocked request, whose failure then runs at once on
  // the room thread. The state report is posted and runs after it.
  server_->CloseChannelFromRemote();
  ASSERT_TRUE(WaitHeard("state 4 0"));
  std::vector<std::string> order;
  for (const Heard& h : heard()) {
    if (h.text.rfind("sync", 0) == 0 || h.text.rfind("state 4", 0) == 0) order.push_back(h.text);
  }
  // The -1505 failure has an empty message, which leaves a trailing space.
  EXPECT_EQ(order, (std::vector<std::string>{"sync error m -1505 ", "state 4 0"}));
}

TEST_F(SignalManagerNewTest, InterruptIsOffWhenTheSwitchIsOff) {
  server_->global()->InterruptSyncRequestOnDisconnectEx = false;
  ConnectAndOpen();
  // A zero margin and a 60000 ms time-out keep the request waiting until it is answered.
  Client()->set_sync_wait_margin_ms(0);
  OnRoom([&] { Client()->SetTimeout(60000); });
  room_->PostTask(RTC_FROM_HERE, [&] { manager_->RequestSync("m", "{}", Success("sync"), Failure("sync")); });
  json request = server_->WaitForRequest(0);
  // With the switch off, InterruptSyncRequest returns before looking at the client, so the request
  // completes normally.
  manager_->InterruptSyncRequest();  // from this thread: ignored
  server_->Acknowledge(request, {{"status", 1}, {"data", "done"}});
  EXPECT_TRUE(WaitHeard(R"(sync ok "done")"));
}

// manager → client → connection → data channel → a scripted server that
// acknowledges, sends events, lets a request time out and closes.
TEST_F(SignalManagerNewTest, EndToEndThroughTheScriptedServer) {
  // A 200 ms leave time-out keeps the unanswered leave request short.
  Make({{"signal_leave_room_timeout", "200"}});
  Connect();
  server_->OpenChannel();
  ASSERT_TRUE(WaitHeard("state 0 0"));
  ASSERT_TRUE(::test::WaitUntil([&] { return CountHeard("VEXO:Client:Connect {") == 1; }, kManagerWaitMs));
  OnRoom([&] { manager_->Request(kSignalJoinRoom, "{}", Success("join"), Failure("join")); });
  json join = server_->WaitForRequest(0);
  // Events before the join is handled wait until the client is online.
  server_->SendEvent(kClientUserJoinRoom, {{"peerId", "early"}});
  server_->Acknowledge(join, {{"status", 1}, {"data", {{"peers", json::array()}}}});
  ASSERT_TRUE(WaitHeard(R"(join ok {"peers":[]})"));
  EXPECT_EQ(CountHeard("VEXO:Client:UserJoinRoom"), 0u);
  OnRoom([&] { manager_->SetOnline(true); });
  ASSERT_TRUE(WaitHeard(R"(VEXO:Client:UserJoinRoom {"peerId":"early"})"));

  OnRoom([&] { manager_->RequestSync(kSignalLeaveRoom, BuildRoomPeerBody(1, 2), Success("leave"), Failure("leave")); });
  // The server does not answer the leave request, so it fails with -1 "timeout".
  EXPECT_TRUE(WaitHeard("leave error VEXO:Signal:LeaveRoom -1 timeout"));

  server_->SendEvent(kClientLeaveRoomByServer, json::object());
  // The server's leave event is expected to produce the "state 3 3" report.
  ASSERT_TRUE(WaitHeard("state 3 3"));
  OnRoom([&] { manager_->DisConnect(false, true); });
  // A synchronous disconnect empties client_ before it returns.
  EXPECT_EQ(manager_->client_for_testing(), nullptr);
  for (const Heard& h : heard()) EXPECT_EQ(h.thread, room_.get()) << h.text;
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
