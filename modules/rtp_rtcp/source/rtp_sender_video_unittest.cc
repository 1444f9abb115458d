/*
 * Checks RTPSenderVideo one behavior at a time through a fixture that wires it to an RTPSender
 * whose output goes to a recording pacer. Each test registers the header extensions it needs,
 * calls Create with any extra configuration, sends frames with Send, and inspects the packets it
 * then takes from the pacer, in order. The retransmission rules are probed by calling
 * AllowRetransmission directly with a simulated clock. Small fakes stand in for an encryptor, a
 * frame transformer and a transformable frame so encryption and the transformer delegate can be
 * observed without real codecs.
 */
#include "modules/rtp_rtcp/source/rtp_sender_video.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_generic_frame_descriptor.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;

constexpr uint32_t kVideoSsrc = 0x11223344;
constexpr uint32_t kRsFecSsrc = 0x55667788;
constexpr int kVideoPayloadType = 96;
constexpr int kRedPayloadType = 116;
constexpr int kUlpfecPayloadType = 117;
constexpr int kRsFecPayloadType = 118;
// One-byte extension IDs, all distinct so any combination can be registered on the same sender.
constexpr int kRotationId = 1;
constexpr int kTimingId = 2;
constexpr int kGfd00Id = 3;
constexpr int kGfd01Id = 4;
constexpr int kFecInfoId = 5;
constexpr int kLayerIndicatorId = 6;

// Random mask and, by default, protection over a single frame, so a frame's parity packets come
// out with that frame.
FecProtectionParams Params(int rate, int max_frames = 1) {
  FecProtectionParams params;
  params.fec_rate = rate;
  params.max_fec_frames = max_frames;
  params.fec_mask_type = kFecMaskRandom;
  return params;
}

// Width and height are checked by the descriptor and key-frame log tests; invalid timing flags
// keep the timing extension off unless a test sets flags; VP8 frames get a VP8 header so a
// temporal index can be set.
RTPVideoHeader Header(VideoFrameType type, VideoCodecType codec = kVideoCodecGeneric) {
  RTPVideoHeader header;
  header.frame_type = type;
  header.codec = codec;
  header.width = 640;
  header.height = 360;
  header.video_timing.flags = VideoTimingExtension::kInvalidFlags;
  if (codec == kVideoCodecVP8) {
    auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
    vp8.InitRTPVideoHeaderVP8();
  }
  return header;
}

// Ciphertext is each plaintext byte XOR 0x5A plus four extra bytes, so a test can recognize the
// payload; every call records the SSRC and the size of the additional data.
class RecordingEncryptor : public FrameEncryptorInterface {
 public:
  size_t GetMaxCiphertextByteSize(rtcmedia::MediaType, size_t plaintext_size) override {
    return plaintext_size + 4;
  }
  int Encrypt(rtcmedia::MediaType, uint32_t ssrc, const std::vector<uint8_t>& additional_data,
              const uint8_t* frame, size_t frame_size, uint8_t* encrypted, size_t capacity,
              size_t* bytes_written) override {
    ssrcs.push_back(ssrc);
    additional_data_sizes.push_back(additional_data.size());
    // Fails unless the buffer is at least the size GetMaxCiphertextByteSize reported, four bytes
    // over the plaintext.
    if (capacity < frame_size + 4) return -1;
    for (size_t i = 0; i < frame_size; ++i) encrypted[i] = frame[i] ^ 0x5A;
    *bytes_written = frame_size + 4;
    return 0;
  }
  // Reference counting is a no-op: the encryptor lives on the test's stack and must outlive the
  // sender.
  void AddRef() const override {}
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }
  std::vector<uint32_t> ssrcs;
  std::vector<size_t> additional_data_sizes;
};

