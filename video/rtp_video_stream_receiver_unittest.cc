#include "video/rtp_video_stream_receiver.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "common_video/h264/h264_common.h"
#include "common_video/test/rbsp_writer.h"
#include "gtest/gtest.h"
#include "media/base/first_frame_callback.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "video/test/rtp_video_stream_receiver_test_helpers.h"

namespace vrtc {
namespace {

using ::test::ReceiverHarness;

class ScopedFieldTrials {
 public:
  explicit ScopedFieldTrials(const std::string& trials) : trials_(trials) {
    ReplaceFieldTrials(trials_.c_str());
  }
  ~ScopedFieldTrials() { ReplaceFieldTrials(""); }

 private:
  const std::string trials_;  // the store keeps the pointer
};

TEST(RtpVideoStreamReceiverTest, PacketBufferMaxSizeFromTrialText) {
  struct Case {
    const char* text;
    size_t size;
    bool warned;
  };
  const Case cases[] = {{"", 2048, false},        {"Enabled", 2048, true}, {"Disabled", 2048, true},
                        {"4096", 4096, false},    {"1", 1, false},         {"1000", 2048, true},
                        {"0", 2048, true},        {"-4", 2048, true}};
  for (const Case& c : cases) {
    ::test::ScopedLogCapture log;
    EXPECT_EQ(RtpVideoStreamReceiver::PacketBufferMaxSizeFromTrial(c.text), c.size) << c.text;
    EXPECT_EQ(log.Contains(std::string("Invalid packet buffer max size: ") + c.text,
                           rtc::LS_WARNING),
              c.warned)
        << c.text;
  }
}

// The field-trial store answers "Enabled", "Disabled" or nothing.
TEST(RtpVideoStreamReceiverTest, PacketBufferMaxSizeTrialThroughTheStore) {
  for (const char* trials : {"", "VRTC-PacketBufferMaxSize/Enabled/"}) {
    ScopedFieldTrials scoped(trials);
    ::test::ScopedLogCapture log;
    ReceiverHarness harness(ReceiverHarness::Options{});
    EXPECT_EQ(log.Contains("Invalid packet buffer max size: Enabled"), *trials != 0) << trials;
  }
}

TEST(RtpVideoStreamReceiverTest, AssemblesVp8FramesAndIgnoresPacketsWhileNotReceiving) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 3000, /*key=*/true));
  EXPECT_TRUE(harness.frames.picture_ids.empty());

  harness.receiver->StartReceive();
  harness.receiver->OnRtpPacket(harness.Vp8Packet(2, 3000, /*key=*/true));
  harness.receiver->OnRtpPacket(harness.Vp8Packet(3, 6000, /*key=*/false));
  ASSERT_EQ(harness.frames.key, (std::vector<bool>{true, false}));
  EXPECT_EQ(harness.frames.timestamps, (std::vector<uint32_t>{3000, 6000}));
  // The assembled frame holds the VP8 bitstream without the descriptor.
  const std::vector<uint8_t> key_payload = ReceiverHarness::Vp8Payload(true);
  EXPECT_EQ(harness.frames.payloads[0],
            std::vector<uint8_t>(key_payload.begin() + 1, key_payload.end()));
  EXPECT_EQ(harness.rtcp.PliCount(), 0u);

  harness.receiver->StopReceive();
  harness.receiver->OnRtpPacket(harness.Vp8Packet(4, 9000, /*key=*/false));
  EXPECT_EQ(harness.frames.picture_ids.size(), 2u);
}

TEST(RtpVideoStreamReceiverTest, FirstCsrcGoesToObserverAndModule) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  RtpPacketReceived packet = harness.Vp8Packet(1, 3000, true);
  RtpPacketReceived with_csrc(&harness.extensions);
  with_csrc.CopyHeaderFrom(packet);
  const uint32_t csrcs[] = {4711, 4712};
  with_csrc.SetCsrcs(csrcs);
  const std::vector<uint8_t> payload = ReceiverHarness::Vp8Payload(true);
  std::copy(payload.begin(), payload.end(), with_csrc.AllocatePayload(payload.size()));
  harness.receiver->OnRtpPacket(with_csrc);
  EXPECT_EQ(harness.csrcs.peers, std::vector<uint32_t>{4711});
  uint32_t ssrc = 0, size = 0, peer = 0;
  harness.receiver->GetJitterBufferSize(&ssrc, &size, &peer);
  EXPECT_EQ(ssrc, ::test::kRemoteSsrc);
  EXPECT_EQ(peer, 4711u);
}

// A lost media packet is NACKed; a RED packet carrying ULPFEC in its place
// counts as padding and is never asked for again.
TEST(RtpVideoStreamReceiverTest, RedWithUlpfecCountsAsPaddingForNack) {
  for (bool send_fec : {false, true}) {
    ReceiverHarness::Options options;
    options.nack_history_ms = 1000;
    ReceiverHarness harness(options);
    harness.receiver->StartReceive();
    harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 3000, true));
    if (send_fec) {
      // RED header: F=0, block payload type = ULPFEC; then a short FEC body.
      std::vector<uint8_t> red = {::test::kUlpfecPayloadType, 0x80, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
      harness.receiver->OnRtpPacket(
          harness.Packet(::test::kRedPayloadType, 2, 3000, false, red));
    }
    harness.receiver->OnRtpPacket(harness.Vp8Packet(3, 6000, false));
    // A first NACK goes out with a later packet once the gap is older than
    // a third of the (default) round trip.
    harness.clock.AdvanceMs(100);
    harness.receiver->OnRtpPacket(harness.Vp8Packet(4, 9000, false));
    if (send_fec) {
      EXPECT_TRUE(harness.nacks.batches.empty());
    } else {
      ASSERT_FALSE(harness.nacks.batches.empty());
      EXPECT_EQ(harness.nacks.batches[0], std::vector<uint16_t>{2});
    }
  }
}

TEST(RtpVideoStreamReceiverTest, RecoveredRedPacketIsDropped) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  std::vector<uint8_t> red_payload = {::test::kVp8PayloadType};
  const std::vector<uint8_t> vp8 = ReceiverHarness::Vp8Payload(true);
  red_payload.insert(red_payload.end(), vp8.begin(), vp8.end());
  RtpPacketReceived red = harness.Packet(::test::kRedPayloadType, 1, 3000, true, red_payload);
  ::test::ScopedLogCapture log;
  harness.receiver->OnRecoveredPacket(red.data(), red.size());
  EXPECT_TRUE(harness.frames.picture_ids.empty());
  EXPECT_TRUE(log.Contains("RED", rtc::LS_WARNING));

  // The same media packet recovered without RED goes through.
  RtpPacketReceived media = harness.Vp8Packet(1, 3000, true);
  harness.receiver->OnRecoveredPacket(media.data(), media.size());
  EXPECT_EQ(harness.frames.picture_ids.size(), 1u);
}

