#include "modules/video_coding/packet_buffer.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/video_coding/test/video_packet_maker.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace video_coding {
namespace {

using ::test::MakeVideoPacket;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr VideoFrameType kKey = VideoFrameType::kVideoFrameKey;
constexpr VideoFrameType kDelta = VideoFrameType::kVideoFrameDelta;

class FrameRecorder : public OnAssembledFrameCallback {
 public:
  void OnAssembledFrame(std::unique_ptr<RtpFrameObject> frame) override {
    frames.push_back(std::move(frame));
  }
  std::vector<std::pair<uint16_t, uint16_t>> Ranges() const {
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    for (const auto& frame : frames) ranges.emplace_back(frame->first_seq_num(), frame->last_seq_num());
    return ranges;
  }
  std::vector<std::unique_ptr<RtpFrameObject>> frames;
};

class ScopedTrials {
 public:
  explicit ScopedTrials(const char* trials) { ReplaceFieldTrials(trials); }
  ~ScopedTrials() { ReplaceFieldTrials(""); }
};

class VideoPacketBufferTest : public ::testing::Test {
 protected:
  explicit VideoPacketBufferTest(size_t start = 16, size_t max = 64)
      : clock_(1000), buffer_(std::make_unique<PacketBuffer>(&clock_, start, max, &recorder_)) {}

  bool Insert(ReceivedVideoPacket packet) { return buffer_->InsertPacket(&packet); }
  bool Insert(uint16_t seq, uint32_t ts, bool first, bool last,
              VideoCodecType codec = kVideoCodecVP8, VideoFrameType type = kDelta) {
    return Insert(MakeVideoPacket(seq, ts, first, last, codec, type));
  }
  ReceivedVideoPacket H264(uint16_t seq, uint32_t ts, bool first, bool last,
                           std::initializer_list<uint8_t> nalus) {
    ReceivedVideoPacket packet = MakeVideoPacket(seq, ts, first, last, kVideoCodecH264);
    ::test::AddH264Nalus(&packet, nalus);
    return packet;
  }
  ReceivedVideoPacket H265(uint16_t seq, uint32_t ts, bool first, bool last,
                           std::initializer_list<uint8_t> nalus) {
    ReceivedVideoPacket packet = MakeVideoPacket(seq, ts, first, last, kVideoCodecH265);
    ::test::AddH265Nalus(&packet, nalus);
    return packet;
  }

  ::test::SimulatedClock clock_;
  FrameRecorder recorder_;
  std::unique_ptr<PacketBuffer> buffer_;
};

TEST_F(VideoPacketBufferTest, OutOfOrderFrameComesOutOnceInOrder) {
  EXPECT_TRUE(Insert(3, 100, false, true));
  EXPECT_TRUE(Insert(1, 100, true, false));
  EXPECT_TRUE(recorder_.frames.empty());
  EXPECT_TRUE(Insert(2, 100, false, false));
  ASSERT_EQ(recorder_.frames.size(), 1u);
  const RtpFrameObject& frame = *recorder_.frames[0];
  EXPECT_EQ(frame.first_seq_num(), 1);
  EXPECT_EQ(frame.last_seq_num(), 3);
  // Each payload is ten bytes of its sequence number.
  std::vector<uint8_t> expected;
  for (uint8_t seq : {1, 2, 3}) expected.insert(expected.end(), 10, seq);
  EXPECT_THAT(std::vector<uint8_t>(frame.data(), frame.data() + frame.size()),
              ElementsAreArray(expected));
  EXPECT_EQ(frame.PacketInfos().size(), 3u);
}

TEST_F(VideoPacketBufferTest, AcrossTheSequenceNumberWrap) {
  EXPECT_TRUE(Insert(65534, 100, true, false));
  EXPECT_TRUE(Insert(0, 100, false, true));
  EXPECT_TRUE(Insert(65535, 100, false, false));
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(65534, 0)));
  EXPECT_TRUE(Insert(1, 200, true, true));
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(65534, 0), std::make_pair(1, 1)));
}