// Keeps the sink registered per SSRC and hands frames straight back.
class LoopbackTransformer : public FrameTransformerInterface {
 public:
  // Frames for an SSRC with no registered sink are dropped silently.
  void TransformFrame(std::unique_ptr<TransformableVideoFrameInterface> frame,
                      uint32_t ssrc) override {
    if (sinks_.count(ssrc)) sinks_[ssrc]->OnTransformedFrame(std::move(frame));
  }
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<TransformedFrameCallback> sink,
                                            uint32_t ssrc) override {
    sinks_[ssrc] = sink;
  }
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override { sinks_.erase(ssrc); }
  // Null once the SSRC is unregistered, which the transformer test checks after destroying the
  // sender.
  rtc::scoped_refptr<TransformedFrameCallback> sink(uint32_t ssrc) {
    return sinks_.count(ssrc) ? sinks_[ssrc] : nullptr;
  }

 private:
  std::map<uint32_t, rtc::scoped_refptr<TransformedFrameCallback>> sinks_;
};

// A frame with no data and no fragmentation; the delegate drops frames without reading them.
class PlainFrame : public TransformableVideoFrameInterface {
 public:
  rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const override {
    return nullptr;
  }
  void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface>) override {}
  bool IsKeyFrame() const override { return true; }
  const RTPFragmentationHeader* GetFragmentationHeader() const override { return nullptr; }
  void SetFragmentationHeader(std::unique_ptr<RTPFragmentationHeader>) override {}
};

class RtpSenderVideoTest : public ::testing::Test {
 protected:
  RtpSenderVideoTest() : global_(VexoGlobalConfig::CreateForTesting()) {
    RTPSender::Configuration config;
    config.clock = &clock_;
    config.local_media_ssrc = kVideoSsrc;
    config.outgoing_transport = &transport_;
    config.paced_sender = &pacer_;
    config.global_config = global_.get();
    rtp_sender_ = std::make_unique<RTPSender>(config);
    rtp_sender_->SetSequenceNumber(65530);  // frames cross the wrap
    // Bounds every packet at 1200 bytes; the RS FEC test checks that media packets stay within it.
    rtp_sender_->SetMaxRtpPacketSize(1200);
  }

  // The fixture always overrides clock, RTP sender, playout delay oracle and global configuration;
  // callers set only the rest.
  void Create(RTPSenderVideo::Config config = {}) {
    config.clock = &clock_;
    config.rtp_sender = rtp_sender_.get();
    config.playout_delay_oracle = &oracle_;
    config.global_config = global_.get();
    video_ = std::make_unique<RTPSenderVideo>(config);
  }

  // Payload bytes are i * 7 + 1, so the first byte is 1, which the encryption test relies on;
  // timestamp_ keeps the timestamp of the last frame sent.
  bool Send(const RTPVideoHeader& header, size_t size = 100,
            absl::optional<int64_t> expected_retransmission_ms = absl::nullopt,
            absl::optional<VideoLayerIndication> indication = absl::nullopt) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    timestamp_ += 3000;
    return video_->SendVideo(kVideoPayloadType, header.codec, timestamp_, clock_.NowMs(), payload,
                             nullptr, header, expected_retransmission_ms, indication);
  }

  rtp_test::SimulatedClock clock_{1000000};
  std::unique_ptr<VexoGlobalConfig> global_;
  rtp_test::RecordingTransport transport_;
  rtp_test::RecordingPacer pacer_;
  PlayoutDelayOracle oracle_;
  std::unique_ptr<RTPSender> rtp_sender_;
  std::unique_ptr<RTPSenderVideo> video_;
  uint32_t timestamp_ = 0;
};

// An empty frame succeeds without producing packets, while a delta frame with no payload is
// refused; the pacer stays empty in both cases.
TEST_F(RtpSenderVideoTest, EmptyFrameSucceedsAndEmptyPayloadFails) {
  Create();
  EXPECT_TRUE(Send(Header(VideoFrameType::kEmptyFrame)));
  EXPECT_FALSE(Send(Header(VideoFrameType::kVideoFrameDelta), 0));
  EXPECT_EQ(pacer_.size(), 0u);
}

// A 20-byte packet limit leaves no room for the payload after the FEC overhead, so the whole frame
// is refused and nothing is queued.
TEST_F(RtpSenderVideoTest, PacketSizeBelowTheFecOverheadRefusesTheFrame) {
  RTPSenderVideo::Config config;
  config.red_payload_type = kRedPayloadType;
  config.ulpfec_payload_type = kUlpfecPayloadType;
  Create(config);
  rtp_sender_->SetMaxRtpPacketSize(20);
  EXPECT_FALSE(Send(Header(VideoFrameType::kVideoFrameDelta), 100));
  EXPECT_EQ(pacer_.size(), 0u);
}