TEST(RtpVideoStreamReceiverTest, BothDescriptorVersionsDropThePacketBeforeNackAndBuffer) {
  ReceiverHarness::Options options;
  options.nack_history_ms = 1000;
  ReceiverHarness harness(options);
  harness.receiver->StartReceive();
  harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 3000, true));

  RtpGenericFrameDescriptor descriptor;
  descriptor.SetFirstPacketInSubFrame(true);
  descriptor.SetLastPacketInSubFrame(true);
  descriptor.SetFrameId(2);
  descriptor.AddFrameDependencyDiff(1);
  RtpPacketReceived packet(&harness.extensions);
  packet.SetPayloadType(::test::kVp8PayloadType);
  packet.SetSequenceNumber(3);
  packet.SetTimestamp(6000);
  packet.SetSsrc(::test::kRemoteSsrc);
  packet.SetMarker(true);
  ASSERT_TRUE(packet.SetExtension<RtpGenericFrameDescriptorExtension00>(descriptor));
  ASSERT_TRUE(packet.SetExtension<RtpGenericFrameDescriptorExtension01>(descriptor));
  const std::vector<uint8_t> payload = ReceiverHarness::Vp8Payload(false);
  std::copy(payload.begin(), payload.end(), packet.AllocatePayload(payload.size()));

  ::test::ScopedLogCapture log;
  harness.receiver->OnRtpPacket(packet);
  EXPECT_TRUE(log.Contains("RTP packet had two different GFD versions.", rtc::LS_WARNING));
  EXPECT_TRUE(harness.nacks.batches.empty());  // NACK never saw seq 3
  EXPECT_EQ(harness.frames.picture_ids.size(), 1u);
}

TEST(RtpVideoStreamReceiverTest, FailedParseIsLoggedAndDropped) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  ::test::ScopedLogCapture log;
  // A VP8 descriptor with nothing after it.
  harness.receiver->OnRtpPacket(harness.Packet(::test::kVp8PayloadType, 1, 3000, true, {0x10}));
  EXPECT_TRUE(log.Contains("Failed parsing payload.", rtc::LS_WARNING));
  // An unknown payload type is dropped silently.
  harness.receiver->OnRtpPacket(harness.Packet(55, 2, 3000, true, {0x10, 0x00}));
  EXPECT_EQ(log.Count("Failed parsing payload."), 1u);
  EXPECT_TRUE(harness.frames.picture_ids.empty());
}

// A peer can send a malformed H.264 or H.265 packet at packet rate: the
// depacketizer's line, and the receiver's own line for a refused packet,
// are logged for packets 1, 101 and 201 of 250 (one rtc::OneInNCounter of
// 100 per line and receive stream). The packets fare as before: refused, or
// (an FU start whose slice header cannot be read) taken without a frame.
TEST(RtpVideoStreamReceiverTest, MalformedH264AndH265PacketLinesAreRateLimited) {
  struct Case {
    const char* name;
    uint8_t payload_type;
    std::vector<uint8_t> payload;
    const char* text;
    rtc::LoggingSeverity severity;
    bool refused;
  };
  const uint8_t kH264 = ::test::kH264PayloadType;
  const uint8_t kH265 = ::test::kH265PayloadType;
  const Case kCases[] = {
      {"H.264 STAP-A header only", kH264, {0x78, 0x00, 0x01}, "StapA header truncated.",
       rtc::LS_ERROR, true},
      {"H.264 STAP-A length overrun", kH264, {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x05, 0x68},
       "StapA packet with incorrect NALU packet lengths.", rtc::LS_ERROR, true},
      {"H.264 STAP-A empty unit", kH264, {0x78, 0x00, 0x00, 0x00, 0x01, 0x67},
       "STAP-A packet too short", rtc::LS_ERROR, true},
      {"H.264 FU-A without FU header", kH264, {0x7C}, "FU-A NAL units truncated.", rtc::LS_ERROR,
       true},
      {"H.264 FU-A start of an IDR without slice header", kH264, {0x7C, 0x85},
       "Failed to parse PPS from first fragment of FU-A NAL unit with original type: 5",
       rtc::LS_WARNING, false},
      {"H.265 AP header only", kH265, {0x60, 0x01, 0x00}, "AP header truncated.", rtc::LS_ERROR,
       true},
      {"H.265 AP length overrun", kH265, {0x60, 0x01, 0x00, 0x02, 0x02, 0x01, 0x00, 0x09, 0x02, 0x01},
       "AP packet with incorrect NALU packet lengths.", rtc::LS_ERROR, true},
      {"H.265 AP unit of one byte", kH265, {0x60, 0x01, 0x00, 0x01, 0x02}, "AP packet too short",
       rtc::LS_ERROR, true},
      {"H.265 FU without FU header", kH265, {0x62, 0x01}, "FU NAL units truncated.", rtc::LS_ERROR,
       true},
      {"H.265 FU start of an IDR without slice header", kH265, {0x62, 0x01, 0x93},
       "Failed to parse PPS from first fragment of FU NAL unit with original type: 19",
       rtc::LS_WARNING, false},
  };
  for (const Case& c : kCases) {
    // A receiver of its own: the counters are per receive stream.
    ReceiverHarness harness(ReceiverHarness::Options{});
    harness.receiver->StartReceive();
    ::test::ScopedLogCapture log;
    std::vector<int> logging_packets;
    for (int i = 1; i <= 250; ++i) {
      const size_t before = log.Count(c.text);
      harness.receiver->OnRtpPacket(harness.Packet(c.payload_type, static_cast<uint16_t>(i), 3000,
                                                   /*marker=*/false, c.payload));
      if (log.Count(c.text) != before) logging_packets.push_back(i);
    }
    EXPECT_EQ(logging_packets, (std::vector<int>{1, 101, 201})) << c.name;
    EXPECT_EQ(log.Count(c.text, c.severity), 3u) << c.name;
    EXPECT_EQ(log.Count("Failed parsing payload.", rtc::LS_WARNING), c.refused ? 3u : 0u)
        << c.name;
    EXPECT_EQ(harness.frames.count, 0u) << c.name;
  }
}

TEST(RtpVideoStreamReceiverTest, DeltaBeforeFirstFrameRequestsOneKeyFrameUnlessLntf) {
  for (bool lntf : {false, true}) {
    ReceiverHarness::Options options;
    options.lntf = lntf;
    ReceiverHarness harness(options);
    harness.receiver->StartReceive();
    harness.receiver->OnRtpPacket(harness.Vp8Packet(10, 3000, /*key=*/false));
    harness.receiver->OnRtpPacket(harness.Vp8Packet(11, 6000, /*key=*/false));
    EXPECT_EQ(harness.rtcp.PliCount(), lntf ? 0u : 1u) << "lntf " << lntf;
  }
}