TEST_F(VideoPacketBufferTest, DuplicateIsDroppedQuietly) {
  EXPECT_TRUE(Insert(5, 100, true, false));
  EXPECT_TRUE(Insert(5, 100, true, false));
  EXPECT_TRUE(Insert(6, 100, false, true));
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0]->size(), 20u);
}

TEST_F(VideoPacketBufferTest, PayloadMovesIntoTheBuffer) {
  ReceivedVideoPacket packet = MakeVideoPacket(5, 100, true, false);
  EXPECT_TRUE(buffer_->InsertPacket(&packet));
  EXPECT_TRUE(packet.payload.empty());
  EXPECT_EQ(packet.seq_num, 5);  // the rest of the record stays
}

TEST_F(VideoPacketBufferTest, H264WithoutFirstFlagJoinsByTimestamp) {
  // The first-packet flag sits on 3, but 2 carries the same timestamp: the
  // frame is 2..4. VP8 trusts the flag and gives 3..4.
  for (VideoCodecType codec : {kVideoCodecH264, kVideoCodecVP8}) {
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, 16, 64, &recorder);
    auto insert = [&](uint16_t seq, uint32_t ts, bool first, bool last) {
      ReceivedVideoPacket packet = codec == kVideoCodecH264 ? H264(seq, ts, first, last, {1})
                                                            : MakeVideoPacket(seq, ts, first, last);
      return buffer.InsertPacket(&packet);
    };
    EXPECT_TRUE(insert(1, 100, true, true));
    EXPECT_TRUE(insert(2, 200, false, false));
    EXPECT_TRUE(insert(4, 200, false, true));
    EXPECT_TRUE(insert(3, 200, true, false));
    ASSERT_EQ(recorder.frames.size(), 2u) << codec;
    EXPECT_EQ(recorder.frames[1]->first_seq_num(), codec == kVideoCodecH264 ? 2 : 3);
    EXPECT_EQ(recorder.frames[1]->last_seq_num(), 4);
    EXPECT_EQ(recorder.frames[1]->size(), codec == kVideoCodecH264 ? 30u : 20u);
  }
}

TEST_F(VideoPacketBufferTest, H264IdrKeyDecisionWithAndWithoutTheTrial) {
  struct Case {
    const char* trials;
    std::initializer_list<uint8_t> nalus;
    VideoFrameType type;
    bool warned;
  };
  const Case cases[] = {
      {"VRTC-SpsPpsIdrIsH264Keyframe/Enabled/", {5}, kDelta, true},
      {"", {5}, kKey, true},
      {"VRTC-SpsPpsIdrIsH264Keyframe/Enabled/", {7, 8, 5}, kKey, false},
      {"", {7, 8, 5}, kKey, false},
      {"", {7, 8, 1}, kDelta, false},
  };
  for (const Case& c : cases) {
    ScopedTrials trials(c.trials);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, 16, 16, &recorder);
    ReceivedVideoPacket packet = H264(10, 100, true, true, c.nalus);
    EXPECT_TRUE(buffer.InsertPacket(&packet));
    ASSERT_EQ(recorder.frames.size(), 1u) << c.trials;
    EXPECT_EQ(recorder.frames[0]->frame_type(), c.type) << c.trials;
    EXPECT_EQ(log.Contains("Received H.264-IDR frame (SPS: false, PPS: false). Treating as "), c.warned)
        << c.trials;
    if (c.warned) {
      EXPECT_TRUE(log.Contains(c.type == kKey ? "Treating as key frame since "
                                                "VRTC-SpsPpsIdrIsH264Keyframe is disabled"
                                              : "Treating as delta frame since "
                                                "VRTC-SpsPpsIdrIsH264Keyframe is enabled."));
    }
  }
}

TEST_F(VideoPacketBufferTest, H265CraSpsPpsIsKeyWithTheSizeOfItsPacket) {
  ReceivedVideoPacket params = H265(1, 100, true, false, {32, 33, 34});
  params.video_header.width = 1280;
  params.video_header.height = 720;
  EXPECT_TRUE(Insert(params));
  EXPECT_TRUE(Insert(H265(2, 100, false, true, {21})));
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0]->frame_type(), kKey);
  EXPECT_EQ(recorder_.frames[0]->_encodedWidth, 1280u);
  EXPECT_EQ(recorder_.frames[0]->_encodedHeight, 720u);
}