TEST_F(RtpSenderVideoTest, RotationGoesOnTheLastPacketWhileNotZero) {
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, kRotationId);
  Create();
  struct Case {
    VideoFrameType type;
    VideoRotation rotation;
    bool expected;
  };
  // The cases run in order on one sender, so each expectation depends on the rotation the previous
  // frame sent.
  const Case cases[] = {
      {VideoFrameType::kVideoFrameKey, kVideoRotation_0, true},     // key frames always
      {VideoFrameType::kVideoFrameDelta, kVideoRotation_0, false},  // 0 after 0
      {VideoFrameType::kVideoFrameDelta, kVideoRotation_90, true},
      {VideoFrameType::kVideoFrameDelta, kVideoRotation_0, true},  // back to 0 is news
      {VideoFrameType::kVideoFrameDelta, kVideoRotation_0, false},
  };
  for (const Case& c : cases) {
    RTPVideoHeader header = Header(c.type);
    header.rotation = c.rotation;
    // 3000 bytes give at least three packets, so first, middle and last packets can be told apart.
    ASSERT_TRUE(Send(header, 3000));
    auto packets = pacer_.Take();
    ASSERT_GE(packets.size(), 3u);
    for (size_t i = 0; i + 1 < packets.size(); ++i) {
      EXPECT_FALSE(packets[i]->HasExtension<VideoOrientation>());
    }
    EXPECT_EQ(packets.back()->HasExtension<VideoOrientation>(), c.expected);
    int32_t rotation = -1;
    if (c.expected) {
      ASSERT_TRUE(packets.back()->GetExtension<VideoOrientation>(&rotation));
      EXPECT_EQ(rotation, static_cast<int32_t>(c.rotation));
    }
  }
}

// With both descriptor versions registered, every packet carries only version 01.
TEST_F(RtpSenderVideoTest, BothDescriptorVersionsRegisteredWritesOnlyVersion01) {
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionGenericFrameDescriptor00, kGfd00Id);
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionGenericFrameDescriptor01, kGfd01Id);
  Create();
  RTPVideoHeader header = Header(VideoFrameType::kVideoFrameKey);
  header.generic.emplace();
  header.generic->frame_id = 0x12345;
  ASSERT_TRUE(Send(header, 2500));
  auto packets = pacer_.Take();
  ASSERT_GE(packets.size(), 3u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_FALSE(packets[i]->HasExtension<RtpGenericFrameDescriptorExtension00>());
    RtpGenericFrameDescriptor descriptor;
    ASSERT_TRUE(packets[i]->GetExtension<RtpGenericFrameDescriptorExtension01>(&descriptor));
    // Only the first packet starts the subframe and only the last ends it.
    EXPECT_EQ(descriptor.FirstPacketInSubFrame(), i == 0);
    EXPECT_EQ(descriptor.LastPacketInSubFrame(), i + 1 == packets.size());
    if (i == 0) {
      // Only 16 bits of the frame id go on the wire: 0x12345 reads back as 0x2345.
      EXPECT_EQ(descriptor.FrameId(), 0x2345);
      EXPECT_EQ(descriptor.Width(), 640);
      EXPECT_EQ(descriptor.Height(), 360);
    }
  }
}