TEST(RtpVideoStreamReceiverTest, CodecSwitchDropsOlderFramesAndRestartsPictureIdsAbove) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 30000, true));
  harness.receiver->OnRtpPacket(harness.Vp8Packet(2, 33000, false));
  ASSERT_EQ(harness.frames.picture_ids.size(), 2u);
  const int64_t last_vp8_id = harness.frames.picture_ids.back();

  // Generic-format frames: header byte 0x01 = first packet of a key frame.
  const std::vector<uint8_t> generic_key = {0x03, 0xAA, 0xBB};
  harness.receiver->OnRtpPacket(
      harness.Packet(::test::kGenericPayloadType, 3, 20000, true, generic_key));  // older
  EXPECT_EQ(harness.frames.picture_ids.size(), 2u);
  harness.receiver->OnRtpPacket(
      harness.Packet(::test::kGenericPayloadType, 4, 36000, true, generic_key));  // newer
  ASSERT_EQ(harness.frames.picture_ids.size(), 3u);
  EXPECT_GT(harness.frames.picture_ids.back(),
            last_vp8_id + std::numeric_limits<uint16_t>::max() - 1);
}

// Frames that never decode (a peer's undecodable stream, a failing decoder)
// must not grow the receiver's record of their sequence numbers: it keeps
// no more than the frame buffer can hold, and the newest still clear.
TEST(RtpVideoStreamReceiverTest, FramesThatNeverDecodeKeepABoundedRecord) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  constexpr int kUndecodedFrames = 100000;
  size_t largest = 0;
  for (int i = 0; i < kUndecodedFrames; ++i) {
    harness.receiver->OnRtpPacket(harness.Vp8Packet(static_cast<uint16_t>(i + 1),
                                                    3000u * static_cast<uint32_t>(i + 1),
                                                    /*key=*/i == 0));
    largest = std::max(largest, harness.receiver->FramesAwaitingDecode());
  }
  EXPECT_EQ(harness.frames.picture_ids.size(), static_cast<size_t>(kUndecodedFrames));
  EXPECT_EQ(largest, RtpVideoStreamReceiver::kMaxFramesAwaitingDecode);
  harness.receiver->FrameDecoded(harness.frames.picture_ids.back());
  EXPECT_EQ(harness.receiver->FramesAwaitingDecode(), 0u);
}

// --- H.264 key frames behind losses: depacketizer, NACK module, parameter-set
// tracker and packet buffer together, in the receiver's order ---