TEST_F(VideoPacketBufferTest, H265CraWithoutPpsIsDeltaAndWarns) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_TRUE(Insert(H265(1, 100, true, true, {33, 21})));
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0]->frame_type(), kDelta);
  EXPECT_TRUE(log.Contains("Received H.265-IDR frame (SPS: true, PPS: false). Treating as delta frame"))
      << log.text();
}

TEST_F(VideoPacketBufferTest, TooManyNalusOrNoCodecHeaderIsNotAssembled) {
  ReceivedVideoPacket packet = H264(1, 100, true, true, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_TRUE(Insert(packet));
  ReceivedVideoPacket bare = MakeVideoPacket(3, 300, true, true, kVideoCodecH265);
  bare.video_header.video_type_header = absl::monostate();
  EXPECT_TRUE(Insert(bare));
  EXPECT_TRUE(recorder_.frames.empty());
}

TEST_F(VideoPacketBufferTest, DeltaBehindAGapIsHeldUntilTheGapFills) {
  for (VideoCodecType codec : {kVideoCodecH264, kVideoCodecH265}) {
    SCOPED_TRACE(codec);
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, 16, 64, &recorder);
    auto insert = [&](uint16_t seq, uint32_t ts, bool first, bool last) {
      ReceivedVideoPacket packet = codec == kVideoCodecH264 ? H264(seq, ts, first, last, {1})
                                                            : H265(seq, ts, first, last, {1});
      return buffer.InsertPacket(&packet);
    };
    EXPECT_TRUE(insert(1, 100, true, false));
    // 2 is missing; frame 3 is complete but must wait for frame 1.
    EXPECT_TRUE(insert(3, 200, true, true));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_TRUE(insert(2, 100, false, true));
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    for (const auto& frame : recorder.frames) ranges.emplace_back(frame->first_seq_num(), frame->last_seq_num());
    EXPECT_THAT(ranges, ElementsAre(std::make_pair(1, 2), std::make_pair(3, 3)));
  }
}