// AllowRetransmission is called directly, with no frames sent; each call also records a frame for
// that layer at the current time.
TEST_F(RtpSenderVideoTest, HigherLayerRetransmissionDependsOnTheNextBaseFrame) {
  Create();
  const int32_t kConditional = RTPSenderVideo::kRetransmitBaseLayer |
                               RTPSenderVideo::kConditionallyRetransmitHigherLayers;  // 0xA
  // Base layer every 100 ms from t0 to t0 + 900.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(video_->AllowRetransmission(0, kConditional, 100));
    // The last step is 70 ms rather than 100, leaving the clock at t0 + 970 for the first layer-1
    // frame.
    clock_.AdvanceMs(i < 9 ? 100 : 70);
  }
  // t0 + 970: the first layer-1 frame (nothing to compare with) may be re-sent.
  EXPECT_TRUE(video_->AllowRetransmission(1, kConditional, 100));
  clock_.AdvanceMs(30);
  EXPECT_TRUE(video_->AllowRetransmission(0, kConditional, 100));  // t0 + 1000
  clock_.AdvanceMs(50);
  // t0 + 1050: layer 1 80 ms after its previous frame, a base frame due in
  // about 50 ms, retransmission expected to take 100 ms: the base frame wins.
  EXPECT_FALSE(video_->AllowRetransmission(1, kConditional, 100));
  // Retransmission faster than the next base frame: worth it.
  clock_.AdvanceMs(5);
  // At t0 + 1055 the next base frame, due around t0 + 1100, is still about 45 ms away, more than
  // the 20 ms a retransmission should take.
  EXPECT_TRUE(video_->AllowRetransmission(1, kConditional, 20));
  // A layer silent for 132 ms or more is always re-sent.
  clock_.AdvanceMs(132);
  // Now t0 + 1187, 132 ms after layer 1's frame at t0 + 1055, which equals
  // kMaxUnretransmittableFrameIntervalMs (33 * 4).
  EXPECT_TRUE(video_->AllowRetransmission(1, kConditional, 100));
  // 0x6: every layer; 0: none; no temporal id: always.
  const int32_t kAllLayers =
      RTPSenderVideo::kRetransmitBaseLayer | RTPSenderVideo::kRetransmitHigherLayers;
  EXPECT_TRUE(video_->AllowRetransmission(2, kAllLayers, 100));
  EXPECT_FALSE(video_->AllowRetransmission(0, RTPSenderVideo::kRetransmitOff, 100));
  // A frame without a temporal index is always allowed, even under conditional settings.
  EXPECT_TRUE(video_->AllowRetransmission(kNoTemporalIdx, kConditional, 100));
}

TEST_F(RtpSenderVideoTest, RedAndUlpfecOrderTypesAndSequenceNumbers) {
  RTPSenderVideo::Config config;
  config.red_payload_type = kRedPayloadType;
  config.ulpfec_payload_type = kUlpfecPayloadType;
  Create(config);
  // Maximum rate on both frame types, so the key frame is certain to get parity packets.
  video_->SetFecParameters(Params(255), Params(255));
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameKey), 3000, 100));
  auto packets = pacer_.Take();
  size_t media = 0;
  size_t fec = 0;
  // A uint16_t, so the expected number wraps from 65535 to 0 exactly like the sender's.
  uint16_t expected_seq = 65530;
  for (const auto& packet : packets) {
    EXPECT_EQ(packet->SequenceNumber(), expected_seq++);
    EXPECT_EQ(packet->PayloadType(), kRedPayloadType);
    // The low seven bits of the RED block header byte hold the payload type of the block it
    // carries.
    const uint8_t red_block_pt = packet->payload()[0] & 0x7F;
    if (packet->packet_type() == Type::kVideo) {
      EXPECT_EQ(fec, 0u) << "parity packets follow the media they protect";
      EXPECT_EQ(red_block_pt, kVideoPayloadType);
      EXPECT_TRUE(packet->allow_retransmission());
      ++media;
    } else {
      EXPECT_EQ(packet->packet_type(), Type::kVideoForwardErrorCorrection);
      EXPECT_EQ(red_block_pt, kUlpfecPayloadType);
      EXPECT_FALSE(packet->allow_retransmission());
      // Parity packets carry the current clock time as their capture time.
      EXPECT_EQ(packet->capture_time_ms(), clock_.NowMs());
      ++fec;
    }
  }
  EXPECT_GE(media, 3u);
  EXPECT_GE(fec, 1u);
  // Rates are read only after simulated time has passed since the frame.
  clock_.AdvanceMs(100);
  EXPECT_GT(video_->FecOverheadRate(), 0u);
  EXPECT_GT(video_->VideoBitrateSent(), 0u);
}