// An SPS and a PPS (ids 0) that the depacketizer and the tracker read, and
// slices naming a PPS, each a NAL unit with its header byte. The slice data
// behind the header has no zero bytes, so no start code hides in it.
std::vector<uint8_t> KeyHoldSps() {
  std::vector<uint8_t> sps = {0x67};
  const std::vector<uint8_t> rbsp = ::test::RbspWriter().Bits(66, 8).Bits(0, 16).Ue(0).Ue(0)
                                        .Ue(0).Ue(0).Ue(1).Bits(0, 1).Ue(39).Ue(29)
                                        .Bits(1, 1).Bits(1, 1).Bits(0, 1).Bits(0, 1).Finish();
  sps.insert(sps.end(), rbsp.begin(), rbsp.end());
  return sps;
}
std::vector<uint8_t> KeyHoldPps() {
  std::vector<uint8_t> pps = {0x68};
  const std::vector<uint8_t> rbsp = ::test::RbspWriter().Ue(0).Ue(0).Bits(0, 2).Ue(0).Ue(0)
                                        .Ue(0).Bits(0, 3).Se(0).Se(0).Se(0).Bits(0, 3).Finish();
  pps.insert(pps.end(), rbsp.begin(), rbsp.end());
  return pps;
}
// first_mb_in_slice 0, slice type 7 (I) in an IDR unit or 5 (P) otherwise.
std::vector<uint8_t> KeyHoldSlice(bool idr, uint32_t pps_id = 0) {
  std::vector<uint8_t> slice = {static_cast<uint8_t>(idr ? 0x65 : 0x41)};
  const std::vector<uint8_t> rbsp = ::test::RbspWriter().Ue(0).Ue(idr ? 7 : 5).Ue(pps_id)
                                        .Bits(0x5A5A5A5A5A5A5A5Aull, 64).Finish();
  slice.insert(slice.end(), rbsp.begin(), rbsp.end());
  return slice;
}
std::vector<uint8_t> KeyHoldStapA(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> payload = {0x78};
  for (const std::vector<uint8_t>& unit : units) {
    payload.push_back(static_cast<uint8_t>(unit.size() >> 8));
    payload.push_back(static_cast<uint8_t>(unit.size()));
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}
// The unit cut in two FU-A fragments.
std::vector<uint8_t> KeyHoldFuA(const std::vector<uint8_t>& unit, bool first) {
  const size_t half = unit.size() / 2;
  std::vector<uint8_t> payload = {static_cast<uint8_t>((unit[0] & 0xE0) | 28),
                                  static_cast<uint8_t>((first ? 0x80 : 0x40) | (unit[0] & 0x1F))};
  payload.insert(payload.end(), unit.begin() + (first ? 1 : half), first ? unit.begin() + half : unit.end());
  return payload;
}
std::vector<uint8_t> KeyHoldNalTypes(const std::vector<uint8_t>& annex_b) {
  std::vector<uint8_t> types;
  for (const H264::NaluIndex& index : H264::FindNaluIndices(annex_b.data(), annex_b.size()))
    types.push_back(annex_b[index.payload_start_offset] & 0x1F);
  return types;
}

// A receiver with NACK on its manual process thread, and an H.264 sender at
// 30 frames a second whose packets the test delivers or loses.
struct KeyHoldRun {
  static ReceiverHarness::Options NackOn() {
    ReceiverHarness::Options options;
    options.nack_history_ms = 1000;
    return options;
  }
  KeyHoldRun() : harness(NackOn()) { harness.receiver->StartReceive(); }

  void Deliver(uint16_t seq, uint32_t timestamp, bool marker, const std::vector<uint8_t>& payload) {
    harness.receiver->OnRtpPacket(harness.Packet(::test::kH264PayloadType, seq, timestamp, marker, payload));
  }
  // One millisecond at a time, the NACK module's timer running as due.
  void Advance(int64_t ms) {
    for (int64_t i = 0; i < ms; ++i) {
      harness.clock.AdvanceMs(1);
      harness.process_thread.RunDue();
    }
  }
  // Index of the complete frame with this RTP timestamp, or -1.
  int FrameAt(uint32_t timestamp) const {
    const auto& stamps = harness.frames.timestamps;
    const auto it = std::find(stamps.begin(), stamps.end(), timestamp);
    return it == stamps.end() ? -1 : static_cast<int>(it - stamps.begin());
  }

  ReceiverHarness harness;
};

// A key frame with its SPS, PPS and IDR needs nothing that came before it:
// behind a packet lost for good (the previous frame's tail) it must come out
// as soon as it is complete, not when NACK stops asking for that packet.
TEST(RtpVideoStreamReceiverTest, WholeKeyFrameBehindAPacketLostForGoodComesOutAtOnce) {
  KeyHoldRun run;
  constexpr int64_t kFrameIntervalMs = 33;
  constexpr int kKeyFrameIndex = 30;
  constexpr int64_t kProbeMs = 30000;
  const std::vector<uint8_t> params = KeyHoldStapA({KeyHoldSps(), KeyHoldPps()});
  uint16_t seq = 1;
  int64_t key_frame_complete_ms = -1;
  int64_t key_frame_out_ms = -1;
  size_t frames_before_key = 0;
  size_t frames_with_key = 0;
  const uint32_t key_timestamp = 3000u * (kKeyFrameIndex + 1);
  for (int frame = 0; key_frame_out_ms < 0; ++frame) {
    const uint32_t timestamp = 3000u * static_cast<uint32_t>(frame + 1);
    if (frame == kKeyFrameIndex) {
      key_frame_complete_ms = run.harness.clock.NowMs();
      frames_before_key = run.harness.frames.timestamps.size();
    }
    if (frame == 0 || frame == kKeyFrameIndex) {
      run.Deliver(seq++, timestamp, false, params);
      run.Deliver(seq++, timestamp, true, KeyHoldSlice(/*idr=*/true));
    } else {
      // Two slices; the tail of the frame before the key frame is lost and
      // never sent again.
      run.Deliver(seq++, timestamp, false, KeyHoldSlice(false));
      if (frame != kKeyFrameIndex - 1) run.Deliver(seq, timestamp, true, KeyHoldSlice(false));
      ++seq;
    }
    for (int64_t ms = 0; ms < kFrameIntervalMs && key_frame_out_ms < 0; ++ms) {
      const int index = run.FrameAt(key_timestamp);
      if (index >= 0) {
        key_frame_out_ms = run.harness.clock.NowMs();
        frames_with_key = run.harness.frames.timestamps.size() - frames_before_key;
        EXPECT_TRUE(run.harness.frames.key[index]);
        EXPECT_EQ(KeyHoldNalTypes(run.harness.frames.payloads[index]),
                  (std::vector<uint8_t>{7, 8, 5}));
        break;
      }
      run.Advance(1);
    }
    if (key_frame_complete_ms >= 0 && run.harness.clock.NowMs() - key_frame_complete_ms > kProbeMs)
      break;
  }
  ASSERT_GE(key_frame_out_ms, 0) << "the key frame was still held after " << kProbeMs << " ms";
  const int64_t hold_ms = key_frame_out_ms - key_frame_complete_ms;
  std::cout << "[ figures  ] whole SPS+PPS+IDR key frame behind a packet lost for good (RTT "
               "100 ms, 30 fps, default NACK): out "
            << hold_ms << " ms after it was complete, with " << frames_with_key - 1
            << " held frames after it" << std::endl;
  EXPECT_EQ(hold_ms, 0);
  EXPECT_EQ(frames_with_key, 1u);
}

// A key frame whose first packet (the parameter sets) arrives after the
// rest still comes out once, whole: with the SPS/PPS/IDR switch off its IDR
// slices alone make a key frame that waits for the missing packet before
// it; with the switch on they are a delta frame, held behind it.
TEST(RtpVideoStreamReceiverTest, KeyFrameWhoseParameterSetsArriveLastComesOutWhole) {
  for (const char* trials : {"", "VRTC-SpsPpsIdrIsH264Keyframe/Enabled/"}) {
    SCOPED_TRACE(trials);
    ScopedFieldTrials scoped(trials);
    KeyHoldRun run;
    const std::vector<uint8_t> params = KeyHoldStapA({KeyHoldSps(), KeyHoldPps()});
    run.Deliver(1, 3000, false, params);
    run.Deliver(2, 3000, true, KeyHoldSlice(true));
    run.Advance(33);
    run.Deliver(3, 6000, true, KeyHoldSlice(false));
    run.Advance(33);
    // The key frame is 4 (parameter sets), 5 and 6 (its IDR in two
    // fragments); 4 arrives last.
    const std::vector<uint8_t> idr = KeyHoldSlice(true);
    run.Deliver(5, 9000, false, KeyHoldFuA(idr, true));
    run.Advance(40);
    run.Deliver(6, 9000, true, KeyHoldFuA(idr, false));  // NACK asks for 4
    ASSERT_EQ(run.harness.nacks.batches.size(), 1u);
    EXPECT_EQ(run.harness.nacks.batches[0], std::vector<uint16_t>{4});
    run.Advance(100);
    EXPECT_EQ(run.FrameAt(9000), -1);
    run.Deliver(4, 9000, false, params);
    const int index = run.FrameAt(9000);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(run.harness.frames.key[index]);
    EXPECT_EQ(KeyHoldNalTypes(run.harness.frames.payloads[index]), (std::vector<uint8_t>{7, 8, 5}));
    EXPECT_EQ(run.harness.frames.timestamps.size(), 3u);
    run.Deliver(7, 12000, true, KeyHoldSlice(false));
    EXPECT_EQ(run.FrameAt(12000), 3);
  }
}

// NACK gives up a gap too long for its list as the packet showing it
// arrives, before the receiver inserts that packet: the buffer must still
// let an IDR-only key frame behind the gap go (with the switch off it
// waits while the packet before it is missing and asked for).
TEST(RtpVideoStreamReceiverTest, KeyFrameBehindAGapTooLongForNackComesOut) {
  KeyHoldRun run;
  run.Deliver(1, 3000, true, KeyHoldStapA({KeyHoldSps(), KeyHoldPps(), KeyHoldSlice(true)}));
  ASSERT_EQ(run.FrameAt(3000), 0);
  // 2..1102 are lost.
  run.Advance(33);
  const std::vector<uint8_t> idr = KeyHoldSlice(true);
  run.Deliver(1103, 6000, false, KeyHoldFuA(idr, true));
  run.Deliver(1104, 6000, true, KeyHoldFuA(idr, false));
  EXPECT_EQ(run.FrameAt(6000), 1);
  EXPECT_GE(run.harness.rtcp.PliCount(), 1u);  // NACK's list overflowed
  uint16_t seq = 1105;
  for (uint32_t timestamp = 9000; timestamp <= 90000; timestamp += 3000) {
    run.Advance(33);
    run.Deliver(seq++, timestamp, true, KeyHoldSlice(false));
    EXPECT_GE(run.FrameAt(timestamp), 0) << timestamp;
  }
}

// A packet the parameter-set tracker drops counts as received for NACK,
// which never asks for it: the buffer must not hold a key frame behind it,
// even when no later packet had made it missing yet.
TEST(RtpVideoStreamReceiverTest, KeyFrameBehindAPacketTheTrackerDroppedComesOut) {
  KeyHoldRun run;
  run.Deliver(1, 3000, true, KeyHoldStapA({KeyHoldSps(), KeyHoldPps(), KeyHoldSlice(true)}));
  run.Advance(33);
  run.Deliver(2, 6000, true, KeyHoldSlice(false));
  run.Advance(33);
  {
    // An IDR naming a PPS never seen: the tracker asks for a key frame and
    // drops the packet.
    ::test::ScopedLogCapture log;
    run.Deliver(3, 9000, true, KeyHoldStapA({KeyHoldSlice(true, /*pps_id=*/1)}));
    EXPECT_TRUE(log.Contains("No PPS with id << 1 received", rtc::LS_WARNING));
  }
  EXPECT_EQ(run.harness.rtcp.PliCount(), 1u);
  run.Advance(33);
  const std::vector<uint8_t> idr = KeyHoldSlice(true);
  run.Deliver(4, 12000, false, KeyHoldFuA(idr, true));
  run.Deliver(5, 12000, true, KeyHoldFuA(idr, false));
  EXPECT_EQ(run.FrameAt(12000), 2);
  run.Advance(33);
  run.Deliver(6, 15000, true, KeyHoldSlice(false));
  EXPECT_EQ(run.FrameAt(15000), 3);
}

// H.265 units for the tracker cases: a NAL unit header (layer 0, temporal
// id 1) in front of an RBSP, and an aggregation packet of units.
std::vector<uint8_t> H265Unit(uint8_t type, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> unit = {static_cast<uint8_t>(type << 1), 0x01};
  unit.insert(unit.end(), rbsp.begin(), rbsp.end());
  return unit;
}
std::vector<uint8_t> H265Ap(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> payload = {0x60, 0x01};
  for (const std::vector<uint8_t>& unit : units) {
    payload.push_back(static_cast<uint8_t>(unit.size() >> 8));
    payload.push_back(static_cast<uint8_t>(unit.size()));
    payload.insert(payload.end(), unit.begin(), unit.end());
  }
  return payload;
}
// A 1280x720 SPS (id 0) naming VPS 0.
std::vector<uint8_t> H265Sps() {
  return H265Unit(33, ::test::RbspWriter()
                          .Bits(0, 4).Bits(0, 3).Bits(1, 1)  // VPS 0, one sub-layer
                          .Bits(0, 48).Bits(0, 48)           // profile, tier, level
                          .Ue(0).Ue(1).Ue(1280).Ue(720).Bits(0, 1)
                          .Ue(0).Ue(0).Ue(4).Bits(1, 1).Ue(3).Ue(0).Ue(0)
                          .Ue(0).Ue(3).Ue(0).Ue(0).Ue(0).Ue(0)
                          .Bits(0, 4).Ue(1).Ue(1).Ue(0).Ue(0).Bits(1, 1).Bits(0, 2)
                          .Finish());
}
// PPS 0 naming SPS 0 (the ids are all the tracker reads).
std::vector<uint8_t> H265Pps() { return H265Unit(34, ::test::RbspWriter().Ue(0).Ue(0).Finish()); }
// The first slice segment of an IDR picture naming `pps_id`.
std::vector<uint8_t> H265IdrSlice(uint32_t pps_id) {
  return H265Unit(19, ::test::RbspWriter().Bits(1, 1).Bits(0, 1).Ue(pps_id).Ue(2)
                          .Bits(0x5A5A5A5A5A5A5A5Aull, 64).Finish());
}

// A peer can send, at packet rate, key frames whose parameter sets the
// parameter-set tracker cannot find: the tracker's line is logged for
// packets 1, 101 and 201 of 250 (one rtc::OneInNCounter of 100 per line and
// receive stream). The packets fare as before: each asks for a key frame
// and makes no frame; or, with out-of-band parameter sets that find no room
// in the codec header, each is a frame of its own.
TEST(RtpVideoStreamReceiverTest, ParameterSetTrackerLinesAreRateLimited) {
  struct Case {
    const char* name;
    uint8_t payload_type;
    std::vector<uint8_t> payload;
    const char* text;
    bool requests_key_frame;
  };
  const uint8_t kH264 = ::test::kH264PayloadType;
  const uint8_t kH265 = ::test::kH265PayloadType;
  // A payload type whose SDP carries the SPS and PPS of KeyHold*.
  const uint8_t kH264Sprop = 102;
  const std::vector<uint8_t> sps = KeyHoldSps();
  const std::vector<uint8_t> pps = KeyHoldPps();
  const std::string sprop =
      rtc::Base64Encode(absl::string_view(reinterpret_cast<const char*>(sps.data()), sps.size())) +
      "," +
      rtc::Base64Encode(absl::string_view(reinterpret_cast<const char*>(pps.data()), pps.size()));
  // Nine units: with the two parameter sets put in front, one more than the
  // codec header holds.
  const std::vector<std::vector<uint8_t>> nine_idr_slices(9, KeyHoldSlice(/*idr=*/true));
  const Case kCases[] = {
      // In a STAP-A: the depacketizer takes a single IDR unit for a later
      // packet of its frame, which the tracker does not check.
      {"H.264 IDR naming an unknown PPS", kH264,
       KeyHoldStapA({KeyHoldSlice(/*idr=*/true, /*pps_id=*/1)}), "No PPS with id << 1 received",
       true},
      {"H.264 IDR without a readable PPS id", kH264, KeyHoldStapA({{0x65, 0x00}}),
       "No PPS id in IDR nalu.", true},
      {"H.264 IDR whose PPS names an unknown SPS", kH264,
       KeyHoldStapA({KeyHoldPps(), KeyHoldSlice(/*idr=*/true)}), "No SPS with id << 0 received",
       true},
      {"H.264 IDR with out-of-band sets and no room for them", kH264Sprop,
       KeyHoldStapA(nine_idr_slices),
       "Not enough space in H.264 codec header to insert SPS/PPS provided out-of-band.", false},
      {"H.265 IDR naming an unknown PPS", kH265, H265IdrSlice(/*pps_id=*/1),
       "No PPS with id << 1 received", true},
      {"H.265 IDR without a readable PPS id", kH265, {0x26, 0x01, 0x00}, "No PPS id in IDR nalu.",
       true},
      {"H.265 IDR whose PPS names an unknown SPS", kH265, H265Ap({H265Pps(), H265IdrSlice(0)}),
       "No SPS with id << 0 received", true},
      {"H.265 IDR whose SPS names an unknown VPS", kH265,
       H265Ap({H265Sps(), H265Pps(), H265IdrSlice(0)}), "No VPS with id 0 received", true},
  };
  for (const Case& c : kCases) {
    // A receiver of its own: the counters are per receive stream.
    ReceiverHarness harness(ReceiverHarness::Options{});
    VideoCodec codec;
    codec.plType = kH264Sprop;
    codec.codecType = kVideoCodecH264;
    harness.receiver->AddReceiveCodec(codec, {{"sprop-parameter-sets", sprop}},
                                      /*raw_payload=*/false);
    harness.receiver->StartReceive();
    ::test::ScopedLogCapture log;
    std::vector<int> logging_packets;
    for (int i = 1; i <= 250; ++i) {
      const size_t before = log.Count(c.text);
      // Each packet a whole key frame of its own.
      harness.receiver->OnRtpPacket(harness.Packet(c.payload_type, static_cast<uint16_t>(i),
                                                   3000u * static_cast<uint32_t>(i),
                                                   /*marker=*/true, c.payload));
      if (log.Count(c.text) != before) logging_packets.push_back(i);
    }
    EXPECT_EQ(logging_packets, (std::vector<int>{1, 101, 201})) << c.name;
    EXPECT_EQ(log.Count(c.text, rtc::LS_WARNING), 3u) << c.name;
    EXPECT_EQ(harness.rtcp.PliCount(), c.requests_key_frame ? 250u : 0u) << c.name;
    EXPECT_EQ(harness.frames.count, c.requests_key_frame ? 0u : 250u) << c.name;
  }
}

// An IDR-only key frame (the switch off) waits while the packet just before
// it is missing: that may be its own head with the parameter sets. When the
// packet arrives but belongs to an earlier frame whose head is lost for
// good, nothing before the key frame is missing any more: it must come out
// then, and the frames after it with it, not when a later key frame request
// ends the stall.
TEST(RtpVideoStreamReceiverTest, IdrOnlyKeyFrameGoesOutWhenThePacketBeforeItArrives) {
  KeyHoldRun run;
  constexpr int64_t kTailLateMs = 20;
  constexpr int64_t kProbeMs = 10000;
  run.Deliver(1, 3000, false, KeyHoldStapA({KeyHoldSps(), KeyHoldPps()}));
  run.Deliver(2, 3000, true, KeyHoldSlice(/*idr=*/true));
  run.Advance(33);
  run.Deliver(3, 6000, true, KeyHoldSlice(false));
  run.Advance(33);
  // 4..5: a delta frame whose head 4 never arrives; its tail 5 comes after
  // 6..7, an IDR-only key frame in two fragments.
  const std::vector<uint8_t> idr = KeyHoldSlice(true);
  run.Deliver(6, 12000, false, KeyHoldFuA(idr, true));
  run.Deliver(7, 12000, true, KeyHoldFuA(idr, false));
  const int64_t key_frame_complete_ms = run.harness.clock.NowMs();
  EXPECT_EQ(run.FrameAt(12000), -1) << "5 may be the key frame's head";
  run.Advance(kTailLateMs);
  run.Deliver(5, 9000, true, KeyHoldSlice(false));
  const int64_t tail_arrived_ms = run.harness.clock.NowMs();

  int64_t key_frame_out_ms = -1;
  uint16_t seq = 8;
  uint32_t timestamp = 12000;
  std::vector<uint32_t> deltas_after;
  while (key_frame_out_ms < 0 && run.harness.clock.NowMs() - tail_arrived_ms <= kProbeMs) {
    if (run.FrameAt(12000) >= 0) {
      key_frame_out_ms = run.harness.clock.NowMs();
      break;
    }
    run.Advance(33);
    timestamp += 3000;
    deltas_after.push_back(timestamp);
    run.Deliver(seq++, timestamp, true, KeyHoldSlice(false));
  }
  ASSERT_GE(key_frame_out_ms, 0) << "the key frame was still held " << kProbeMs
                                 << " ms after the packet before it arrived";
  std::cout << "[ figures  ] IDR-only key frame held for the packet before it (RTT 100 ms, "
               "30 fps, default NACK): out "
            << key_frame_out_ms - key_frame_complete_ms << " ms after it was complete, "
            << key_frame_out_ms - tail_arrived_ms << " ms after that packet arrived" << std::endl;
  EXPECT_EQ(key_frame_out_ms, tail_arrived_ms);
  const int index = run.FrameAt(12000);
  EXPECT_TRUE(run.harness.frames.key[index]);
  EXPECT_EQ(run.FrameAt(9000), -1) << "the delta frame without its head stays";
  // The delta frames after the key frame come out as they complete.
  for (int i = 0; i < 5; ++i) {
    run.Advance(33);
    timestamp += 3000;
    deltas_after.push_back(timestamp);
    run.Deliver(seq++, timestamp, true, KeyHoldSlice(false));
  }
  for (uint32_t delta : deltas_after) EXPECT_GT(run.FrameAt(delta), index) << delta;
}

// A key frame recovered by FEC ahead of what NACK has seen does not move
// NACK on; when the next packet shows a gap too long to list, NACK gives up
// the whole gap, the key frame's own numbers with the one it waits for. The
// key frame must come out then, though the span ends far after it.
TEST(RtpVideoStreamReceiverTest, KeyFrameInsideAGivenUpSpanComesOut) {
  KeyHoldRun run;
  run.Deliver(1, 3000, true, KeyHoldStapA({KeyHoldSps(), KeyHoldPps(), KeyHoldSlice(true)}));
  run.Advance(33);
  run.Deliver(2, 6000, true, KeyHoldSlice(false));
  run.Advance(33);
  // 3 is lost; the IDR-only key frame 4..5 is recovered (the call marks what
  // the RS FEC decoder rebuilt as recovered).
  const std::vector<uint8_t> idr = KeyHoldSlice(true);
  for (RtpPacketReceived recovered :
       {run.harness.Packet(::test::kH264PayloadType, 4, 12000, false, KeyHoldFuA(idr, true)),
        run.harness.Packet(::test::kH264PayloadType, 5, 12000, true, KeyHoldFuA(idr, false))}) {
    recovered.set_recovered(true);
    run.harness.receiver->OnRtpPacket(recovered);
  }
  EXPECT_EQ(run.FrameAt(12000), -1) << "3 may be the key frame's head";
  run.Advance(33);
  // NACK sees 3..1105 missing at once: too many to list, all given up in one
  // span, which ends far after the key frame.
  {
    ::test::ScopedLogCapture log;
    run.Deliver(1106, 15000, true, KeyHoldSlice(false));
    EXPECT_TRUE(log.Contains("NACK list full, clearing NACK list and requesting keyframe.",
                             rtc::LS_WARNING));
  }
  const int index = run.FrameAt(12000);
  ASSERT_GE(index, 0) << "the key frame is still held";
  EXPECT_TRUE(run.harness.frames.key[index]);
}

TEST(RtpVideoStreamReceiverTest, LayerChangeResetsTheQualityWindowButNotTheFirstPacket) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  auto send = [&](uint16_t seq, uint8_t layer_id) {
    RtpPacketReceived packet(&harness.extensions);
    packet.SetPayloadType(::test::kVp8PayloadType);
    packet.SetSequenceNumber(seq);
    packet.SetTimestamp(3000u * seq);
    packet.SetSsrc(::test::kRemoteSsrc);
    packet.SetMarker(true);
    packet.set_arrival_time_ms(harness.clock.NowMs());
    FrameMarking marking;
    marking.start_of_frame = true;
    marking.end_of_frame = true;
    marking.temporal_id = 0;
    marking.layer_id = layer_id;
    ASSERT_TRUE(packet.SetExtension<FrameMarkingExtension>(marking));
    const std::vector<uint8_t> payload = ReceiverHarness::Vp8Payload(seq == 1);
    std::copy(payload.begin(), payload.end(), packet.AllocatePayload(payload.size()));
    harness.receiver->OnRtpPacket(packet);
    harness.clock.AdvanceMs(33);
  };
  for (uint16_t seq = 1; seq <= 10; ++seq) send(seq, 0);
  const RecentRtpQualityCounter::Snapshot unchanged = harness.receiver->GetRecentRtpQualityStats();
  EXPECT_EQ(unchanged.expected_packets, 10u);
  for (uint16_t seq = 11; seq <= 15; ++seq) send(seq, 1);
  const RecentRtpQualityCounter::Snapshot changed = harness.receiver->GetRecentRtpQualityStats();
  EXPECT_EQ(changed.expected_packets, 5u);
}

