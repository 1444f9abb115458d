/*
 * Tests drive RtpFrameReferenceFinder and its wrapper through ManageFrame, PaddingReceived and
 * ClearTo, then check each frame handed to the callback by its picture id, references and first
 * sequence number. Builder helpers turn a test::FrameSpec into generic, VP8, VP9 or H.264 frames.
 * ScopedEventRecorder captures events posted through the process-wide hook, and ScopedLogCapture
 * counts log lines. Each test makes its own callback and finder, so no finder state carries over
 * between cases.
 */
#include "modules/video_coding/rtp_frame_reference_finder.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/video_coding/rtp_frame_reference_finder_wrapper.h"
#include "modules/video_coding/test/frame_maker.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace video_coding {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One handed-off frame as the callback saw it. The references are copied into a vector because the
// frame is destroyed when OnCompleteFrame returns.
struct HandedOff {
  int64_t picture_id;
  std::vector<int64_t> references;
  uint16_t first_seq;
};

class RecordingCallback : public OnCompleteFrameCallback {
 public:
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    // The cast relies on the finder handing off only RtpFrameObject frames, which is the type
    // HandOffFrame takes.
    auto* rtp = static_cast<RtpFrameObject*>(frame.get());
    frames.push_back({frame->id.picture_id,
                      std::vector<int64_t>(frame->references,
                                           frame->references + frame->num_references),
                      rtp->first_seq_num()});
    // Only the latest frame's stamp is kept; the PTP test reads it after handing off a single
    // frame.
    last_ptp = frame->ptp_time_stamp_info;
  }
  std::vector<int64_t> picture_ids() const {
    std::vector<int64_t> ids;
    for (const auto& f : frames) ids.push_back(f.picture_id);
    return ids;
  }
  std::vector<HandedOff> frames;
  absl::optional<PtpTimeStampInfo> last_ptp;
};

// Records what the finder posts through the process-wide event hook.
class ScopedEventRecorder {
 public:
  ScopedEventRecorder() {
    // The hook is process-wide and the destructor resets it to null, so two recorders must not be
    // alive at once. An event is stored as its type, a colon and its first field, the form the
    // drop-report test compares.
    SetRtcEventHook([this](const std::string& type, int32_t, std::vector<std::string>& fields) {
      events.push_back(type + ":" + (fields.empty() ? "" : fields[0]));
    });
  }
  ~ScopedEventRecorder() { SetRtcEventHook(nullptr); }
  std::vector<std::string> events;
};

// No descriptor or codec header is set, so the finder falls back to grouping by sequence number
// under the latest key frame.
std::unique_ptr<RtpFrameObject> SeqFrame(uint16_t first, uint16_t last, bool key) {
  test::FrameSpec spec;
  spec.first_seq = first;
  spec.last_seq = last;
  spec.key = key;
  spec.codec = kVideoCodecGeneric;
  return test::MakeFrame(spec);
}

// InitRTPVideoHeaderVP8 runs first, so every field not set here keeps its initialised value.
std::unique_ptr<RtpFrameObject> Vp8Frame(uint16_t seq, bool key, int16_t picture_id, uint8_t tid,
                                         int16_t tl0, bool sync = false) {
  test::FrameSpec spec;
  spec.first_seq = spec.last_seq = seq;
  spec.key = key;
  spec.codec = kVideoCodecVP8;
  auto& vp8 = spec.video_header.video_type_header.emplace<RTPVideoHeaderVP8>();
  vp8.InitRTPVideoHeaderVP8();
  vp8.pictureId = picture_id;
  vp8.temporalIdx = tid;
  vp8.tl0PicIdx = tl0;
  vp8.layerSync = sync;
  return test::MakeFrame(spec);
}

// Only frames given a non-null `gof` carry a scalability structure; the rest rely on the last
// structure the finder received.
std::unique_ptr<RtpFrameObject> Vp9Frame(uint16_t seq, bool key, int16_t picture_id, uint8_t tid,
                                         int16_t tl0, const GofInfoVP9* gof, bool up_switch = false) {
  test::FrameSpec spec;
  spec.first_seq = spec.last_seq = seq;
  spec.key = key;
  spec.codec = kVideoCodecVP9;
  auto& vp9 = spec.video_header.video_type_header.emplace<RTPVideoHeaderVP9>();
  vp9.InitRTPVideoHeaderVP9();
  vp9.picture_id = picture_id;
  vp9.temporal_idx = tid;
  vp9.tl0_pic_idx = tl0;
  vp9.spatial_idx = 0;
  vp9.inter_pic_predicted = !key;
  vp9.temporal_up_switch = up_switch;
  if (gof != nullptr) {
    vp9.ss_data_available = true;
    vp9.gof = *gof;
  }
  return test::MakeFrame(spec);
}