TEST_F(RtpSenderVideoTest, TimedAndHigherLayerPacketsAreNotProtected) {
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoTiming, kTimingId);
  RTPSenderVideo::Config config;
  config.red_payload_type = kRedPayloadType;
  config.ulpfec_payload_type = kUlpfecPayloadType;
  Create(config);
  video_->SetFecParameters(Params(255), Params(255));
  struct Case {
    bool timed;
    uint8_t temporal_index;
    bool protected_expected;
  };
  // A timed base-layer frame and an untimed layer-1 frame must go unprotected; only the untimed
  // base-layer frame gets parity.
  const Case cases[] = {{true, 0, false}, {false, 1, false}, {false, 0, true}};
  for (const Case& c : cases) {
    RTPVideoHeader header = Header(VideoFrameType::kVideoFrameDelta, kVideoCodecVP8);
    absl::get<RTPVideoHeaderVP8>(header.video_type_header).temporalIdx = c.temporal_index;
    // Any flags value other than the invalid one makes the frame timed, so its last packet carries
    // the timing extension.
    if (c.timed) header.video_timing.flags = 1;
    ASSERT_TRUE(Send(header, 3000, 100));
    size_t fec = 0;
    bool timed_last = false;
    auto packets = pacer_.Take();
    for (const auto& packet : packets) {
      if (packet->packet_type() == Type::kVideoForwardErrorCorrection) ++fec;
    }
    // Only the marker packet, the frame's last media packet, is checked for the timing extension.
    for (const auto& packet : packets) {
      if (packet->packet_type() == Type::kVideo && packet->Marker())
        timed_last = packet->HasExtension<VideoTimingExtension>();
    }
    EXPECT_EQ(fec > 0, c.protected_expected) << int{c.temporal_index} << " " << c.timed;
    EXPECT_EQ(timed_last, c.timed);
  }
}

TEST_F(RtpSenderVideoTest, RqFecSwitchReservesAZeroedFecInformationExtension) {
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionFecInfo, kFecInfoId);
  for (bool enabled : {false, true}) {
    // The switch is read when the sender is built, so a new sender is created for each value.
    global_->EnableVideoRqfec.store(enabled);
    Create();
    ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameDelta), 3000));
    auto packets = pacer_.Take();
    ASSERT_GE(packets.size(), 3u);
    for (const auto& packet : packets) {
      FecInfo info;
      // Preset to nonzero so a read that leaves the field untouched cannot pass as zero.
      info.group_id = 99;
      EXPECT_EQ(packet->GetExtension<RtpFecExtension>(&info), enabled);
      if (enabled) {
        EXPECT_EQ(info.fec_type, 0);
        EXPECT_EQ(info.group_id, 0);
        EXPECT_EQ(info.total_packets, 0);
        EXPECT_EQ(info.index, 0);
      }
    }
  }
}

TEST_F(RtpSenderVideoTest, EncryptionNeedsTheGenericDescriptor) {
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionGenericFrameDescriptor01, kGfd01Id);
  RecordingEncryptor encryptor;
  RTPSenderVideo::Config config;
  config.frame_encryptor = &encryptor;
  Create(config);
  // Without the generic descriptor in the header the encrypted frame is refused before the
  // encryptor is called: no packets and no recorded SSRC.
  EXPECT_FALSE(Send(Header(VideoFrameType::kVideoFrameKey), 100));
  EXPECT_EQ(pacer_.size(), 0u);
  EXPECT_TRUE(encryptor.ssrcs.empty());

  RTPVideoHeader header = Header(VideoFrameType::kVideoFrameKey);
  header.generic.emplace();
  ASSERT_TRUE(Send(header, 100));
  auto packets = pacer_.Take();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(encryptor.ssrcs, std::vector<uint32_t>{kVideoSsrc});
  EXPECT_EQ(encryptor.additional_data_sizes, std::vector<size_t>{0});  // no auth trial
  // The generic payload header, then the ciphertext.
  ASSERT_GE(packets[0]->payload_size(), 104u);
  // The last 104 bytes are the 100-byte ciphertext plus the encryptor's four extra bytes, so the
  // ciphertext starts 104 bytes from the end.
  const size_t ciphertext_offset = packets[0]->payload_size() - 104;
  // Payload byte 0 is 1, so its ciphertext is 1 ^ 0x5A.
  EXPECT_EQ(packets[0]->payload()[ciphertext_offset], 1 ^ 0x5A);
}