class FirstFrameRecorder : public rtcmedia::VideoFirstFrameReceivedCallback {
 public:
  void OnVideoFirstPacketReceived(void*, uint32_t ssrc, int64_t) override {
    packet_ssrcs.push_back(ssrc);
  }
  void OnVideoFirstKeyPacketReceived(void*, uint32_t ssrc, int64_t) override {
    key_packet_ssrcs.push_back(ssrc);
  }
  void OnVideoFirstKeyFrameComplete(void*, uint32_t ssrc, int64_t) override {
    key_frame_ssrcs.push_back(ssrc);
  }
  void OnVideoFirstFramePreDecode(void*, int64_t) override {}
  void OnVideoFirstFrameDecoded(void*, int64_t) override {}
  std::vector<uint32_t> packet_ssrcs;
  std::vector<uint32_t> key_packet_ssrcs;
  std::vector<uint32_t> key_frame_ssrcs;
};

TEST(RtpVideoStreamReceiverTest, FirstFrameCallbacksRunOnceEach) {
  for (bool enabled : {false, true}) {
    FirstFrameRecorder callback;
    ReceiverHarness::Options options;
    options.first_frame_callbacks = enabled;
    options.first_frame_callback = &callback;
    ReceiverHarness harness(options);
    harness.receiver->StartReceive();
    std::vector<std::string> events;
    SetRtcEventHook([&](const std::string&, int32_t, std::vector<std::string>& fields) {
      if (!fields.empty()) events.push_back(fields[0] + ":" + (fields.size() > 1 ? fields[1] : ""));
    });
    harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 3000, false));
    harness.receiver->OnRtpPacket(harness.Vp8Packet(2, 6000, true));
    harness.receiver->OnRtpPacket(harness.Vp8Packet(3, 9000, true));
    const size_t once = enabled ? 1 : 0;
    EXPECT_EQ(callback.packet_ssrcs, std::vector<uint32_t>(once, ::test::kRemoteSsrc));
    EXPECT_EQ(callback.key_packet_ssrcs, std::vector<uint32_t>(once, ::test::kRemoteSsrc));
    EXPECT_EQ(callback.key_frame_ssrcs, std::vector<uint32_t>(once, ::test::kRemoteSsrc));
    SetRtcEventHook(nullptr);
    std::vector<std::string> expected_events;
    if (enabled) {
      expected_events = {"300011:" + std::to_string(::test::kRemoteSsrc), "300012:"};
    }
    EXPECT_EQ(events, expected_events);
  }
}

