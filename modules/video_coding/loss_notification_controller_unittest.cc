/*
 * Tests the loss notification controller against one recorder that implements both sender
 * interfaces, so each test can check the notifications and key-frame requests it caused.
 * FirstPacket feeds a frame's first packet and Assembled reports the frame as complete. A frame
 * only becomes a decodable base once Assembled runs for it, and most tests do that right after its
 * first packet.
 */
#include "modules/video_coding/loss_notification_controller.h"

#include <stdint.h>

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct LossNotification {
  uint16_t last_decoded;
  uint16_t last_received;
  bool decodable;
  bool buffering_allowed;
  // Equality covers all four fields; the printed form shows three of them.
  bool operator==(const LossNotification& o) const {
    return last_decoded == o.last_decoded && last_received == o.last_received &&
           decodable == o.decodable && buffering_allowed == o.buffering_allowed;
  }
};

std::ostream& operator<<(std::ostream& os, const LossNotification& n) {
  return os << "{" << n.last_decoded << ", " << n.last_received << ", " << n.decodable << "}";
}

class RecordingSenders : public KeyFrameRequestSender, public LossNotificationSender {
 public:
  void RequestKeyFrame() override { ++keyframe_requests; }
  void SendLossNotification(uint16_t last_decoded, uint16_t last_received, bool decodable,
                            bool buffering_allowed) override {
    notifications.push_back({last_decoded, last_received, decodable, buffering_allowed});
  }
  int keyframe_requests = 0;
  std::vector<LossNotification> notifications;
};

class LossNotificationControllerTest : public ::testing::Test {
 protected:
  // The same recorder serves as both senders.
  LossNotificationControllerTest() : controller_(&senders_, &senders_) {}

  // The first packet of frame `frame_id`, depending on frame_id - diff.
  void FirstPacket(uint16_t seq, uint16_t frame_id, std::vector<uint16_t> diffs) {
    // The diffs are kept in a member because FrameDetails holds only a span over them, and the
    // span must stay valid for the call.
    diffs_ = std::move(diffs);
    LossNotificationController::FrameDetails details;
    details.frame_id = frame_id;
    details.frame_dependency_diffs = diffs_;
    controller_.OnReceivedPacket(seq, &details);
  }
  void Assembled(uint16_t first_seq, uint16_t frame_id, std::vector<uint16_t> diffs,
                 bool discardable = false) {
    // Here the span points at the parameter vector, which lives through the call.
    controller_.OnAssembledFrame(first_seq, frame_id, discardable, diffs);
  }

  RecordingSenders senders_;
  LossNotificationController controller_;
  std::vector<uint16_t> diffs_;
};

TEST_F(LossNotificationControllerTest, GapInsideAFrameNotifiesOnce) {
  FirstPacket(10, 1, {});
  Assembled(10, 1, {});
  FirstPacket(11, 2, {1});
  controller_.OnReceivedPacket(13, nullptr);  // 12 lost, 13 continues frame 2
  // Packet 13 after 11 leaves a gap inside frame 2, so one notification names frame 1's first
  // packet 10, the last received 13, and reports the frame as undecodable.
  EXPECT_THAT(senders_.notifications, ElementsAre(LossNotification{10, 13, false, true}));
  EXPECT_EQ(senders_.keyframe_requests, 0);
}

TEST_F(LossNotificationControllerTest, GapWithNothingDecodableRequestsAKeyFrame) {
  FirstPacket(10, 1, {});
  FirstPacket(11, 2, {1});  // frame 1 was never assembled: 2 cannot be decoded
  EXPECT_EQ(senders_.keyframe_requests, 1);
  // Another gap, with still nothing decodable, asks for a key frame again.
  controller_.OnReceivedPacket(13, nullptr);
  EXPECT_EQ(senders_.keyframe_requests, 2);
  EXPECT_THAT(senders_.notifications, IsEmpty());
}

TEST_F(LossNotificationControllerTest, KeyFrameAfterAGapIsSilentAndClears) {
  FirstPacket(10, 1, {});
  Assembled(10, 1, {});
  FirstPacket(20, 2, {});  // a gap, but a key frame needs nothing before it
  EXPECT_THAT(senders_.notifications, IsEmpty());
  EXPECT_EQ(senders_.keyframe_requests, 0);
  // The key frame cleared the decodable set, frame 1 included.
  EXPECT_EQ(controller_.decodable_frame_count(), 0u);
}

TEST_F(LossNotificationControllerTest, UndecodableDependencyWithoutAGap) {
  FirstPacket(10, 1, {});
  Assembled(10, 1, {});
  FirstPacket(11, 2, {1});
  FirstPacket(12, 3, {1});  // frame 2 never assembled
  // There is no sequence gap here; the missing dependency alone triggers the notification.
  EXPECT_THAT(senders_.notifications, ElementsAre(LossNotification{10, 12, false, true}));
}