// Temporal id, TL0 index and base-layer sync reach the finder through the frame-marking fields.
std::unique_ptr<RtpFrameObject> H264Frame(uint16_t first, uint16_t last, bool key, uint8_t tid,
                                          uint8_t tl0, bool base_layer_sync = false) {
  test::FrameSpec spec;
  spec.first_seq = first;
  spec.last_seq = last;
  spec.key = key;
  spec.codec = kVideoCodecH264;
  spec.video_header.frame_marking.temporal_id = tid;
  spec.video_header.frame_marking.tl0_pic_idx = tl0;
  spec.video_header.frame_marking.base_layer_sync = base_layer_sync;
  return test::MakeFrame(spec);
}

// The delta 3–4 has no key-frame group yet, so it is stashed. Key 1–2 takes its last sequence
// number, 2, as picture id. The retry after that hand-off gives the delta picture id 4 with
// reference 2.
TEST(RtpFrameReferenceFinderTest, DeltaBeforeKeyIsStashedThenHandedOffAfterTheKey) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  finder.ManageFrame(SeqFrame(3, 4, false));
  EXPECT_TRUE(callback.frames.empty());
  EXPECT_EQ(finder.stashed_frame_count(), 1u);
  finder.ManageFrame(SeqFrame(1, 2, true));
  ASSERT_EQ(callback.frames.size(), 2u);
  EXPECT_EQ(callback.frames[0].picture_id, 2);
  EXPECT_TRUE(callback.frames[0].references.empty());
  EXPECT_EQ(callback.frames[1].picture_id, 4);
  EXPECT_THAT(callback.frames[1].references, ElementsAre(2));
  EXPECT_EQ(finder.stashed_frame_count(), 0u);
}

// Key 10 and delta 13 leave a gap at 11 and 12. Padding 12 alone does not release the delta
// because 11 is still missing. Padding 11 closes the gap, and 13 is handed off referencing 10.
TEST(RtpFrameReferenceFinderTest, PaddingFillsTheGapBeforeADeltaFrame) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  finder.ManageFrame(SeqFrame(10, 10, true));
  finder.ManageFrame(SeqFrame(13, 13, false));  // 11 and 12 are padding
  EXPECT_EQ(callback.frames.size(), 1u);
  finder.PaddingReceived(12);
  EXPECT_EQ(callback.frames.size(), 1u);
  finder.PaddingReceived(11);
  ASSERT_EQ(callback.frames.size(), 2u);
  EXPECT_EQ(callback.frames[1].picture_id, 13);
  EXPECT_THAT(callback.frames[1].references, ElementsAre(10));
}

// Keys go to 100, 200, and so on. With 20 keys, frame 101 still finds the first group and is
// handed off as the 21st frame. With 21 keys the 21 handed-off frames are all keys and 101 is not
// among them, because the oldest group is gone.
TEST(RtpFrameReferenceFinderTest, TwentyFirstKeyFrameDropsTheOldestGroup) {
  for (int keys : {20, 21}) {
    SCOPED_TRACE(keys);
    RecordingCallback callback;
    RtpFrameReferenceFinder finder(&callback);
    for (int i = 0; i < keys; ++i) finder.ManageFrame(SeqFrame(100 * (i + 1), 100 * (i + 1), true));
    finder.ManageFrame(SeqFrame(101, 101, false));  // belongs to the first group
    EXPECT_EQ(callback.frames.size(), 21u);
    EXPECT_EQ(callback.frames.back().picture_id == 101, keys == 20);
  }
}

