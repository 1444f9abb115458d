/*
 * Tests VexoRoomImp on its own thread with a recording room context, recording user makers and a
 * recording observer that all append lines such as "context.leaveRoom" or "remote.new u2 p2" to
 * one RoomJournal, so a test can check both which calls happened and their order. A ManualClock
 * supplies the time, so the join timeout is reached only by advancing it by hand. The fixture
 * passes a null engine context, so the default statistics interval applies there. The cases cover
 * the join request text, the room's state and user action across join, answer, leave and timeout,
 * how the join answer is read, and what each tick drives.
 */
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"

namespace VexoEngine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Nanoseconds in one second, for advancing the ManualClock.
constexpr int64_t kSecondNs = 1'000'000'000;

// Every join gets the same token, so the log test can search for it.
RoomJoinParams Params(const std::string& roomId = "r1", const std::string& userId = "u1") {
  RoomJoinParams p;
  p.roomId = roomId;
  p.userId = userId;
  p.token = "secret-token-value";
  return p;
}

class RoomTest : public ::testing::Test {
 protected:
  // The engine context is null, so no configured statistics interval applies.
  RoomTest()
      : context_(std::make_shared<test::RecordingRoomContext>(&journal_)),
        room_(std::make_unique<VexoRoomImp>(nullptr, context_, test::RecordingUserMakers(&journal_),
                                            clock_.AsFunction())),
        observer_(&journal_) {
    room_->setObserver(&observer_);
  }

  void Join() {
    ASSERT_EQ(room_->joinRoom(Params()), 0);
    ASSERT_EQ(room_->state(), RoomState::Joining);
  }
  // The default answer "{}" lists no peers, so the room joins with no remote users.
  void JoinAndAnswer(const std::string& answer = "{}") {
    Join();
    room_->onJoinRoomSuccess(answer);
    ASSERT_EQ(room_->state(), RoomState::Joined);
  }
  void Leave() { ASSERT_EQ(room_->leaveRoom(), 0); }
  // The room after a join that the tick timed out.
  void TimedOut() {
    Join();
    // Sixteen seconds is past the more-than-15-seconds limit that the timeout test pins down.
    clock_.advanceNs(16 * kSecondNs);
    room_->onTimerTick();
    ASSERT_EQ(room_->state(), RoomState::UnJoined);
  }

  test::RoomJournal journal_;
  test::ManualClock clock_;
  std::shared_ptr<test::RecordingRoomContext> context_;
  std::unique_ptr<VexoRoomImp> room_;
  test::RecordingRoomObserver observer_;
};

// --- The join request.

struct JoinJsonCase {
  const char* name;
  RoomJoinParams params;
  bool withDevice;
  const char* expected;
};

// Sets every optional member, so the second expected text shows each one.
RoomJoinParams Full() {
  RoomJoinParams p = Params("room-1", "user-1");
  p.appId = "app";
  p.nonce = "n1";
  p.timestamp = "1700000000";
  p.pushLiveUrl = "rtmp://live/x";
  p.roomTemplate = 2;
  p.usedLive = true;
  p.isBroadcaster = true;
  p.publishEncodedVideo = true;
  p.enableCustomAudioCapture = false;
  return p;
}

// The expected texts show keys sorted and optional members present only when set. With no device,
// the defaults are used, and deviceId becomes "native_device_" plus the userId. nickName falls
// back to the userId in both cases. controlVersion, enableCustomAudioCapture and
// publishEncodedVideo always appear.
TEST(RoomJoinJsonTest, SortedCompactWithOptionalMembersOnlyWhenSet) {
  const JoinJsonCase cases[] = {
      {"minimal, default device", Params(), false,
       R"({"appData":{"enableCustomAudioCapture":false,"publishEncodedVideo":false},)"
       R"("authInfo":{"controlVersion":1,"nickName":"u1","roomTemplate":0,"token":"secret-token-value",)"
       R"("userId":"u1","userRoomId":"r1"},)"
       R"("deviceInfo":{"deviceId":"native_device_u1","deviceMode":"NATIVE_Model",)"
       R"("deviceName":"Native Device","deviceType":"NATIVE_Type","osVersion":"1.0.0"}})"},
      {"everything set, device facts", Full(), true,
       R"({"appData":{"enableCustomAudioCapture":false,"isBroadcaster":true,)"
       R"("publishEncodedVideo":true,"pushLiveUrl":"rtmp://live/x","usedLive":true},)"
       R"("authInfo":{"appId":"app","controlVersion":1,"nickName":"user-1","nonce":"n1",)"
       R"("roomTemplate":2,"timestamp":"1700000000","token":"secret-token-value","userId":"user-1",)"
       R"("userRoomId":"room-1"},)"
       R"("deviceInfo":{"deviceId":"dev-9","deviceMode":"Pixel 8","deviceName":"Pixel 8",)"
       R"("deviceType":"android","osVersion":"14"}})"},
  };
  test::FixedDeviceInfo device;
  device.id = "dev-9";
  device.model = "Pixel 8";
  device.type = "android";
  device.os = "14";
  for (const JoinJsonCase& c : cases) {
    EXPECT_EQ(VexoRoomImp::BuildJoinJson(c.params, c.withDevice ? &device : nullptr), c.expected)
        << c.name;
  }
}