// A key frame whose leading packets (parameter sets, first slice) arrive
// after the rest must still come out whole: with NACK on, an H.264 IDR frame
// without its SPS or PPS (a key frame with the SPS/PPS/IDR switch off) waits
// while the number just before it is missing; without them an H.265 frame is
// a delta frame, held behind the hole anyway.
TEST_F(VideoPacketBufferTest, KeyFrameWaitsForItsLateHead) {
  struct NalUnits {
    VideoCodecType codec;
    std::initializer_list<uint8_t> params;  // the STAP-A / aggregation packet
    uint8_t key_slice;
  };
  const NalUnits kCodecs[] = {{kVideoCodecH264, {7, 8}, 5}, {kVideoCodecH265, {32, 33, 34}, 19}};
  struct Case {
    const char* name;
    int times_nacked;  // -1: NACK off
    // Packets 1 (parameter sets), 2 and 3 (key slices; 3 ends the access
    // unit). `slices_flagged`: 3 starts a NAL unit of its own (a second
    // slice) rather than continuing 2 (the fragmented first slice).
    bool slices_flagged;
    std::vector<uint16_t> order;
    bool give_up_1;  // after the order, the NACK module gives 1 up
    std::vector<std::pair<uint16_t, uint16_t>> frames;
    // H.265 counts a frame key only with its parameter sets: 2..3 alone is
    // a delta frame, held behind the missing 1 whatever NACK does. Empty:
    // as `frames`.
    std::vector<std::pair<uint16_t, uint16_t>> h265_frames = {};
  };
  const Case cases[] = {
      {"parameter sets late", 0, false, {2, 3, 1}, false, {{0, 0}, {1, 3}}},
      {"first slice late", 0, true, {1, 3, 2}, false, {{0, 0}, {1, 3}}},
      {"parameter sets and slice late", 0, true, {3, 2, 1}, false, {{0, 0}, {1, 3}}},
      {"in order", 0, false, {1, 2, 3}, false, {{0, 0}, {1, 3}}},
      {"NACK gave the head up", 0, false, {2, 3}, true, {{0, 0}, {2, 3}}, {{0, 0}}},
      {"head lost, NACK still asking", 0, false, {2, 3}, false, {{0, 0}}},
      {"without NACK nothing waits", -1, false, {2, 3, 1}, false, {{0, 0}, {2, 3}},
       {{0, 0}, {1, 3}}},
  };
  for (const NalUnits& codec : kCodecs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (codec.codec == kVideoCodecH264 ? " H.264" : " H.265"));
      FrameRecorder recorder;
      PacketBuffer buffer(&clock_, 16, 64, &recorder);
      auto make = [&](uint16_t seq, uint32_t ts, bool first, bool last,
                      std::initializer_list<uint8_t> nalus) {
        ReceivedVideoPacket packet = codec.codec == kVideoCodecH264 ? H264(seq, ts, first, last, nalus)
                                                                   : H265(seq, ts, first, last, nalus);
        packet.times_nacked = c.times_nacked;
        return packet;
      };
      // The previous access unit, so that 1 is a number the buffer expects.
      ReceivedVideoPacket previous = make(0, 100, true, true, {1});
      EXPECT_TRUE(buffer.InsertPacket(&previous));
      for (uint16_t seq : c.order) {
        ReceivedVideoPacket packet =
            seq == 1 ? make(1, 200, true, false, codec.params)
                     : make(seq, 200, seq == 2 || c.slices_flagged, seq == 3, {codec.key_slice});
        EXPECT_TRUE(buffer.InsertPacket(&packet));
      }
      if (c.give_up_1) buffer.PacketsGivenUp(1, 1);
      std::vector<std::pair<uint16_t, uint16_t>> ranges;
      for (const auto& frame : recorder.frames) ranges.emplace_back(frame->first_seq_num(), frame->last_seq_num());
      EXPECT_EQ(ranges, codec.codec == kVideoCodecH265 && !c.h265_frames.empty() ? c.h265_frames
                                                                                  : c.frames);
      if (ranges.size() == 2u) {
        EXPECT_EQ(recorder.frames[1]->frame_type(), kKey);
        EXPECT_EQ(recorder.frames[1]->size(), 10u * (ranges[1].second - ranges[1].first + 1));
      }
    }
  }
}

// Numbers given up let a held key frame go only when they are the ones it
// waits for; other numbers, and numbers no longer missing, change nothing.
TEST_F(VideoPacketBufferTest, GivingUpOtherNumbersKeepsTheKeyFrameWaiting) {
  auto insert = [&](uint16_t seq, uint32_t ts, bool first, bool last,
                    std::initializer_list<uint8_t> nalus) {
    ReceivedVideoPacket packet = H264(seq, ts, first, last, nalus);
    packet.times_nacked = 0;
    return buffer_->InsertPacket(&packet);
  };
  EXPECT_TRUE(insert(65530, 100, true, true, {1}));
  // 65531..65535 and 0 missing; the key frame is 1..2, across the wrap.
  EXPECT_TRUE(insert(1, 200, true, false, {5}));
  EXPECT_TRUE(insert(2, 200, false, true, {5}));
  EXPECT_EQ(recorder_.frames.size(), 1u);
  buffer_->PacketsGivenUp(65531, 65535);
  EXPECT_EQ(recorder_.frames.size(), 1u);
  buffer_->PacketsGivenUp(65535, 0);
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(65530, 65530), std::make_pair(1, 2)));
}