TEST(RtpVideoStreamReceiverTest, RtpDumpHoldsEveryPacketReadableByTheRtpdumpReader) {
  ::test::TempDir dir;
  ReceiverHarness::Options options;
  options.dump_video_rtp = true;
  std::vector<std::vector<uint8_t>> sent;
  {
    ReceiverHarness harness(options);
    const std::string base = dir.path() + "/capture";
    harness.receiver->SetRtpDumpPathMakerForTesting([base](uint32_t) { return base; });
    harness.receiver->StartReceive();
    for (uint16_t seq = 1; seq <= 5; ++seq) {
      RtpPacketReceived packet = harness.Vp8Packet(seq, 3000u * seq, seq == 1);
      sent.emplace_back(packet.data(), packet.data() + packet.size());
      harness.receiver->OnRtpPacket(packet);
      harness.clock.AdvanceMs(40);
    }
  }
  const std::string path = dir.path() + "/capture-video.rtp";
  const ::test::CommandResult result =
      ::test::RunCommand("/usr/bin/python3 " + ::test::ShellQuoted(NORVANE_RTPDUMP_READER_SCRIPT) +
                         " " + ::test::ShellQuoted(path) + " header full");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  std::getline(lines, line);  // the file header
  EXPECT_EQ(line.rfind("header ", 0), 0u) << line;
  size_t index = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(index, sent.size());
    std::istringstream fields(line);
    size_t record_length = 0, packet_length = 0;
    int64_t offset_ms = 0, seq = 0, ssrc = 0;
    std::string hex;
    fields >> record_length >> packet_length >> offset_ms >> seq >> ssrc >> hex;
    std::string expected_hex;
    char byte[3];
    for (uint8_t b : sent[index]) {
      snprintf(byte, sizeof(byte), "%02x", b);
      expected_hex += byte;
    }
    EXPECT_EQ(hex, expected_hex);
    EXPECT_EQ(packet_length, sent[index].size());
    EXPECT_EQ(offset_ms, static_cast<int64_t>(index) * 40);
    EXPECT_EQ(seq, static_cast<int64_t>(index) + 1);
    EXPECT_EQ(ssrc, ::test::kRemoteSsrc);
    ++index;
  }
  EXPECT_EQ(index, sent.size());
}