// Twelve two-packet frames run from 500 to 523 (the last one is 522–523), all older than key 1000,
// so each logs a drop. The run is reported only when 1001 finds its group. Ten drops give no event
// and no error log; twelve give one of each.
TEST(RtpFrameReferenceFinderTest, LongRunOfFramesWithoutGroupIsReportedOnce) {
  struct Case {
    int drops;
    size_t events;
    size_t error_logs;
  };
  for (const Case& c : {Case{10, 0, 0}, Case{12, 1, 1}}) {
    SCOPED_TRACE(c.drops);
    ScopedEventRecorder recorder;
    test::ScopedLogCapture log(rtc::LS_SENSITIVE);
    RecordingCallback callback;
    RtpFrameReferenceFinder finder(&callback);
    finder.ManageFrame(SeqFrame(1000, 1000, true));
    for (int i = 0; i < c.drops; ++i) finder.ManageFrame(SeqFrame(500 + 2 * i, 501 + 2 * i, false));
    EXPECT_EQ(log.Count("has no GoP, dropping frame.1000"), static_cast<size_t>(c.drops));
    finder.ManageFrame(SeqFrame(1001, 1001, false));
    EXPECT_EQ(callback.frames.size(), 2u);
    EXPECT_EQ(recorder.events.size(), c.events);
    if (c.events) {
      EXPECT_EQ(recorder.events[0], "rtcEvent:100012");
    }
    EXPECT_EQ(log.Count("Drop Pacekt:", rtc::LS_ERROR), c.error_logs);
    if (c.error_logs) {
      EXPECT_TRUE(log.Contains("Drop Pacekt:12 Frame:12 Drop Seq:500-523"));
    }
  }
}

// Frame id 100 with dependency diffs 1 to N gives references 100 − d, so five diffs give 99 down
// to 95. A sixth diff makes the finder log the warning and hand nothing off.
TEST(RtpFrameReferenceFinderTest, GenericDescriptorReferencesAndTooManyDependencies) {
  for (int dependencies : {5, 6}) {
    SCOPED_TRACE(dependencies);
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RecordingCallback callback;
    RtpFrameReferenceFinder finder(&callback);
    test::FrameSpec spec;
    spec.first_seq = spec.last_seq = 1;
    RtpGenericFrameDescriptor descriptor;
    descriptor.SetFrameId(100);
    descriptor.SetSpatialLayersBitmask(0b100);
    for (int d = 1; d <= dependencies; ++d) descriptor.AddFrameDependencyDiff(d);
    spec.descriptor = descriptor;
    finder.ManageFrame(test::MakeFrame(spec));
    if (dependencies == 6) {
      EXPECT_TRUE(callback.frames.empty());
      EXPECT_TRUE(log.Contains("Too many dependencies in generic descriptor."));
    } else {
      ASSERT_EQ(callback.frames.size(), 1u);
      EXPECT_THAT(callback.frames[0].references, ElementsAre(99, 98, 97, 96, 95));
    }
  }
}

// The sync T2 frame, picture 1, is handed off at once. Picture 3 is a non-sync T2 frame that also
// needs T1 picture 2, so it stays stashed until 2 arrives. Both are then handed off, and picture 3
// carries references 0, 2 and 1.
TEST(RtpFrameReferenceFinderTest, Vp8LayerTwoFrameWaitsForItsLayerOneReference) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  // Pattern T0 T2 T1 T2 with picture ids 0..3.
  finder.ManageFrame(Vp8Frame(1, true, 0, 0, 0));
  finder.ManageFrame(Vp8Frame(2, false, 1, 2, 0, /*sync=*/true));
  finder.ManageFrame(Vp8Frame(4, false, 3, 2, 0));  // needs picture 2 (T1)
  EXPECT_THAT(callback.picture_ids(), ElementsAre(0, 1));
  EXPECT_EQ(finder.stashed_frame_count(), 1u);
  finder.ManageFrame(Vp8Frame(3, false, 2, 1, 0, /*sync=*/true));
  ASSERT_THAT(callback.picture_ids(), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(callback.frames[3].references, ElementsAre(0, 2, 1));
}

// A structure with zero frames logs a warning. Following T0 frames then reference only the picture
// before them, so picture 2 references 1.
TEST(RtpFrameReferenceFinderTest, Vp9ZeroFrameStructureIsOneTemporalLayer) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  GofInfoVP9 empty;
  empty.num_frames_in_gof = 0;
  finder.ManageFrame(Vp9Frame(1, true, 0, 0, 0, &empty));
  finder.ManageFrame(Vp9Frame(2, false, 1, 0, 1, nullptr));
  finder.ManageFrame(Vp9Frame(3, false, 2, 0, 2, nullptr));
  EXPECT_TRUE(log.Contains("Number of frames in GOF is zero."));
  ASSERT_THAT(callback.picture_ids(), ElementsAre(0, 1, 2));
  EXPECT_THAT(callback.frames[2].references, ElementsAre(1));
}