// What is missing before a key frame that carries its parameter sets and its
// IDR/IRAP belongs to an earlier frame: the key frame goes out at once, with
// NACK still asking for that packet.
TEST_F(VideoPacketBufferTest, WholeKeyFrameBehindALostPacketGoesOutAtOnce) {
  struct Case {
    const char* name;
    VideoCodecType codec;
    const char* trials;
    std::initializer_list<uint8_t> params;
    uint8_t key_slice;
  };
  const Case cases[] = {
      {"H.264", kVideoCodecH264, "", {7, 8}, 5},
      {"H.264, SPS/PPS/IDR switch on", kVideoCodecH264, "VRTC-SpsPpsIdrIsH264Keyframe/Enabled/",
       {7, 8}, 5},
      {"H.265", kVideoCodecH265, "", {32, 33, 34}, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTrials trials(c.trials);
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, 16, 64, &recorder);
    auto insert = [&](uint16_t seq, uint32_t ts, bool first, bool last,
                      std::initializer_list<uint8_t> nalus) {
      ReceivedVideoPacket packet = c.codec == kVideoCodecH264 ? H264(seq, ts, first, last, nalus)
                                                             : H265(seq, ts, first, last, nalus);
      packet.times_nacked = 0;
      return buffer.InsertPacket(&packet);
    };
    EXPECT_TRUE(insert(0, 100, true, true, {1}));
    // Frame 1..2 loses its tail; the key frame 3..4 is whole.
    EXPECT_TRUE(insert(1, 200, true, false, {1}));
    EXPECT_TRUE(insert(3, 300, true, false, c.params));
    EXPECT_TRUE(insert(4, 300, false, true, {c.key_slice}));
    ASSERT_EQ(recorder.Ranges(), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}, {3, 4}}));
    EXPECT_EQ(recorder.frames[1]->frame_type(), kKey);
    // The delta frame after it needs nothing from before the key frame.
    EXPECT_TRUE(insert(5, 400, true, true, {1}));
    EXPECT_EQ(recorder.frames.size(), 3u);
  }
}

// Numbers given up before any later packet made them missing (a gap NACK
// gave up as the packet showing it arrived, a packet the owner dropped in
// order) are remembered until later packets make them missing, so a key
// frame does not wait for them then.
TEST_F(VideoPacketBufferTest, NumbersGivenUpBeforeTheyAreMissingDoNotHoldAKeyFrame) {
  struct Case {
    const char* name;
    uint16_t newest;  // inserted first, a whole frame
    std::vector<std::pair<uint16_t, uint16_t>> given_up;
    uint16_t key_frame;  // an IDR-only key frame of one packet
    bool held;
  };
  const Case cases[] = {
      {"dropped in order", 0, {{1, 1}}, 2, false},
      {"a gap too long to list", 0, {{1, 1500}}, 1501, false},
      {"a span reaching back over the newest", 10, {{5, 12}}, 13, false},
      {"across the wrap", 65534, {{65535, 0}}, 1, false},
      {"another number", 0, {{5, 5}}, 2, true},
      {"before the newest, no longer missing", 10, {{9, 9}}, 12, true},
      {"many spans, the newest kept", 0, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, 16, 64, &recorder);
    auto insert = [&](uint16_t seq, uint32_t ts, std::initializer_list<uint8_t> nalus) {
      ReceivedVideoPacket packet = H264(seq, ts, true, true, nalus);
      packet.times_nacked = 0;
      return buffer.InsertPacket(&packet);
    };
    EXPECT_TRUE(insert(c.newest, 100, {7, 8, 5}));
    uint16_t key_frame = c.key_frame;
    if (c.given_up.empty()) {
      // Ten thousand separate numbers ahead: the buffer keeps a bounded
      // number of them, the newest.
      for (uint16_t seq = 2; seq <= 20000; seq += 2) buffer.PacketsGivenUp(seq, seq);
      key_frame = 20001;
    }
    for (const auto& span : c.given_up) buffer.PacketsGivenUp(span.first, span.second);
    EXPECT_TRUE(insert(key_frame, 200, {5}));
    EXPECT_EQ(recorder.frames.size(), c.held ? 1u : 2u);
  }
}