// --- RTCP side ---

std::vector<uint8_t> SenderReportFrom(uint32_t ssrc, uint64_t ntp, uint32_t rtp_timestamp) {
  rtcp::SenderReport report;
  report.SetSenderSsrc(ssrc);
  report.SetNtp(ntp);
  report.SetRtpTimestamp(rtp_timestamp);
  std::vector<uint8_t> bytes;
  report.Build(rtcp::RtcpPacket::kMaxBuildSize, [&](absl::Span<const uint8_t> packet) {
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  });
  return bytes;
}

TEST(RtpVideoStreamReceiverRtcpTest, DeliverRtcpOnlyWhileReceiving) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  const std::vector<uint8_t> sr = SenderReportFrom(::test::kRemoteSsrc, harness.clock.NowNtp(), 90);
  EXPECT_FALSE(harness.receiver->DeliverRtcp(sr.data(), sr.size()));
  EXPECT_FALSE(harness.receiver->GetSyncInfo());  // the module saw nothing
  harness.receiver->StartReceive();
  EXPECT_TRUE(harness.receiver->DeliverRtcp(sr.data(), sr.size()));
  harness.receiver->StopReceive();
  EXPECT_FALSE(harness.receiver->DeliverRtcp(sr.data(), sr.size()));
}

TEST(RtpVideoStreamReceiverRtcpTest, FeedsTheFrameBufferAtMostEvery500Ms) {
  ReceiverHarness::Options options;
  options.nack_history_ms = 1000;
  ReceiverHarness harness(options);
  harness.receiver->StartReceive();
  const std::vector<uint8_t> sr = SenderReportFrom(::test::kRemoteSsrc, harness.clock.NowNtp(), 90);
  // No frame buffer yet: nothing is fed.
  EXPECT_TRUE(harness.receiver->DeliverRtcp(sr.data(), sr.size()));

  ::test::FrameBufferFeedRecorder feed;
  feed.quantile_ms = 123;
  harness.receiver->SetFrameBuffer(&feed);
  for (int i = 0; i < 20; ++i) {
    harness.receiver->DeliverRtcp(sr.data(), sr.size());
    harness.clock.AdvanceMs(100);
  }
  // 2000 ms of packets every 100 ms: fed at 0, 600, 1200, 1800 ms.
  EXPECT_EQ(feed.quantile_reads, 4);
  EXPECT_TRUE(feed.rtts.empty());  // no RTT measured: none fed
  uint32_t ssrc = 0, size = 0, peer = 0;
  harness.receiver->GetJitterBufferSize(&ssrc, &size, &peer);
  EXPECT_EQ(size, 123u);
}