// No key frame ever arrives, so nothing is handed off. After 102 inserts the stash holds 101
// frames.
TEST(RtpFrameReferenceFinderTest, StashHoldsAtMost101Frames) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  for (int i = 0; i < 102; ++i) finder.ManageFrame(SeqFrame(2 * i + 10, 2 * i + 11, false));
  EXPECT_EQ(finder.stashed_frame_count(), 101u);
  EXPECT_TRUE(callback.frames.empty());
}

// For tid 0 the second frame is a T0 frame of TL0 1. For other ids it is a base-layer-sync frame
// of TL0 0. Ids 5 to 7 are dropped with the warning, and ids 0 to 4 are handed off.
TEST(RtpFrameReferenceFinderTest, H264TemporalIdsBeyondFiveLayersAreDropped) {
  for (uint8_t tid = 0; tid <= 7; ++tid) {
    SCOPED_TRACE(static_cast<int>(tid));
    test::ScopedLogCapture log(rtc::LS_WARNING);
    RecordingCallback callback;
    RtpFrameReferenceFinder finder(&callback);
    finder.ManageFrame(H264Frame(1, 1, true, 0, 0));
    finder.ManageFrame(H264Frame(2, 2, false, tid, tid == 0 ? 1 : 0, /*base_layer_sync=*/tid > 0));
    const bool supported = tid < 5;
    EXPECT_EQ(callback.frames.size(), supported ? 2u : 1u);
    EXPECT_EQ(log.Contains("At most 5 temporal layers are supported."), !supported);
  }
}

// The group of pictures is T0 T2 T1 T2, with picture-id diffs 4, 1, 2, 1. Picture 6 is a T1 frame;
// it is skipped while `seq` still advances, leaving a real gap. The loop runs 40 pictures past
// 32768 so picture ids wrap. The test checks that picture 7 of the second lap, at id 32775, is
// handed off despite the first-lap 6 never arriving.
TEST(RtpFrameReferenceFinderTest, Vp9LostFrameIsForgottenBeforeItsIdComesRoundAgain) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  GofInfoVP9 gof;
  constexpr uint8_t kTids[] = {0, 2, 1, 2};
  constexpr uint8_t kDiffs[] = {4, 1, 2, 1};
  gof.num_frames_in_gof = 4;
  for (int i = 0; i < 4; ++i) {
    gof.temporal_idx[i] = kTids[i];
    gof.num_ref_pics[i] = 1;
    gof.pid_diff[i][0] = kDiffs[i];
  }
  uint16_t seq = 0;
  int tl0 = 0;
  finder.ManageFrame(Vp9Frame(seq++, true, 0, 0, 0, &gof));
  constexpr int kPictures = 32768 + 40;
  uint16_t second_lap_seq_of_7 = 0;
  for (int pid = 1; pid < kPictures; ++pid) {
    const uint8_t tid = kTids[pid % 4];
    // tl0 advances on each T0 frame and is masked to 8 bits when sent, so it wraps like the header
    // field.
    if (tid == 0) ++tl0;
    if (pid == 6) {  // a T1 frame lost: picture 7 references it
      ++seq;
      continue;
    }
    if (pid == 32768 + 7) second_lap_seq_of_7 = seq;
    finder.ManageFrame(Vp9Frame(seq++, false, static_cast<int16_t>(pid % 32768), tid,
                                static_cast<int16_t>(tl0 & 0xFF), nullptr));
  }
  bool second_lap_7 = false;
  for (const auto& frame : callback.frames)
    if (frame.first_seq == second_lap_seq_of_7) second_lap_7 = true;
  EXPECT_TRUE(second_lap_7);
}

TEST(RtpFrameReferenceFinderTest, PtpStampIsCopiedIntoTheHandedOffFrame) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  test::FrameSpec spec;
  spec.first_seq = spec.last_seq = 1;
  spec.key = true;
  PtpTimeStampInfo ptp;
  ptp.ptp_time_ms = 123456;
  // The test expects encode_delay_ms() to read back the 7 written into trailing[0].
  ptp.trailing[0] = 7;
  spec.video_header.ptp_time_stamp_info = ptp;
  finder.ManageFrame(test::MakeFrame(spec));
  ASSERT_TRUE(callback.last_ptp);
  EXPECT_EQ(callback.last_ptp->ptp_time_ms, 123456u);
  EXPECT_EQ(callback.last_ptp->encode_delay_ms(), 7);
}