// Requiring encryption without an encryptor only logs a warning; the frame still goes out
// unencrypted.
TEST_F(RtpSenderVideoTest, MissingEncryptorWhenRequiredWarnsAndSendsInClear) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RTPSenderVideo::Config config;
  config.require_frame_encryption = true;
  Create(config);
  EXPECT_TRUE(Send(Header(VideoFrameType::kVideoFrameKey), 100));
  EXPECT_TRUE(log.Contains("No FrameEncryptor is attached to this video sending stream but "
                           "one is required since require_frame_encryptor is set"));
}

TEST_F(RtpSenderVideoTest, RsFecPacketsFollowTheFrame) {
  RSfecSender::Settings settings;
  settings.optimize_level = 1;  // a group per frame
  RSfecSender rs_fec(kRsFecPayloadType, kRsFecSsrc, kVideoSsrc, "", "", std::vector<RtpExtension>{},
                     absl::Span<const RtpExtensionSize>(), nullptr, &clock_, settings);
  RTPSenderVideo::Config config;
  config.rs_fec_sender = &rs_fec;
  Create(config);
  // The same rate for delta and key frames; with one group per frame the key frame's parity is
  // produced with it.
  video_->SetFecParameters(Params(102), Params(102));
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameKey), 6000));
  auto packets = pacer_.Take();
  size_t media = 0;
  size_t fec = 0;
  for (const auto& packet : packets) {
    if (packet->Ssrc() == kVideoSsrc) {
      EXPECT_EQ(fec, 0u);
      EXPECT_EQ(packet->packet_type(), Type::kVideo);
      ++media;
    } else {
      // Parity packets go out on the RS FEC stream's own SSRC and payload type, after all the
      // media packets.
      EXPECT_EQ(packet->Ssrc(), kRsFecSsrc);
      EXPECT_EQ(packet->PayloadType(), kRsFecPayloadType);
      EXPECT_EQ(packet->packet_type(), Type::kVideoForwardErrorCorrection);
      EXPECT_FALSE(packet->allow_retransmission());
      ++fec;
    }
  }
  EXPECT_GE(media, 4u);
  EXPECT_GE(fec, 1u);
  // Nothing is left waiting in the RS FEC sender: all parity was handed over in the same batch as
  // the frame.
  EXPECT_TRUE(rs_fec.TakeFecPackets().empty());
  clock_.AdvanceMs(100);
  EXPECT_GT(video_->RsFecOverheadBps(), 0u);
  // The capacity left room for the RS FEC header on every media packet.
  for (const auto& packet : packets) EXPECT_LE(packet->size(), 1200u);
}

// The indication is copied onto every packet of the frame, not just the first or last.
TEST_F(RtpSenderVideoTest, LayerIndicationIsWrittenOnEveryPacket) {
  rtp_sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoLayerIndicator, kLayerIndicatorId);
  Create();
  VideoLayerIndication indication;
  indication.u = 1;
  indication.bs = 2;
  indication.bwtl = 3;
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameDelta), 3000, absl::nullopt, indication));
  for (const auto& packet : pacer_.Take()) {
    VideoLayerIndication read;
    ASSERT_TRUE(packet->GetExtension<VideoLayerIndicatorExtension>(&read));
    EXPECT_EQ(read.u, 1);
    EXPECT_EQ(read.bs, 2);
    EXPECT_EQ(read.bwtl, 3);
  }
  // Out of range: the frame still goes, with an error line at most every 10 s.
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // Out of range for the field, so writing the extension fails; two frames within 10 s produce
  // only one error line.
  indication.bs = 7;
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameDelta), 3000, absl::nullopt, indication));
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameDelta), 3000, absl::nullopt, indication));
  EXPECT_EQ(log.Count("[VideoLayerIndication] SetExtension VideoLayerIndicatorExtension Failed"),
            1u);
}

