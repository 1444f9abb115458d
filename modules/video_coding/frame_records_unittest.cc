/*
 * Tests the receive-side records built from RTP input, one object per test. ReceivedVideoPacket
 * takes its completeness from the first-packet and marker bits, and keeps the playout delay only
 * on a frame's first packet. RtpFrameObject takes its size from the header or the generic
 * descriptor, and turns the sender's timing deltas into times. VideoLayerFrameId is ordered by
 * picture, then layer. DecodedFramesHistory marks skipped ids as undecoded and forgets what falls
 * out of its window. VCMInterFrameDelay measures arrival jitter against RTP timestamps, including
 * reordering and the 32-bit wrap.
 */
#include <stdint.h>

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/video_coding/decoded_frames_history.h"
#include "modules/video_coding/frame_object.h"
#include "modules/video_coding/inter_frame_delay.h"
#include "modules/video_coding/received_video_packet.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace video_coding {
namespace {

// Every RTP field is fixed, so each case differs only in codec, first flag and marker. The playout
// delay of 10/200 lets the test see whether the packet keeps it.
ReceivedVideoPacket PacketWith(VideoCodecType codec, bool first, bool marker) {
  ParsedRtpHeader rtp;
  rtp.sequence_number = 5;
  rtp.timestamp = 9000;
  rtp.marker_bit = marker;
  rtp.ssrc = 77;
  rtp.payload_type = 100;
  RTPVideoHeader header;
  header.codec = codec;
  header.is_first_packet_in_frame = first;
  header.playout_delay.min_ms = 10;
  header.playout_delay.max_ms = 200;
  const uint8_t payload[3] = {1, 2, 3};
  return ReceivedVideoPacket(payload, sizeof(payload), rtp, header, /*ntp_time_ms=*/1234,
                             /*receive_time_ms=*/5678);
}

// The table gives the completeness rule for every codec: first+marker is complete, first alone is
// start, marker alone is end, neither is incomplete. Only first packets of H.264 and H.265 get a
// start code inserted.
TEST(ReceivedVideoPacketTest, CompletenessStartCodeAndPlayoutDelay) {
  struct Case {
    VideoCodecType codec;
    bool first;
    bool marker;
    VideoNaluCompleteness completeness;
    bool start_code;
  };
  const Case cases[] = {
      {kVideoCodecVP8, true, true, VideoNaluCompleteness::kComplete, false},
      {kVideoCodecVP8, true, false, VideoNaluCompleteness::kStart, false},
      {kVideoCodecVP8, false, true, VideoNaluCompleteness::kEnd, false},
      {kVideoCodecVP8, false, false, VideoNaluCompleteness::kIncomplete, false},
      {kVideoCodecH264, true, false, VideoNaluCompleteness::kStart, true},
      {kVideoCodecH264, false, true, VideoNaluCompleteness::kEnd, false},
      {kVideoCodecH265, true, true, VideoNaluCompleteness::kComplete, true},
      {kVideoCodecH265, false, false, VideoNaluCompleteness::kIncomplete, false},
      {kVideoCodecVP9, true, true, VideoNaluCompleteness::kComplete, false},
  };
  for (const Case& c : cases) {
    // Tags any failure with the case that caused it, since the loop shares one set of
    // expectations.
    SCOPED_TRACE(testing::Message() << c.codec << " first " << c.first << " marker " << c.marker);
    const ReceivedVideoPacket packet = PacketWith(c.codec, c.first, c.marker);
    EXPECT_EQ(packet.completeness, c.completeness);
    EXPECT_EQ(packet.insert_start_code, c.start_code);
    // A freshly built packet reports -1 here, which reads as never NACKed.
    EXPECT_EQ(packet.times_nacked, -1);
    EXPECT_EQ(packet.seq_num, 5);
    EXPECT_EQ(packet.timestamp, 9000u);
    EXPECT_EQ(packet.ssrc, 77u);
    EXPECT_EQ(packet.payload_type, 100);
    EXPECT_EQ(packet.ntp_time_ms, 1234);
    EXPECT_EQ(packet.packet_info.receive_time_ms(), 5678);
    EXPECT_THAT(packet.payload, testing::ElementsAre(1, 2, 3));
    // Only the first packet speaks for the frame's playout delay.
    EXPECT_EQ(packet.video_header.playout_delay.min_ms, c.first ? 10 : -1);
    EXPECT_EQ(packet.video_header.playout_delay.max_ms, c.first ? 200 : -1);
  }
}

// Default construction gives an empty payload, an unset completeness and a playout delay of -1 on
// both ends, the same value a non-first packet gets.
TEST(ReceivedVideoPacketTest, DefaultRecordIsEmpty) {
  const ReceivedVideoPacket packet;
  EXPECT_EQ(packet.seq_num, 0);
  EXPECT_EQ(packet.payload_size(), 0u);
  EXPECT_EQ(packet.times_nacked, -1);
  EXPECT_EQ(packet.completeness, VideoNaluCompleteness::kUnset);
  EXPECT_FALSE(packet.insert_start_code);
  EXPECT_EQ(packet.video_header.playout_delay.min_ms, -1);
  EXPECT_EQ(packet.video_header.playout_delay.max_ms, -1);
}

// Fixed inputs: seq 10..12, receive times 100 and 130, RTP timestamp 90000, NTP 5000, and a 4-byte
// buffer. Only header, descriptor, timing, NACK count and marker vary.
std::unique_ptr<RtpFrameObject> MakeFrame(const RTPVideoHeader& header,
                                          const absl::optional<RtpGenericFrameDescriptor>& d,
                                          const VideoSendTiming& timing, int times_nacked,
                                          bool marker) {
  return std::make_unique<RtpFrameObject>(
      /*first_seq_num=*/10, /*last_seq_num=*/12, marker, times_nacked,
      /*first_packet_received_time=*/100, /*last_packet_received_time=*/130,
      /*rtp_timestamp=*/90000, /*ntp_time_ms=*/5000, timing, /*payload_type=*/96,
      header.codec, kVideoRotation_90, VideoContentType::SCREENSHARE, header, absl::nullopt, d,
      RtpPacketInfos(), EncodedImageBuffer::Create(4));
}

// Per the table, a header with a nonzero height supplies the size. A zero header height hands the
// size to the descriptor, and a descriptor height of 0 yields 0x0. Without a descriptor, the
// header's width of 640 is not kept.
TEST(RtpFrameObjectTest, SizeFromHeaderOrDescriptor) {
  struct Case {
    uint16_t header_width, header_height;
    bool has_descriptor;
    int descriptor_width, descriptor_height;
    uint32_t width, height;
  };
  const Case cases[] = {
      {640, 360, true, 320, 180, 640, 360},
      {640, 0, true, 320, 180, 320, 180},
      {640, 0, true, 320, 0, 0, 0},
      {640, 0, false, 0, 0, 0, 0},
      {0, 0, true, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    RTPVideoHeader header;
    header.width = c.header_width;
    header.height = c.header_height;
    absl::optional<RtpGenericFrameDescriptor> descriptor;
    if (c.has_descriptor) {
      descriptor.emplace();
      descriptor->SetResolution(c.descriptor_width, c.descriptor_height);
    }
    auto frame = MakeFrame(header, descriptor, VideoSendTiming(), 0, true);
    EXPECT_EQ(frame->_encodedWidth, c.width) << c.header_width << "x" << c.header_height;
    EXPECT_EQ(frame->_encodedHeight, c.height) << c.header_width << "x" << c.header_height;
  }
}

// Sender timing deltas are added to the NTP time: encode start 5000+3 = 5003, network2 5000+9 =
// 5009. Receive start and finish come from the first and last packet times.
TEST(RtpFrameObjectTest, FieldsFromArguments) {
  RTPVideoHeader header;
  header.codec = kVideoCodecVP8;
  header.frame_type = VideoFrameType::kVideoFrameKey;
  header.playout_delay = {20, 300};
  header.ptp_time_stamp_info.emplace();
  header.ptp_time_stamp_info->ptp_time_ms = 4242;
  VideoSendTiming timing;
  timing.flags = 1;
  timing.encode_start_delta_ms = 3;
  timing.network2_timestamp_delta_ms = 9;
  auto frame = MakeFrame(header, absl::nullopt, timing, /*times_nacked=*/2, /*marker=*/false);
  EXPECT_EQ(frame->first_seq_num(), 10);
  EXPECT_EQ(frame->last_seq_num(), 12);
  EXPECT_EQ(frame->Timestamp(), 90000u);
  EXPECT_EQ(frame->ntp_time_ms_, 5000);
  EXPECT_EQ(frame->_payloadType, 96u);
  EXPECT_EQ(frame->rotation_, kVideoRotation_90);
  EXPECT_EQ(frame->content_type_, VideoContentType::SCREENSHARE);
  EXPECT_EQ(frame->_frameType, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(frame->playout_delay_.min_ms, 20);
  EXPECT_EQ(frame->playout_delay_.max_ms, 300);
  // Complete even though the marker is false. The marker instead decides is_last_spatial_layer,
  // checked below.
  EXPECT_TRUE(frame->_completeFrame);
  EXPECT_EQ(frame->size(), 4u);
  EXPECT_EQ(frame->timing_.encode_start_ms, 5003);
  EXPECT_EQ(frame->timing_.network2_timestamp_ms, 5009);
  EXPECT_EQ(frame->timing_.receive_start_ms, 100);
  EXPECT_EQ(frame->timing_.receive_finish_ms, 130);
  EXPECT_EQ(frame->ReceivedTime(), 130);
  EXPECT_EQ(frame->FirstPacketReceivedTime(), 100);
  // Follows from times_nacked = 2; the next test passes 0 and gets false.
  EXPECT_TRUE(frame->delayed_by_retransmission());
  EXPECT_FALSE(frame->is_last_spatial_layer);
  EXPECT_EQ(frame->id.picture_id, -1);
  EXPECT_EQ(frame->num_references, 0u);
  ASSERT_TRUE(frame->GetRtpVideoHeader().ptp_time_stamp_info);
  EXPECT_EQ(frame->GetRtpVideoHeader().ptp_time_stamp_info->ptp_time_ms, 4242u);
}

// With the kInvalid flag, the delta of 3 is not applied, so encode_start stays 0. The receive
// times are still filled in.
TEST(RtpFrameObjectTest, InvalidTimingKeepsSenderStampsButGetsReceiveTimes) {
  VideoSendTiming timing;
  timing.flags = VideoTimingFlags::kInvalid;
  timing.encode_start_delta_ms = 3;
  auto frame = MakeFrame(RTPVideoHeader(), absl::nullopt, timing, 0, true);
  EXPECT_EQ(frame->timing_.flags, VideoTimingFlags::kInvalid);
  EXPECT_EQ(frame->timing_.encode_start_ms, 0);
  EXPECT_EQ(frame->timing_.receive_start_ms, 100);
  EXPECT_EQ(frame->timing_.receive_finish_ms, 130);
  EXPECT_FALSE(frame->delayed_by_retransmission());
  EXPECT_TRUE(frame->is_last_spatial_layer);
}

// The picture id dominates, so (1,5) sorts before (2,0); the layer only breaks ties within a
// picture.
TEST(VideoLayerFrameIdTest, OrderedByPictureThenLayer) {
  EXPECT_LT(VideoLayerFrameId(1, 5), VideoLayerFrameId(2, 0));
  EXPECT_LT(VideoLayerFrameId(2, 0), VideoLayerFrameId(2, 1));
  EXPECT_NE(VideoLayerFrameId(2, 0), VideoLayerFrameId(2, 1));
  EXPECT_EQ(VideoLayerFrameId(2, 1), VideoLayerFrameId(2, 1));
}

// The jump from 10 to 13 marks 11 and 12 undecoded, and 14 lies beyond the newest entry. The last
// id and timestamp follow the most recent insert.
TEST(DecodedFramesHistoryTest, SkippedIdsAreUndecoded) {
  DecodedFramesHistory history;
  history.InsertDecoded(VideoLayerFrameId(10, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(13, 0), 2);
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(10, 0)));
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(11, 0)));
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(12, 0)));
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(13, 0)));
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(14, 0)));
  EXPECT_EQ(history.GetLastDecodedFrameId(), VideoLayerFrameId(13, 0));
  EXPECT_EQ(history.GetLastDecodedFrameTimestamp(), 2u);
}