// ClearTo(20) removes the stashed frame 10 and keeps 30. Key 5 is behind the cleared point, so it
// is not handed off, and 30 stays stashed.
TEST(RtpFrameReferenceFinderTest, ClearToDropsStashedFramesAndLaterOlderFrames) {
  RecordingCallback callback;
  RtpFrameReferenceFinder finder(&callback);
  finder.ManageFrame(SeqFrame(10, 10, false));
  finder.ManageFrame(SeqFrame(30, 30, false));
  finder.ClearTo(20);
  EXPECT_EQ(finder.stashed_frame_count(), 1u);
  finder.ManageFrame(SeqFrame(5, 5, true));
  EXPECT_TRUE(callback.frames.empty());
}

// Key frames every 2000 packets: the twenty groups kept span 38000 sequence
// numbers, more than half the number space. The last delta frame of each
// group arrives after the next key frame.
TEST(RtpFrameReferenceFinderWraperTest, GroupsSpanningMoreThanHalfTheSpaceAreMatched) {
  RecordingCallback callback;
  RtpFrameReferenceFinderWraper finder(&callback);
  // Forty groups starting at 60000 wrap the 16-bit space several times. Deltas fill key+1 through
  // key+1998. key+1999 is sent only after the next key, so it must still match the older group.
  constexpr int kGroups = 40;
  constexpr int kGroupSize = 2000;
  size_t deltas = 0;
  for (int g = 0; g < kGroups; ++g) {
    const uint16_t key = static_cast<uint16_t>(60000 + kGroupSize * g);
    finder.ManageFrame(SeqFrame(key, key, true));
    if (g > 0) {  // the late one of the previous group
      const uint16_t late = static_cast<uint16_t>(key - 1);
      finder.ManageFrame(SeqFrame(late, late, false));
      ++deltas;
    }
    for (int i = 1; i < kGroupSize - 1; ++i) {
      const uint16_t seq = static_cast<uint16_t>(key + i);
      finder.ManageFrame(SeqFrame(seq, seq, false));
      ++deltas;
    }
  }
  size_t matched = 0;
  for (const auto& frame : callback.frames)
    if (frame.references.size() == 1 && frame.references[0] == frame.picture_id - 1) ++matched;
  EXPECT_EQ(matched, deltas);
  EXPECT_EQ(finder.stashed_frame_count(), 0u);
}

// Like the plain finder's twelve-drop case, but the wrapper logs the "First:" form, posts no event
// and writes no "Drop Pacekt:" report.
TEST(RtpFrameReferenceFinderWraperTest, FramesWithoutGroupLogTheOldestKeyAndPostNoEvent) {
  ScopedEventRecorder recorder;
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  RecordingCallback callback;
  RtpFrameReferenceFinderWraper finder(&callback);
  finder.ManageFrame(SeqFrame(1000, 1000, true));
  for (int i = 0; i < 12; ++i) finder.ManageFrame(SeqFrame(500 + 2 * i, 501 + 2 * i, false));
  finder.ManageFrame(SeqFrame(1001, 1001, false));
  EXPECT_EQ(log.Count("has no GoP, dropping frame. First:1000"), 12u);
  EXPECT_EQ(callback.frames.size(), 2u);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_FALSE(log.Contains("Drop Pacekt:"));
}

TEST(RtpFrameReferenceFinderWraperTest, H264LayersAndPaddingBehaveAsThePlainFinder) {
  for (bool wrapper : {false, true}) {
    SCOPED_TRACE(wrapper);
    RecordingCallback callback;
    std::unique_ptr<RtpFrameReferenceFinder> finder;
    if (wrapper) {
      finder = std::make_unique<RtpFrameReferenceFinderWraper>(&callback);
    } else {
      finder = std::make_unique<RtpFrameReferenceFinder>(&callback);
    }
    finder->ManageFrame(H264Frame(1, 1, true, 0, 0));
    finder->ManageFrame(H264Frame(2, 2, false, 1, 0, /*base_layer_sync=*/true));
    // Frame 5 is T1 of TL0 1 and must wait for that TL0's T0 frame. Padding 4 fills the gap behind
    // it, and frame 3 supplies the T0. Frames 3 and 5 are then handed off, and 5 references 3 and
    // 2, the same for both finders.
    finder->ManageFrame(H264Frame(5, 5, false, 1, 1));  // needs the T0 of TL0 1
    EXPECT_EQ(callback.frames.size(), 2u);
    finder->PaddingReceived(4);
    finder->ManageFrame(H264Frame(3, 3, false, 0, 1));
    ASSERT_THAT(callback.picture_ids(), ElementsAre(1, 2, 3, 5));
    EXPECT_THAT(callback.frames[3].references, ElementsAre(3, 2));
  }
}

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