// Packet infos need need_rtp_packet_infos; the first packet is marked first and the last marked
// last.
TEST_F(RtpSenderVideoTest, SentPacketInfosMapSequenceNumbersToFrames) {
  RTPSenderVideo::Config config;
  config.need_rtp_packet_infos = true;
  Create(config);
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameKey), 3000));
  auto packets = pacer_.Take();
  ASSERT_GE(packets.size(), 3u);
  std::vector<uint16_t> numbers;
  for (const auto& packet : packets) numbers.push_back(packet->SequenceNumber());
  auto infos = video_->GetSentRtpPacketInfos(numbers);
  ASSERT_EQ(infos.size(), numbers.size());
  EXPECT_TRUE(infos.front().is_first);
  EXPECT_TRUE(infos.back().is_last);
  // Without the sender's random offset.
  EXPECT_EQ(infos.front().timestamp, timestamp_ - rtp_sender_->TimestampOffset());
  // One number that was never sent (the cast wraps 65535 to 0) makes the whole answer empty, not a
  // partial list.
  numbers.push_back(static_cast<uint16_t>(numbers.back() + 1));
  EXPECT_TRUE(video_->GetSentRtpPacketInfos(numbers).empty());
}

// The rate line includes the RID set here and is written for the first frame, then not again until
// 10 s have passed.
TEST_F(RtpSenderVideoTest, KeyFrameAndRateLogLines) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  rtp_sender_->SetRid("h");
  Create();
  RTPVideoHeader header = Header(VideoFrameType::kVideoFrameKey);
  header.simulcastIdx = 1;
  ASSERT_TRUE(Send(header, 100));
  const std::string key_line = "Sent video keyframe, contentType:0, size:640*360, idx:1, cap_ts:" +
                               std::to_string(clock_.NowMs()) +
                               ", rtp_ts:" + std::to_string(timestamp_) +
                               ", SSRC:" + std::to_string(kVideoSsrc);
  EXPECT_TRUE(log.Contains(key_line)) << log.text();
  EXPECT_TRUE(log.Contains("Sent first RTP packet of the first video frame (pre-pacer) SSRC:"));
  EXPECT_EQ(log.Count("[VideoSend] h VideoSendRate:"), 1u);
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameDelta), 100));
  EXPECT_EQ(log.Count("[VideoSend] h VideoSendRate:"), 1u);
  EXPECT_EQ(log.Count("Sent video keyframe"), 1u);
  // The first-frame lines appear once, however many frames follow.
  EXPECT_EQ(log.Count("Sent last RTP packet of the first video frame"), 1u);
  clock_.AdvanceMs(10000);
  ASSERT_TRUE(Send(Header(VideoFrameType::kVideoFrameDelta), 100));
  EXPECT_EQ(log.Count("[VideoSend] h VideoSendRate:"), 2u);
}

TEST_F(RtpSenderVideoTest, TransformedFramesAreDroppedAlsoAfterDestruction) {
  auto transformer = rtc::scoped_refptr<LoopbackTransformer>(
      new rtc::RefCountedObject<LoopbackTransformer>());
  RTPSenderVideo::Config config;
  config.frame_transformer = transformer;
  Create(config);
  // Creating the sender registered its delegate as the sink for the video SSRC.
  rtc::scoped_refptr<TransformedFrameCallback> sink = transformer->sink(kVideoSsrc);
  ASSERT_TRUE(sink);
  // No encoder queue is known: the frame is dropped, nothing is sent.
  transformer->TransformFrame(std::make_unique<PlainFrame>(), kVideoSsrc);
  EXPECT_EQ(video_->frame_transformer_delegate_for_testing()->dropped_frames_for_testing(), 1u);
  EXPECT_EQ(pacer_.size(), 0u);
  // Destroying the sender unregisters the delegate from the transformer.
  video_.reset();
  EXPECT_FALSE(transformer->sink(kVideoSsrc));  // unregistered
  // A frame the transformer still had in hand arrives late.
  sink->OnTransformedFrame(std::make_unique<PlainFrame>());
  EXPECT_EQ(pacer_.size(), 0u);
}

}  // namespace
}  // namespace vrtc