// An IDR-only key frame held while the number before it is missing is looked
// at again whenever that number stops being missing, also when no walk from
// that number reaches it: the number's own frame is held behind an older
// hole, its frame lost its head, or a given-up span covers the key frame too.
TEST_F(VideoPacketBufferTest, HeldKeyFrameIsLookedAtWhenTheNumberBeforeItStopsBeingMissing) {
  struct Step {
    enum Kind { kInsert, kInsertNoFirstFlag, kPadding, kGiveUp } kind;
    uint16_t seq;
    uint16_t last = 0;  // kGiveUp: the span's end
  };
  struct Case {
    const char* name;
    std::vector<Step> before;  // before the key frame 10..11
    std::vector<Step> after;
    std::vector<std::pair<uint16_t, uint16_t>> frames;  // besides 0..0
  };
  const Case cases[] = {
      {"its frame held behind an older hole",
       {{Step::kInsert, 8}},
       {{Step::kInsertNoFirstFlag, 9}},
       {{10, 11}}},
      {"its frame's head lost for good", {}, {{Step::kInsertNoFirstFlag, 9}}, {{10, 11}}},
      {"its frame's head lost, the tail flagged first", {}, {{Step::kInsert, 9}}, {{10, 11}}},
      {"padding", {}, {{Step::kPadding, 9}}, {{10, 11}}},
      {"a span covering the key frame", {}, {{Step::kGiveUp, 9, 500}}, {{10, 11}}},
      {"a span reaching back over it", {}, {{Step::kGiveUp, 5, 11}}, {{10, 11}}},
      {"a span of other numbers", {}, {{Step::kGiveUp, 3, 5}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, 16, 64, &recorder);
    auto run = [&](const Step& step, uint32_t ts, bool last, std::initializer_list<uint8_t> nalus) {
      switch (step.kind) {
        case Step::kInsert:
        case Step::kInsertNoFirstFlag: {
          ReceivedVideoPacket packet = H264(step.seq, ts, step.kind == Step::kInsert, last, nalus);
          packet.times_nacked = 0;
          EXPECT_TRUE(buffer.InsertPacket(&packet));
          break;
        }
        case Step::kPadding: buffer.PaddingReceived(step.seq); break;
        case Step::kGiveUp: buffer.PacketsGivenUp(step.seq, step.last); break;
      }
    };
    run({Step::kInsert, 0}, 100, true, {7, 8, 5});
    // 8..9 is a delta frame, 1..7 are missing.
    for (const Step& step : c.before) run(step, 800, false, {1});
    run({Step::kInsert, 10}, 1000, false, {5});
    run({Step::kInsert, 11}, 1000, true, {5});
    ASSERT_EQ(recorder.frames.size(), 1u) << "9 may be the key frame's head";
    for (const Step& step : c.after) run(step, 800, true, {1});
    std::vector<std::pair<uint16_t, uint16_t>> expected = {{0, 0}};
    expected.insert(expected.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(recorder.Ranges(), expected);
    if (recorder.frames.size() == 2u) {
      EXPECT_EQ(recorder.frames[1]->frame_type(), kKey);
    }
  }
}

TEST_F(VideoPacketBufferTest, PaddingReleasesAHeldFrame) {
  EXPECT_TRUE(Insert(H264(1, 100, true, true, {7, 8, 5})));
  EXPECT_TRUE(Insert(H264(3, 200, true, true, {1})));
  EXPECT_EQ(recorder_.frames.size(), 1u);  // 2 could be a lost packet
  buffer_->PaddingReceived(2);
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(1, 1), std::make_pair(3, 3)));
}

TEST_F(VideoPacketBufferTest, GrowsOnCollisionUpToTheMaximum) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FrameRecorder recorder;
  PacketBuffer buffer(&clock_, 512, 2048, &recorder);
  ReceivedVideoPacket first = MakeVideoPacket(0, 100, true, false);
  ReceivedVideoPacket second = MakeVideoPacket(512, 200, true, false);
  EXPECT_TRUE(buffer.InsertPacket(&first));
  EXPECT_TRUE(buffer.InsertPacket(&second));
  EXPECT_EQ(buffer.size(), 1024u);
  EXPECT_TRUE(log.Contains("PacketBuffer size expanded to 1024"));
}