// Only the device type is given, so each empty fact falls back to its own default while "ios" is
// kept.
TEST(RoomJoinJsonTest, EmptyDeviceFactsFallBackOneByOne) {
  test::FixedDeviceInfo device;
  device.type = "ios";
  const std::string text = VexoRoomImp::BuildJoinJson(Params("r", "zoe"), &device);
  EXPECT_THAT(text, HasSubstr(R"("deviceId":"native_device_zoe","deviceMode":"NATIVE_Model",)"
                              R"("deviceName":"Native Device","deviceType":"ios","osVersion":"1.0.0")"));
}

TEST(RoomJoinJsonTest, NonAsciiTextIsWrittenAsItIs) {
  RoomJoinParams p = Params("räum", "名前");
  const std::string text = VexoRoomImp::BuildJoinJson(p, nullptr);
  EXPECT_THAT(text, HasSubstr(R"("userRoomId":"räum")"));
  EXPECT_THAT(text, HasSubstr(R"("nickName":"名前")"));
}

// The join text that carries the token must still reach the room context while no log line at any
// level shows it.
TEST_F(RoomTest, TheTokenStaysOutOfEveryLogLine) {
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  JoinAndAnswer();
  Leave();
  EXPECT_TRUE(log.Contains("joinRoom params: "));
  EXPECT_FALSE(log.Contains("secret-token-value"));
  EXPECT_THAT(context_->lastJoinJson, HasSubstr("secret-token-value"));
}

// Byte 0xff can't occur in UTF-8, so the join fails with the state unchanged and no request sent.
TEST_F(RoomTest, TextThatIsNotUtf8IsRefusedBeforeAnythingChanges) {
  RoomJoinParams p = Params();
  p.userId = std::string("u\xff");
  EXPECT_EQ(room_->joinRoom(p), -1);
  EXPECT_EQ(room_->state(), RoomState::Init);
  EXPECT_EQ(journal_.count("context.joinRoom"), 0u);
}

// --- States.

TEST_F(RoomTest, EmptyTokenUserOrRoomFailsBeforeAnythingIsRecorded) {
  struct Case {
    const char* log;
    RoomJoinParams params;
  } cases[] = {{"Invalid token", Params()}, {"Invalid userId", Params("r1", "")},
               {"Invalid roomId", Params("", "u1")}};
  // Params() always sets a token, so the empty-token case clears it here.
  cases[0].params.token.clear();
  for (const Case& c : cases) {
    test::ScopedLogCapture log;
    EXPECT_EQ(room_->joinRoom(c.params), -1);
    EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << c.log;
    EXPECT_EQ(room_->state(), RoomState::Init);
    EXPECT_EQ(room_->userAction(), RoomUserAction::None);
    EXPECT_EQ(room_->getRoomId(), "");
  }
  EXPECT_EQ(journal_.count("context.joinRoom"), 0u);
}

TEST_F(RoomTest, JoinFromInitAndFromUnJoinedGoesToJoining) {
  Join();
  EXPECT_EQ(room_->userAction(), RoomUserAction::Join);
  EXPECT_EQ(room_->getRoomId(), "r1");
  EXPECT_EQ(room_->getUserId(), "u1");
  room_->onJoinRoomSuccess("{}");
  Leave();
  ASSERT_EQ(room_->state(), RoomState::UnJoined);
  Join();
  // The second join comes from UnJoined after a leave, and it also reaches the room context.
  EXPECT_EQ(journal_.count("context.joinRoom"), 2u);
}

TEST_F(RoomTest, RefusedJoinEndsUnJoinedWithIdsClearedAndReturnsTheResult) {
  // The room context's own code comes back, and the room ends UnJoined with both ids cleared.
  context_->joinResult = -7;
  EXPECT_EQ(room_->joinRoom(Params()), -7);
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  EXPECT_EQ(room_->getRoomId(), "");
  EXPECT_EQ(room_->getUserId(), "");
}