// With 16 slots, 14 and 15 sit at indices 14 and 15, while 16 and 17 take 0 and 1. Clearing the
// skipped ids must therefore wrap across the end of the ring.
TEST(DecodedFramesHistoryTest, SkippedIdsAcrossTheEndOfTheWindow) {
  DecodedFramesHistory history(/*window_size=*/16);
  history.InsertDecoded(VideoLayerFrameId(14, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(15, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(18, 0), 1);  // index 2: wraps past the end
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(15, 0)));
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(16, 0)));
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(17, 0)));
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(18, 0)));
}

// A jump of one full window, 8192 ids here, reuses every slot, so older entries must not survive
// as false positives.
TEST(DecodedFramesHistoryTest, JumpOfAWindowClearsTheLayer) {
  DecodedFramesHistory history;
  history.InsertDecoded(VideoLayerFrameId(100, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(101, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(101 + 8192, 0), 1);
  // 100 shares its bit with 8292; the jump cleared it.
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(100 + 8192, 0)));
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(101 + 8192, 0)));
}

// 11808 is 8192 behind 20000, outside the window. The query answers false and logs a warning
// rather than reading a stale slot.
TEST(DecodedFramesHistoryTest, OutOfWindowIsLoggedAndUndecoded) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  DecodedFramesHistory history;
  history.InsertDecoded(VideoLayerFrameId(20000, 0), 1);
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(20000 - 8192, 0)));
  EXPECT_TRUE(log.Contains("Referencing a frame out of the history window."));
}