// Without a measurement of its own the module answers the call's round-trip
// time as the last RTT and no average: the last one is fed then.
TEST(RtpVideoStreamReceiverRtcpTest, AverageRttOfZeroFallsBackToTheLastOne) {
  class CallRtt : public RtcpRttStats {
   public:
    void OnRttUpdate(int64_t /*rtt_ms*/) override {}
    int64_t LastProcessedRtt() const override { return 40; }
  } call_rtt;
  ReceiverHarness::Options options;
  options.nack_history_ms = 1000;
  options.rtt_stats = &call_rtt;
  ReceiverHarness harness(options);
  ::test::FrameBufferFeedRecorder feed;
  harness.receiver->SetFrameBuffer(&feed);
  harness.receiver->StartReceive();
  const std::vector<uint8_t> sr = SenderReportFrom(::test::kRemoteSsrc, harness.clock.NowNtp(), 90);
  harness.receiver->DeliverRtcp(sr.data(), sr.size());
  EXPECT_TRUE(feed.rtts.empty());  // the module has not learned the call's RTT yet

  harness.clock.AdvanceMs(1001);
  harness.process_thread.RunDue();  // the module takes the call's RTT
  harness.receiver->DeliverRtcp(sr.data(), sr.size());
  EXPECT_EQ(feed.rtts, std::vector<int64_t>{40});
}

TEST(RtpVideoStreamReceiverRtcpTest, SyncInfoNeedsBothASenderReportAndAPacket) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  EXPECT_FALSE(harness.receiver->GetSyncInfo());
  harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 3000, true));
  EXPECT_FALSE(harness.receiver->GetSyncInfo());
  const std::vector<uint8_t> sr =
      SenderReportFrom(::test::kRemoteSsrc, harness.clock.NowNtp(), 2700);
  harness.receiver->DeliverRtcp(sr.data(), sr.size());
  const absl::optional<Syncable::Info> info = harness.receiver->GetSyncInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->latest_received_capture_timestamp, 3000u);
  EXPECT_EQ(info->latest_receive_time_ms, harness.clock.NowMs());
  EXPECT_EQ(info->capture_time_source_clock, 2700u);
}

TEST(RtpVideoStreamReceiverRtcpTest, EmptyJitterWindowGivesNoRecordButStillLogs) {
  ReceiverHarness harness(ReceiverHarness::Options{});
  ::test::FrameBufferFeedRecorder feed;
  harness.receiver->SetFrameBuffer(&feed);
  ::test::ScopedLogCapture log(rtc::LS_VERBOSE);
  ReceiveJitterStats stats;
  EXPECT_FALSE(harness.receiver->UpdateRecentJitterStats(&stats));
  EXPECT_EQ(feed.jitter_records, 0);
  EXPECT_TRUE(log.Contains("[VJitter][NS] remote_ssrc: "));
}

TEST(RtpVideoStreamReceiverRtcpTest, SecondarySinksGetEveryPacketInOrder) {
  class Sink : public RtpPacketSinkInterface {
   public:
    void OnRtpPacket(const RtpPacketReceived& packet) override {
      seqs.push_back(packet.SequenceNumber());
    }
    std::vector<uint16_t> seqs;
  };
  ReceiverHarness harness(ReceiverHarness::Options{});
  harness.receiver->StartReceive();
  Sink sink;
  harness.receiver->AddSecondarySink(&sink);
  harness.receiver->OnRtpPacket(harness.Vp8Packet(1, 3000, true));
  harness.receiver->RemoveSecondarySink(&sink);
  ::test::ScopedLogCapture log;
  harness.receiver->RemoveSecondarySink(&sink);
  EXPECT_TRUE(log.Contains("Removal of unknown sink.", rtc::LS_WARNING));
  harness.receiver->OnRtpPacket(harness.Vp8Packet(2, 6000, false));
  EXPECT_EQ(sink.seqs, std::vector<uint16_t>{1});
}

}  // namespace
}  // namespace vrtc