TEST_F(VideoPacketBufferTest, FullAtTheMaximumClearsAndReturnsFalse) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  FrameRecorder recorder;
  PacketBuffer buffer(&clock_, 512, 512, &recorder);
  ReceivedVideoPacket first = MakeVideoPacket(0, 100, true, false);
  ReceivedVideoPacket second = MakeVideoPacket(512, 200, true, false);
  EXPECT_TRUE(buffer.InsertPacket(&first));
  EXPECT_FALSE(buffer.InsertPacket(&second));
  EXPECT_TRUE(second.payload.empty());
  EXPECT_TRUE(log.Contains("PacketBuffer is already at max size (512), failed to increase size."));
  EXPECT_TRUE(log.Contains("Clear PacketBuffer and request key frame."));
  EXPECT_FALSE(buffer.LastReceivedPacketMs());
  // Cleared: the old packet is gone, so its frame never completes.
  ReceivedVideoPacket end = MakeVideoPacket(1, 100, false, true);
  EXPECT_TRUE(buffer.InsertPacket(&end));
  EXPECT_TRUE(recorder.frames.empty());
}

TEST_F(VideoPacketBufferTest, SizesThatAreNotPowersOfTwoAreRefused) {
  struct Case {
    size_t start, max;
  };
  for (const Case& c : {Case{0, 2048}, Case{500, 2048}, Case{512, 3000}, Case{1024, 512}}) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    FrameRecorder recorder;
    PacketBuffer buffer(&clock_, c.start, c.max, &recorder);
    EXPECT_EQ(buffer.size(), 512u) << c.start << "/" << c.max;
    EXPECT_EQ(log.Count("are not powers of two"), 1u);
  }
}

TEST_F(VideoPacketBufferTest, ClearedNumbersAreDropped) {
  EXPECT_TRUE(Insert(10, 100, true, false));
  buffer_->ClearTo(10);
  EXPECT_TRUE(Insert(10, 100, true, false));  // the same packet again: dropped
  EXPECT_TRUE(Insert(9, 90, true, true));     // an older one: dropped
  EXPECT_TRUE(Insert(11, 100, false, true));  // 10 is gone, so no frame
  EXPECT_TRUE(recorder_.frames.empty());
  EXPECT_TRUE(Insert(12, 200, true, true));
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(12, 12)));
}

TEST_F(VideoPacketBufferTest, JumpAddsAtMostAThousandMissing) {
  // A delta frame right behind a 5000-packet jump is held by the missing
  // numbers; a key frame is not, and frees them.
  EXPECT_TRUE(Insert(H264(0, 100, true, true, {7, 8, 5})));
  EXPECT_TRUE(Insert(H264(5000, 200, true, true, {1})));
  EXPECT_EQ(recorder_.frames.size(), 1u);
  // Padding for the last 1000 numbers before 5000 is all it takes.
  for (uint16_t seq = 4000; seq < 4999; ++seq) buffer_->PaddingReceived(seq);
  EXPECT_EQ(recorder_.frames.size(), 1u);
  buffer_->PaddingReceived(4999);
  EXPECT_EQ(recorder_.frames.size(), 2u);
}

TEST_F(VideoPacketBufferTest, StatisticsGetters) {
  EXPECT_FALSE(buffer_->LastReceivedPacketMs());
  EXPECT_TRUE(Insert(1, 100, true, true, kVideoCodecVP8, kKey));
  EXPECT_EQ(buffer_->LastReceivedKeyframePacketMs(), 1000);
  clock_.AdvanceMs(40);
  EXPECT_TRUE(Insert(2, 200, true, true));
  EXPECT_EQ(buffer_->LastReceivedPacketMs(), 1040);
  EXPECT_EQ(buffer_->LastReceivedKeyframePacketMs(), 1000);
  EXPECT_TRUE(Insert(3, 200, true, true));
  EXPECT_EQ(buffer_->GetUniqueFramesSeen(), 2);
}

TEST_F(VideoPacketBufferTest, UniqueTimestampsRememberAThousand) {
  FrameRecorder recorder;
  PacketBuffer buffer(&clock_, 2048, 2048, &recorder);
  for (uint16_t i = 0; i < 1001; ++i) {
    ReceivedVideoPacket packet = MakeVideoPacket(i, i, true, true);
    buffer.InsertPacket(&packet);
  }
  EXPECT_EQ(buffer.GetUniqueFramesSeen(), 1001);
  ReceivedVideoPacket old = MakeVideoPacket(1001, 0, true, true);  // forgotten: counted again
  buffer.InsertPacket(&old);
  ReceivedVideoPacket recent = MakeVideoPacket(1002, 1000, true, true);
  buffer.InsertPacket(&recent);
  EXPECT_EQ(buffer.GetUniqueFramesSeen(), 1002);
}