// Only layer 2 has entries, and asking about layers 1 or 3 logs nothing. Clear drops every layer
// along with the last decoded id.
TEST(DecodedFramesHistoryTest, UnknownLayerIsSilentlyUndecoded) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  DecodedFramesHistory history;
  history.InsertDecoded(VideoLayerFrameId(5, 2), 1);
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(5, 1)));
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(5, 3)));
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(5, 2)));
  EXPECT_TRUE(log.texts().empty());
  history.Clear();
  EXPECT_FALSE(history.WasDecoded(VideoLayerFrameId(5, 2)));
  EXPECT_FALSE(history.GetLastDecodedFrameId());
}

// Reinserting the newest id is not a jump, so nothing between is cleared and 7 stays decoded.
TEST(DecodedFramesHistoryTest, SameIdAgainKeepsTheWindow) {
  DecodedFramesHistory history;
  history.InsertDecoded(VideoLayerFrameId(7, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(8, 0), 1);
  history.InsertDecoded(VideoLayerFrameId(8, 0), 1);
  EXPECT_TRUE(history.WasDecoded(VideoLayerFrameId(7, 0)));
}

// delay = arrival gap - timestamp gap / 90. Step two: 40 - 3000/90 = 40 - 33 = 7. Reordered frames
// return false with 0 and do not become the reference. Step four thus measures 30 - 33 = -3
// against 5040, and the last step gives 40 - 2700/90 = 10.
TEST(InterFrameDelayTest, DelaysFromTimestampsAndArrival) {
  struct Step {
    uint32_t timestamp;
    int64_t now_ms;
    bool ok;
    int64_t delay_ms;
  };
  const Step steps[] = {
      {1000, 5000, true, 0},            // first frame
      {4000, 5040, true, 7},            // 3000 ticks = 33 ms, arrived 40 ms later
      {1000, 5050, false, 0},           // older, no wrap: reordered
      {7000, 5070, true, -3},           // measured against the frame at 5040
      {0xFFFFFF00u, 5080, false, 0},    // a backward wrap is reordering too
      {7000 + 2700, 5110, true, 10},
  };
  VCMInterFrameDelay delay(0);
  for (const Step& step : steps) {
    // The sentinel 123 shows that every call writes the output, even when it returns false.
    int64_t delay_ms = 123;
    EXPECT_EQ(delay.CalculateDelay(step.timestamp, &delay_ms, step.now_ms), step.ok)
        << step.timestamp;
    EXPECT_EQ(delay_ms, step.delay_ms) << step.timestamp;
  }
}

// From 0xFFFFFFFF-899 to 899 is 1800 ticks forward across the wrap, which is 20 ms. 25 ms of
// arrival minus 20 gives 5.
TEST(InterFrameDelayTest, ForwardWrap) {
  VCMInterFrameDelay delay(0);
  int64_t delay_ms = 0;
  ASSERT_TRUE(delay.CalculateDelay(0xFFFFFFFFu - 899, &delay_ms, 1000));
  EXPECT_TRUE(delay.CalculateDelay(899, &delay_ms, 1025));  // 1800 ticks = 20 ms
  EXPECT_EQ(delay_ms, 5);
}

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
