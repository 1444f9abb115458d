// The fuzzing step over the seeds and over the inputs that once were or
// could be trouble: texts that are not JSON, nested too deeply, too large,
// or not UTF-8.
#include <string>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/VexoEngine/test/room_fuzz_target.h"

namespace VexoEngine {
namespace {

std::string Input(int32_t status, int32_t type, const std::string& text) {
  std::string input(8, '\0');
  memcpy(&input[0], &status, 4);
  memcpy(&input[4], &type, 4);
  return input + text;
}

void RunStep(const std::string& input) {
  test::RunRoomFuzzStep(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(RoomFuzzRegressionTest, HostileTextsAreRefusedOrIgnored) {
  test::ScopedLogCapture quiet(rtc::LS_NONE);
  const std::string deep(100000, '[');
  std::string many = "{\"peers\":[";
  for (int i = 0; i < 300000; ++i) many += "0,";
  many += "0]}";
  const std::string inputs[] = {
      "",
      "\x01",
      Input(1, 34, deep),
      Input(1, 2, deep),
      Input(1, 25, deep),
      Input(1, 34, many),
      Input(1, 34, R"({"peers":[{"userId":"\ud800","peerId":"x"}]})"),
      Input(1, 34, "{\"peers\":[{\"userId\":\"\xff\xfe\",\"peerId\":\"\xc3\"}]}"),
      Input(1, 2, "{\"userId\":\"\xff\",\"nickName\":\"\x80\"}"),
      Input(1, 3, "[]"),
      Input(1, 26, "{\"fromPeer\":[],\"appData\":{\"data\":[1]}}"),
      Input(-2147483647 - 1, 2147483647, "\xff"),
      Input(1, 34, R"({"peers":[{"userId":"me","peerId":"p"}],"streamInfos":[{"peerId":"p","streamId":"s","kind":"video"}]})"),
  };
  for (const std::string& input : inputs) RunStep(input);
}

TEST(RoomFuzzRegressionTest, AStreamOfARemoteUserIsFoundAmongManyPeers) {
  test::RoomJournal journal;
  test::ManualClock clock;
  auto roomContext = std::make_shared<test::RecordingRoomContext>(&journal);
  VexoRoomImp room(nullptr, roomContext, test::RecordingUserMakers(&journal), clock.AsFunction());
  RoomJoinParams params;
  params.roomId = "r";
  params.userId = "me";
  params.token = "t";
  ASSERT_EQ(room.joinRoom(params), 0);
  // Two users with one peer id: the first in user-id order gets the stream.
  room.onJoinRoomSuccess(R"({"peers":[{"userId":"b","peerId":"p"},{"userId":"a","peerId":"p"}],
                             "streamInfos":[{"peerId":"p","streamId":"s","kind":"audio"}]})");
  EXPECT_EQ(journal.count("remote.setAudioStreamId a s"), 1u);
  EXPECT_EQ(journal.count("remote.setAudioStreamId b s"), 0u);
}

}  // namespace
}  // namespace VexoEngine