TEST_F(VideoPacketBufferTest, JitterFollowsTheSmoothingFormula) {
  // Packets 33 ms of RTP time apart arriving with the given spacing.
  struct Step {
    int64_t advance_ms;
    uint32_t expected_jitter;
  };
  // D = 33 - spacing; J = (|D - last D| + 4 J) / 5.
  const Step steps[] = {{0, 0}, {33, 0}, {43, 2}, {23, (20 + 4 * 2) / 5}, {33, (10 + 4 * 5) / 5}};
  uint32_t timestamp = 90000;
  uint16_t seq = 1;
  for (const Step& step : steps) {
    clock_.AdvanceMs(step.advance_ms);
    ReceivedVideoPacket packet = MakeVideoPacket(seq++, timestamp, true, true);
    packet.times_nacked = 0;
    buffer_->InsertPacket(&packet);
    EXPECT_EQ(buffer_->PacketJitterMs(), step.expected_jitter) << step.advance_ms;
    timestamp += 33 * 90;
  }
  // Retransmitted packets (and those with NACK off) say nothing about jitter.
  clock_.AdvanceMs(500);
  ReceivedVideoPacket late = MakeVideoPacket(seq++, timestamp, true, true);
  late.times_nacked = 1;
  buffer_->InsertPacket(&late);
  EXPECT_EQ(buffer_->PacketJitterMs(), 6u);
}

TEST_F(VideoPacketBufferTest, QualityCounterCountsOrigins) {
  ReceivedVideoPacket a = MakeVideoPacket(1, 100, true, false);
  ReceivedVideoPacket b = MakeVideoPacket(3, 100, false, false);
  ReceivedVideoPacket c = MakeVideoPacket(2, 100, false, false);
  ReceivedVideoPacket d = MakeVideoPacket(4, 100, false, true);
  buffer_->InsertPacket(&a);
  buffer_->InsertPacket(&b, RtpPacketOrigin{static_cast<int>(RtpPacketOriginKind::kFec)});
  buffer_->InsertPacket(&c, RtpPacketOrigin{static_cast<int>(RtpPacketOriginKind::kRtx)});
  buffer_->InsertPacket(&d, RtpPacketOrigin{7});  // unknown origin: not counted
  RecentRtpQualityCounter::Snapshot snapshot = buffer_->GetAndResetQualityCounter();
  EXPECT_EQ(snapshot.expected_packets, 3);
  EXPECT_EQ(snapshot.lost_before_recovery, 2);
  EXPECT_EQ(snapshot.recovered_by_fec, 1);
  EXPECT_EQ(snapshot.recovered_by_rtx, 1);
  EXPECT_EQ(snapshot.lost_after_recovery, 0);
  EXPECT_DOUBLE_EQ(snapshot.fec_share(), 0.5);
  EXPECT_EQ(buffer_->GetAndResetQualityCounter().expected_packets, 0);
}

TEST_F(VideoPacketBufferTest, FrameClearedInsideIsNotAssembledFromAFreedSlot) {
  EXPECT_TRUE(Insert(1, 100, true, false));
  EXPECT_TRUE(Insert(2, 100, false, false));
  buffer_->ClearTo(1);  // frees the frame's first packet
  EXPECT_TRUE(Insert(3, 100, false, true));
  EXPECT_TRUE(recorder_.frames.empty());
  EXPECT_TRUE(Insert(4, 200, true, true));
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(4, 4)));
}

TEST_F(VideoPacketBufferTest, ClearToFreesTheUndecodedAndLogs) {
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  EXPECT_TRUE(Insert(1, 100, true, false));
  EXPECT_TRUE(Insert(5, 300, true, false));
  buffer_->ClearTo(3);
  EXPECT_TRUE(log.Contains("[VJitter] seq:1 Not Complete But Render To 4 Clear It"));
  EXPECT_TRUE(Insert(6, 300, false, true));
  EXPECT_THAT(recorder_.Ranges(), ElementsAre(std::make_pair(5, 6)));
}

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