TEST_F(RoomTest, JoinWhileJoiningOrJoinedFailsButStillAsksToJoin) {
  Join();
  // A leave the room context refuses leaves the room Joining with the leave
  // requested; a second join then takes the request back.
  context_->leaveResult = -3;
  EXPECT_EQ(room_->leaveRoom(), -3);
  EXPECT_EQ(room_->state(), RoomState::Joining);
  EXPECT_EQ(room_->userAction(), RoomUserAction::Leave);
  EXPECT_EQ(room_->joinRoom(Params()), -1);
  EXPECT_EQ(room_->userAction(), RoomUserAction::Join);
  room_->onJoinRoomSuccess("{}");
  EXPECT_EQ(room_->state(), RoomState::Joined);
  // A join while Joined fails without calling the room context, so only the first join is counted.
  EXPECT_EQ(room_->joinRoom(Params()), -1);
  EXPECT_EQ(room_->state(), RoomState::Joined);
  EXPECT_EQ(journal_.count("context.joinRoom"), 1u);
}

// After a refused leave the user action stays Leave, so the join answer makes the room leave. The
// application hears a leave and no join success.
TEST_F(RoomTest, JoinAnswerAfterALeaveRequestLeavesInsteadOfJoining) {
  Join();
  context_->leaveResult = -3;
  ASSERT_EQ(room_->leaveRoom(), -3);
  context_->leaveResult = 0;
  journal_.clear();
  room_->onJoinRoomSuccess("{}");
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  EXPECT_EQ(journal_.count("context.leaveRoom"), 1u);
  EXPECT_EQ(journal_.count("observer.onJoinRoomSuccess r1 0"), 0u);
  EXPECT_EQ(journal_.count("observer.onLeaveRoom r1 u1"), 1u);
}

TEST_F(RoomTest, JoinAnswerAfterTheTimeOutIsIgnoredAndOnlyTheErrorWasSeen) {
  TimedOut();
  journal_.clear();
  // The timed-out room ignores the late answer completely, recording nothing at all.
  room_->onJoinRoomSuccess("{}");
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  EXPECT_THAT(journal_.lines(), ElementsAre());
}

TEST_F(RoomTest, JoinAnswerOutsideJoiningOnlyWarns) {
  // Init.
  {
    test::ScopedLogCapture log;
    room_->onJoinRoomSuccess("{}");
    // The state shows as its integer value, 0 for Init.
    EXPECT_TRUE(log.Contains("Received onJoinRoomSuccess but room state is not Joining, current state: 0",
                             rtc::LS_WARNING));
    EXPECT_EQ(room_->state(), RoomState::Init);
  }
  // Joined.
  JoinAndAnswer();
  journal_.clear();
  room_->onJoinRoomSuccess("{}");
  EXPECT_EQ(room_->state(), RoomState::Joined);
  EXPECT_THAT(journal_.lines(), ElementsAre());
}

TEST_F(RoomTest, JoinAnswerThatIsNotJsonStillJoinsWithoutRemoteUsers) {
  Join();
  test::ScopedLogCapture log;
  // An answer that isn't JSON still completes the join, but with no remote users.
  room_->onJoinRoomSuccess("<html>");
  EXPECT_EQ(room_->state(), RoomState::Joined);
  EXPECT_TRUE(log.Contains("Failed to parse join room success info JSON: ", rtc::LS_ERROR));
  EXPECT_EQ(journal_.count("observer.onJoinRoomSuccess r1 0"), 1u);
  EXPECT_EQ(room_->remoteUserCount(), 0u);
}

TEST_F(RoomTest, TimeOutFiresOnTheFirstTickAfterFifteenSecondsNotBefore) {
  Join();
  // Fourteen ticks one second apart take the clock to 14 s, all still Joining.
  for (int second = 1; second <= 14; ++second) {
    clock_.advanceNs(kSecondNs);
    room_->onTimerTick();
    ASSERT_EQ(room_->state(), RoomState::Joining) << second;
  }
  // Exactly 15 s is not yet "more than 15 s".
  clock_.advanceNs(kSecondNs - 1);
  room_->onTimerTick();
  EXPECT_EQ(room_->state(), RoomState::Joining);
  EXPECT_EQ(journal_.count("observer.onError -111 Join room timeout"), 0u);
  // One more nanosecond makes it 15 s plus 1 ns, which is more than 15 s.
  clock_.advanceNs(1);
  room_->onTimerTick();
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  EXPECT_EQ(room_->userAction(), RoomUserAction::Leave);
  EXPECT_EQ(journal_.count("observer.onError -111 Join room timeout"), 1u);
  // The room client is taken out of the room too, and the application hears
  // no leave.
  EXPECT_EQ(journal_.count("context.leaveRoom"), 1u);
  EXPECT_LT(journal_.indexOf("context.leaveRoom"),
            journal_.indexOf("observer.onError -111 Join room timeout"));
  EXPECT_EQ(journal_.count("observer.onLeaveRoom r1 u1"), 0u);
  // The timeout fires once only, since a later tick finds the room UnJoined.
  clock_.advanceNs(kSecondNs);
  room_->onTimerTick();
  EXPECT_EQ(journal_.count("observer.onError -111 Join room timeout"), 1u);
}