TEST_F(LossNotificationControllerTest, GapBeforeADecodableDeltaSaysDecodable) {
  FirstPacket(10, 1, {});
  Assembled(10, 1, {});
  FirstPacket(12, 2, {1});  // 11 lost but frame 2 only needs frame 1
  EXPECT_THAT(senders_.notifications, ElementsAre(LossNotification{10, 12, true, true}));
}

TEST_F(LossNotificationControllerTest, RepeatedFrameIdLogsAndChangesNothing) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  FirstPacket(10, 5, {});
  Assembled(10, 5, {});
  // Id 5 again, with a different dependency, is rejected before its diffs are checked.
  FirstPacket(11, 5, {7});
  EXPECT_TRUE(log.Contains("Repeated or reordered frame ID (5)."));
  EXPECT_THAT(senders_.notifications, IsEmpty());
  controller_.OnReceivedPacket(12, nullptr);  // frame 5 still decodable
  EXPECT_THAT(senders_.notifications, IsEmpty());
}

TEST_F(LossNotificationControllerTest, ReorderedPacketsAreIgnored) {
  FirstPacket(10, 1, {});
  Assembled(10, 1, {});
  controller_.OnReceivedPacket(11, nullptr);
  // Packet 9 is older and the second 11 is not newer, so both are dropped before any gap test; 12
  // follows 11 with no gap.
  controller_.OnReceivedPacket(9, nullptr);
  controller_.OnReceivedPacket(11, nullptr);
  controller_.OnReceivedPacket(12, nullptr);
  EXPECT_THAT(senders_.notifications, IsEmpty());
}

TEST_F(LossNotificationControllerTest, DiscardableFramesAreNotDecodableBases) {
  FirstPacket(10, 1, {});
  Assembled(10, 1, {});
  FirstPacket(11, 2, {1});
  // Assembled but discardable, so frame 2 never enters the decodable set.
  Assembled(11, 2, {1}, /*discardable=*/true);
  FirstPacket(12, 3, {2});  // on frame 1: fine
  EXPECT_THAT(senders_.notifications, IsEmpty());
  FirstPacket(13, 4, {2});  // on the discardable frame 2
  EXPECT_THAT(senders_.notifications, ElementsAre(LossNotification{10, 13, false, true}));
}

TEST_F(LossNotificationControllerTest, FrameIdsAcrossTheWrap) {
  FirstPacket(10, 65535, {});
  Assembled(10, 65535, {});
  FirstPacket(11, 0, {1});
  Assembled(11, 0, {1});
  // Frame 0 unwraps to 65536 and frame 1 to 65537, so diffs 1 and 2 both reach 65535.
  FirstPacket(12, 1, {2});  // frame 65535 across the wrap
  EXPECT_THAT(senders_.notifications, IsEmpty());
}

TEST_F(LossNotificationControllerTest, FrameIdsUnwrapBelowZero) {
  FirstPacket(10, 0, {});
  Assembled(10, 0, {});
  // Unwrapped after 0, so 65535 is a step back to -1; frame 1 then unwraps to 1, and 1 - 2 finds
  // it.
  Assembled(9, 65535, {});  // the frame before id 0: unwrapped to -1
  FirstPacket(11, 1, {2});  // depends on it
  EXPECT_THAT(senders_.notifications, IsEmpty());
}

TEST_F(LossNotificationControllerTest, OldInformationKeepsTheNewest3000) {
  FirstPacket(0, 0, {});
  Assembled(0, 0, {});
  // Frames 1 to 6000 each depend on the one before, so all of them join: with frame 0, that makes
  // 6001 ids.
  for (uint16_t id = 1; id <= 6000; ++id) Assembled(id, id, {1});
  EXPECT_EQ(controller_.decodable_frame_count(), 6001u);
  controller_.OnReceivedPacket(1, nullptr);  // trims before looking
  EXPECT_EQ(controller_.decodable_frame_count(), 3000u);
  // Frame 3000 was dropped, 3001 kept.
  FirstPacket(2, 6001, {3001});
  // Frame 6001 needs 6001 - 3001 = 3000, which was trimmed, so it is undecodable and notifies.
  EXPECT_EQ(senders_.notifications.size(), 1u);
  FirstPacket(3, 6002, {3001});
  // Frame 6002 needs 3001, which was kept, so no new notification follows.
  EXPECT_EQ(senders_.notifications.size(), 1u);
}

}  // namespace
}  // namespace vrtc