TEST_F(RoomTest, LeaveFromEveryStateButUnJoined) {
  // Init: the cleanup and the room context's leave run.
  Leave();
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  // Leaving from Init reports onLeaveRoom with both ids empty, hence the two spaces.
  EXPECT_EQ(journal_.count("observer.onLeaveRoom  "), 1u);
  // From UnJoined a leave is refused.
  EXPECT_EQ(room_->leaveRoom(), -1);
  // Joining.
  Join();
  Leave();
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  // Joined.
  JoinAndAnswer();
  Leave();
  EXPECT_EQ(room_->state(), RoomState::UnJoined);
  // Three leaves reached the room context: from Init, Joining and Joined. The refused one from
  // UnJoined did not.
  EXPECT_EQ(journal_.count("context.leaveRoom"), 3u);
}

// A refused leave still runs the cleanup, resetting the local user and deleting remote users.
// State and ids stay, and no onLeaveRoom is sent.
TEST_F(RoomTest, RefusedLeaveKeepsStateAndIdsAfterTheCleanup) {
  JoinAndAnswer(R"({"peers":[{"userId":"u2","peerId":"p2"}]})");
  context_->leaveResult = -9;
  test::ScopedLogCapture log;
  EXPECT_EQ(room_->leaveRoom(), -9);
  EXPECT_TRUE(log.Contains("VexoRoomImp::leaveRoom failed, result: -9", rtc::LS_ERROR));
  EXPECT_EQ(room_->state(), RoomState::Joined);
  EXPECT_EQ(room_->getRoomId(), "r1");
  EXPECT_EQ(journal_.count("local.reset"), 1u);
  EXPECT_EQ(room_->remoteUserCount(), 0u);
  EXPECT_EQ(journal_.count("observer.onLeaveRoom r1 u1"), 0u);
}

TEST_F(RoomTest, LeaveOrderCleanupThenContextThenOnLeaveRoomWithIdsThenIdsCleared) {
  JoinAndAnswer(R"({"peers":[{"userId":"u2","peerId":"p2"},{"userId":"u3","peerId":"p3"}]})");
  journal_.clear();
  Leave();
  // A running mix stream is stopped first, and onLeaveRoom still carries the ids, which are
  // cleared only after it.
  EXPECT_THAT(journal_.lines(),
              ElementsAre("context.stopPublishMixStream", "local.reset", "remote.delete u2",
                          "remote.delete u3", "context.leaveRoom", "observer.onLeaveRoom r1 u1"));
  EXPECT_EQ(room_->getRoomId(), "");
  EXPECT_EQ(room_->getUserId(), "");
}

// --- The join answer.

TEST_F(RoomTest, OwnPeerGivesTheLocalPeerIdAndStreamInfosFollowAllPeers) {
  Join();
  journal_.clear();
  // The stream of u3 is listed before u3's peer: it must still find it.
  room_->onJoinRoomSuccess(R"({
    "streamInfos":[{"peerId":"p3","streamId":"s3v","kind":"video"},
                   {"peerId":"p2","streamId":"s2a","kind":"audio"},
                   {"peerId":"p2","streamId":"s2x","kind":"data"},
                   {"peerId":"p9","streamId":"s9","kind":"video"},
                   {"peerId":"p2","kind":"video"}],
    "peers":[{"userId":"u2","peerId":"p2","nickName":"Bo"},
             {"userId":"u1","peerId":"p1"},
             {"userId":"u3","peerId":"p3"},
             {"userId":"u4"}, 7]})");
  // Peers are read in order. The own entry u1 sets the local peer id. An entry with no peerId (u4)
  // and a non-object (7) are skipped. Stream infos are applied after all peers. An unknown peer
  // (p9), a "data" kind and a missing streamId are each skipped.
  EXPECT_THAT(journal_.lines(),
              ElementsAre("remote.new u2 p2", "observer.onUserJoined u2 Bo", "local.setPeerId p1",
                          "remote.new u3 p3", "observer.onUserJoined u3 ",
                          "remote.setVideoStreamId u3 s3v", "remote.setAudioStreamId u2 s2a",
                          "observer.onJoinRoomSuccess r1 0"));
  EXPECT_EQ(room_->remoteUserCount(), 2u);
}

TEST_F(RoomTest, AnswerWithoutPeersOrOfAnotherTypeJoinsWithNoUsers) {
  // The answers are not objects, or their peers or streamInfos have another type, and each still
  // joins.
  for (const char* answer : {"[]", "{\"peers\":{}}", "17", "{\"streamInfos\":3}"}) {
    SCOPED_TRACE(answer);
    JoinAndAnswer(answer);
    EXPECT_EQ(room_->remoteUserCount(), 0u);
    Leave();
  }
}

// --- The tick.

TEST_F(RoomTest, TickChecksUsersAndContextInOrder) {
  JoinAndAnswer(R"({"peers":[{"userId":"b","peerId":"pb"},{"userId":"a","peerId":"pa"}]})");
  journal_.clear();
  room_->onTimerTick();
  // The local user comes first and the room context last. Remote users tick in userId order, so
  // "a" comes before "b" even though "b" was listed first.
  EXPECT_THAT(journal_.lines(), ElementsAre("local.onTimerTick", "remote.onTimerTick a",
                                            "remote.onTimerTick b", "context.onTimerTick"));
}

TEST_F(RoomTest, StatisticsAreAskedForEveryIntervalWhileJoinedOnly) {
  // Ticks before any join never ask for statistics.
  for (int i = 0; i < 20; ++i) room_->onTimerTick();
  EXPECT_EQ(journal_.count("context.getSDKStats"), 0u);
  JoinAndAnswer();
  for (int i = 0; i < 14; ++i) room_->onTimerTick();
  EXPECT_EQ(journal_.count("context.getSDKStats"), 0u);
  // With no engine context, the fifteenth tick after the join is the first to ask, and every
  // fifteenth tick after that asks again.
  room_->onTimerTick();
  EXPECT_EQ(journal_.count("context.getSDKStats"), 1u);
  for (int i = 0; i < 15; ++i) room_->onTimerTick();
  EXPECT_EQ(journal_.count("context.getSDKStats"), 2u);
  Leave();
  // After a leave, ticks stop asking again.
  for (int i = 0; i < 30; ++i) room_->onTimerTick();
  EXPECT_EQ(journal_.count("context.getSDKStats"), 2u);
}

TEST(RoomStatsIntervalTest, TheConfiguredIntervalIsUsed) {
  test::RoomJournal journal;
  test::FakeRoomEngineContext context(&journal);
  context.config.ints["interval_getStats"] = 3;
  test::ManualClock clock;
  auto roomContext = std::make_shared<test::RecordingRoomContext>(&journal);
  VexoRoomImp room(&context, roomContext, test::RecordingUserMakers(&journal), clock.AsFunction());
  ASSERT_EQ(room.joinRoom(Params()), 0);
  room.onJoinRoomSuccess("{}");
  for (int i = 0; i < 9; ++i) room.onTimerTick();
  // With the interval set to 3, nine ticks ask three times.
  EXPECT_EQ(journal.count("context.getSDKStats"), 3u);
}

TEST_F(RoomTest, RoomErrorIsOnlyLogged) {
  test::ScopedLogCapture log;
  JoinAndAnswer();
  journal_.clear();
  // A room error neither changes the state nor reaches the observer or room context.
  room_->onRoomError(-1009);
  EXPECT_TRUE(log.Contains("VexoRoomImp::onRoomError error=-1009", rtc::LS_ERROR));
  EXPECT_THAT(journal_.lines(), ElementsAre());
  EXPECT_EQ(room_->state(), RoomState::Joined);
}

TEST_F(RoomTest, WithoutObserverNothingIsCalledAndTheRoomStillWorks) {
  room_->setObserver(nullptr);
  JoinAndAnswer(R"({"peers":[{"userId":"u2","peerId":"p2"}]})");
  Leave();
  TimedOut();
  // With a null observer, joins, leaves and a timeout all run without one observer line.
  for (const std::string& line : journal_.lines()) EXPECT_THAT(line, Not(HasSubstr("observer.")));
}

TEST_F(RoomTest, DestructionClearsTheRoomContextsObserver) {
  EXPECT_EQ(context_->observer, room_.get());
  room_.reset();
  // The destructor clears the room context's observer, so the context no longer holds a pointer to
  // the destroyed room.
  EXPECT_EQ(context_->observer, nullptr);
}

}  // namespace
}  // namespace VexoEngine
