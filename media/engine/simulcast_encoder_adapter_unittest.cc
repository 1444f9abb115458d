/*
 * Tests the simulcast adapter against recording fake encoders: the fake factory makes one
 * FakeEncoder per stream, and each encoder writes what it receives into a Record that the factory
 * keeps in creation order. The fixture rebuilds the adapter in Init, and Stream(i) reads the i-th
 * record. The tests check per-stream configuration, the lowest stream's qpMax, the rate split and
 * the key frame after a pause, per-stream frame-rate limits, the scaling filters, active-stream
 * updates, encoder reuse and refused settings. The last test runs real OpenH264 encoders through
 * the simulcast proxy and decodes each stream.
 */
#include "media/engine/simulcast_encoder_adapter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "libyuv/scale.h"
#include "media/engine/encoder_simulcast_proxy.h"
#include "media/engine/internal_encoder_factory.h"
#include "media/engine/simulcast.h"
#include "modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// An encoder that records what it is given and answers with one-byte images.
class FakeEncoder : public VideoEncoder {
 public:
  // The factory owns each Record, so it survives its encoder; inits gets one entry per InitEncode
  // call, including calls made on a reused encoder.
  struct Record {
    std::vector<VideoCodec> inits;
    std::vector<RateControlParameters> rates;
    std::vector<VideoFrame> frames;
    std::vector<VideoFrameType> types;
    int releases = 0;
  };
  explicit FakeEncoder(Record* record) : record_(record) {}

  int InitEncode(const VideoCodec* codec, const Settings&) override {
    record_->inits.push_back(*codec);
    return VRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return VRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    ++record_->releases;
    return VRTC_VIDEO_CODEC_OK;
  }
  // Records the frame and its first frame type, or delta when types is null or empty; then it
  // reports a one-byte image with the input timestamp and spatial index 0 synchronously, before
  // returning.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    record_->frames.push_back(frame);
    record_->types.push_back(types && !types->empty() ? (*types)[0]
                                                      : VideoFrameType::kVideoFrameDelta);
    EncodedImage image;
    static const uint8_t kByte = 0;
    image.SetEncodedData(EncodedImageBuffer::Create(&kByte, 1));
    image.SetTimestamp(frame.timestamp());
    // Every stream reports spatial index 0, so any other index seen by the sink was set by the
    // adapter.
    image.SetSpatialIndex(0);
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    if (callback_) callback_->OnEncodedImage(image, &info, nullptr);
    return VRTC_VIDEO_CODEC_OK;
  }
  void SetRates(const RateControlParameters& parameters) override {
    record_->rates.push_back(parameters);
  }
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    // This name appears three times in the adapter's combined implementation name checked at 383.
    info.implementation_name = "Fake";
    info.is_hardware_accelerated = false;
    return info;
  }

 private:
  Record* const record_;
  EncodedImageCallback* callback_ = nullptr;
};

class FakeEncoderFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override {
    return {SdpVideoFormat("H264")};
  }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat&) const override { return CodecInfo(); }
  // A record is appended on each creation, so the records follow creation order; Stream(i) depends
  // on encoders being made lowest stream first.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    records.push_back(std::make_unique<FakeEncoder::Record>());
    return std::make_unique<FakeEncoder>(records.back().get());
  }
  std::vector<std::unique_ptr<FakeEncoder::Record>> records;
};

// Capabilities without loss notification, 2 cores and a 1200-byte maximum payload.
const VideoEncoder::Settings kSettings(VideoEncoder::Capabilities(false), 2, 1200);

// Three streams at 320x180, 640x360 and 1280x720, lowest first.
VideoCodec ThreeStreamCodec(VideoCodecType type = kVideoCodecH264) {
  VideoCodec codec;
  codec.codecType = type;
  codec.width = 1280;
  codec.height = 720;
  codec.maxFramerate = 30;
  codec.startBitrate = 3000;
  codec.maxBitrate = 4000;
  codec.minBitrate = 50;
  codec.numberOfSimulcastStreams = 3;
  // Heights come out as 180, 360 and 720; targets are three quarters of max after integer
  // division: 150, 525 and 1875 kbps.
  const int widths[] = {320, 640, 1280};
  const unsigned max_kbps[] = {200, 700, 2500};
  for (int i = 0; i < 3; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<uint16_t>(widths[i]);
    s.height = static_cast<uint16_t>(widths[i] * 9 / 16);
    s.maxFramerate = 30;
    s.numberOfTemporalLayers = 1;
    s.minBitrate = 30;
    s.targetBitrate = max_kbps[i] * 3 / 4;
    s.maxBitrate = max_kbps[i];
    s.qpMax = 56;
    s.active = true;
  }
  return codec;
}

// Bitrates are in bps on temporal layer 0; a zero entry is left unset, so that stream gets no
// bitrate at all rather than a zero entry.
VideoEncoder::RateControlParameters Rates(std::vector<uint32_t> stream_bps, double fps = 30) {
  VideoBitrateAllocation allocation;
  for (size_t i = 0; i < stream_bps.size(); ++i) {
    if (stream_bps[i] > 0) allocation.SetBitrate(i, 0, stream_bps[i]);
  }
  return VideoEncoder::RateControlParameters(allocation, fps);
}

class SimulcastEncoderAdapterTest : public ::testing::Test {
 protected:
  void Init(const SimulcastEncoderAdapter::Options& options = {},
            const VideoCodec& codec = ThreeStreamCodec()) {
    adapter_ =
        std::make_unique<SimulcastEncoderAdapter>(&factory_, SdpVideoFormat("H264"), options);
    adapter_->RegisterEncodeCompleteCallback(&sink_);
    // ASSERT inside a void helper only ends the helper, so a failed InitEncode still lets the
    // calling test continue.
    ASSERT_EQ(adapter_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  }
  // Stream i's encoder record (encoders are made lowest stream first).
  FakeEncoder::Record& Stream(size_t i) { return *factory_.records[i]; }
  // Frame i gets timestamp 3000 * i on the 90 kHz clock, which is 30 fps; passing first_index
  // keeps the timestamps rising across calls.
  void EncodeFrames(int count, int first_index = 0, int width = 1280, int height = 720) {
    for (int i = first_index; i < first_index + count; ++i) {
      ASSERT_EQ(adapter_->Encode(test::FrameFromBuffer(test::MakePicture(width, height, i),
                                                       static_cast<uint32_t>(3000 * i)),
                                 nullptr),
                VRTC_VIDEO_CODEC_OK);
    }
  }

  FakeEncoderFactory factory_;
  test::EncodedSink sink_;
  std::unique_ptr<SimulcastEncoderAdapter> adapter_;
};

TEST_F(SimulcastEncoderAdapterTest, ConfiguresOneEncoderPerStream) {
  Init();
  ASSERT_EQ(factory_.records.size(), 3u);
  EXPECT_EQ(adapter_->GetEncoderInfo().implementation_name,
            "SimulcastEncoderAdapter (Fake Fake Fake)");
  const unsigned expected_qp_max[] = {45, 56, 56};  // the lowest stream's boost
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Stream(i).inits.size(), 1u);
    const VideoCodec& c = Stream(i).inits[0];
    // Each stream encoder is configured as a single stream with that stream's own width and
    // bitrate limits.
    EXPECT_EQ(c.numberOfSimulcastStreams, 0);
    EXPECT_EQ(c.width, ThreeStreamCodec().simulcastStream[i].width);
    EXPECT_EQ(c.maxBitrate, ThreeStreamCodec().simulcastStream[i].maxBitrate);
    EXPECT_EQ(c.qpMax, expected_qp_max[i]) << i;
  }
  EncodeFrames(1);
  ASSERT_EQ(sink_.images.size(), 3u);
  // The fake encoders answer inside Encode, so the images arrive in stream order, each relabelled
  // with its stream index.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sink_.images[i].image.SpatialIndex(), i);
}

TEST_F(SimulcastEncoderAdapterTest, QpMaxOfTheLowestStream) {
  struct Case {
    VideoCodecMode mode;
    unsigned configured;
    unsigned expected;
  } cases[] = {{VideoCodecMode::kRealtimeVideo, 56, 45},
               {VideoCodecMode::kScreensharing, 50, 50},  // the boost trial is not a number
               {VideoCodecMode::kScreensharing, 1, 56}};  // below 2: the default
  for (const Case& c : cases) {
    // Clearing before Init makes record 0 the new adapter's lowest-stream encoder rather than one
    // left over from an earlier case.
    factory_.records.clear();
    VideoCodec codec = ThreeStreamCodec();
    codec.mode = c.mode;
    codec.simulcastStream[0].qpMax = c.configured;
    Init({}, codec);
    // Only the lowest stream is checked; inits.back() is the configuration that the new adapter
    // gave it.
    EXPECT_EQ(Stream(0).inits.back().qpMax, c.expected);
  }
}

// Five streams exceeds kMaxStreams (4); the call is refused before the factory makes any encoder.
TEST_F(SimulcastEncoderAdapterTest, RefusesMoreThanFourStreams) {
  adapter_ = std::make_unique<SimulcastEncoderAdapter>(&factory_, SdpVideoFormat("H264"),
                                                       SimulcastEncoderAdapter::Options());
  VideoCodec codec = ThreeStreamCodec();
  codec.numberOfSimulcastStreams = 5;
  EXPECT_EQ(adapter_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(factory_.records.empty());
}

TEST_F(SimulcastEncoderAdapterTest, StreamBelowOneKbpsStopsAndReturnsWithKeyFrame) {
  Init();
  adapter_->SetRates(Rates({150000, 500000, 1500000}));
  EncodeFrames(2, 0);
  // 999 bps is below 1 kbps, so stream 2 is stopped while streams 0 and 1 keep their rates.
  adapter_->SetRates(Rates({150000, 500000, 999}));
  EncodeFrames(2, 2);
  // Only frames 0 and 1 reached stream 2; frames 2 and 3 were dropped during the cut.
  EXPECT_EQ(Stream(2).frames.size(), 2u);
  adapter_->SetRates(Rates({150000, 500000, 1500000}));
  EncodeFrames(2, 4);
  ASSERT_EQ(Stream(2).types.size(), 4u);
  // types[2] is frame 4, the first frame after the rate returns; it is forced to a key frame, and
  // the request is cleared afterwards, so frame 5 is a delta frame.
  EXPECT_EQ(Stream(2).types[2], VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(Stream(2).types[3], VideoFrameType::kVideoFrameDelta);
  // Stream rates carry only their own layer, at spatial index 0.
  EXPECT_EQ(Stream(1).rates.back().bitrate.GetSpatialLayerSum(0), 500000u);
  EXPECT_EQ(Stream(1).rates.back().bitrate.get_sum_bps(), 500000u);
}

TEST_F(SimulcastEncoderAdapterTest, SetSimulcastFrameRateLimitsOneStream) {
  struct Case {
    bool advanced;
    size_t min_frames, max_frames;
  } cases[] = {
      // The fixed-rate controller keeps about 5 of every 30 frames.
      {false, 9, 11},
      // The due-time controller only drops frames that come an interval or
      // more before the due time, which a steady 30 fps input never does.
      {true, 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advanced ? "advanced" : "fixed");
    factory_.records.clear();
    SimulcastEncoderAdapter::Options options;
    options.advanced_frame_control = c.advanced;
    Init(options);
    adapter_->SetRates(Rates({150000, 500000, 1500000}));
    // Limits only stream 1 (640x360); streams 0 and 2 keep the full input rate.
    adapter_->SetSimulcastFrameRate(1, 5);
    EncodeFrames(60);  // two seconds at 30 fps
    EXPECT_EQ(Stream(0).frames.size(), 60u);
    EXPECT_GE(Stream(1).frames.size(), c.min_frames);
    EXPECT_LE(Stream(1).frames.size(), c.max_frames);
    adapter_->SetRates(Rates({150000, 500000, 1500000}, 30));
    // After a later SetRates, stream 1's encoder is told the limited 5 fps while stream 0 keeps
    // the 30 fps passed in.
    EXPECT_EQ(Stream(1).rates.back().framerate_fps, 5);
    EXPECT_EQ(Stream(0).rates.back().framerate_fps, 30);

    // Below 1 fps the stream pauses; the controller never sees the rate.
    adapter_->SetSimulcastFrameRate(1, 0);
    const size_t before = Stream(1).frames.size();
    EncodeFrames(10, 60);
    EXPECT_EQ(Stream(1).frames.size(), before);
    // Setting 30 fps again unpauses the stream, so frames 70 to 79 reach its encoder again.
    adapter_->SetSimulcastFrameRate(1, 30);
    EncodeFrames(10, 70);
    EXPECT_GT(Stream(1).frames.size(), before);
  }
}

TEST_F(SimulcastEncoderAdapterTest, ScalesWithBoxFilterForSmallStreamsOrWhenConfigured) {
  struct Case {
    bool use_box_filter;
    size_t stream;
    libyuv::FilterMode filter;
  } cases[] = {{false, 0, libyuv::kFilterBox},
               {false, 1, libyuv::kFilterBilinear},
               {true, 1, libyuv::kFilterBox}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stream) + (c.use_box_filter ? " box configured" : ""));
    factory_.records.clear();
    SimulcastEncoderAdapter::Options options;
    options.use_box_filter = c.use_box_filter;
    Init(options);
    adapter_->SetRates(Rates({150000, 500000, 1500000}));
    rtc::scoped_refptr<I420Buffer> input = test::MakePicture(1280, 720, 7);
    ASSERT_EQ(adapter_->Encode(test::FrameFromBuffer(input, 90), nullptr), VRTC_VIDEO_CODEC_OK);
    const SimulcastStream& s = ThreeStreamCodec().simulcastStream[c.stream];
    rtc::scoped_refptr<I420Buffer> expected = I420Buffer::Create(s.width, s.height);
    // The reference image is scaled from the same input with the filter expected for the case, so
    // a byte-for-byte match shows which filter the adapter used.
    libyuv::I420Scale(input->DataY(), input->StrideY(), input->DataU(), input->StrideU(),
                      input->DataV(), input->StrideV(), 1280, 720, expected->MutableDataY(),
                      expected->StrideY(), expected->MutableDataU(), expected->StrideU(),
                      expected->MutableDataV(), expected->StrideV(), s.width, s.height, c.filter);
    ASSERT_EQ(Stream(c.stream).frames.size(), 1u);
    const VideoFrame& got = Stream(c.stream).frames[0];
    EXPECT_EQ(test::PackI420(*got.video_frame_buffer()->ToI420()), test::PackI420(*expected));
    // The top stream gets the input as it is.
    EXPECT_EQ(Stream(2).frames[0].video_frame_buffer(), input);
  }
}

TEST_F(SimulcastEncoderAdapterTest, ActiveStreamUpdateNeedsOneFlagPerStream) {
  Init();
  adapter_->SetRates(Rates({150000, 500000, 1500000}));
  // Two flags for three streams are not applied: stream 1 still receives frame 0.
  adapter_->OnActiveSimulcastUpdate({true, false});
  EncodeFrames(1, 0);
  EXPECT_EQ(Stream(1).frames.size(), 1u);
  // With one flag per stream, stream 1 skips frame 1 while stream 2 receives both frames.
  adapter_->OnActiveSimulcastUpdate({true, false, true});
  EncodeFrames(1, 1);
  EXPECT_EQ(Stream(1).frames.size(), 1u);
  EXPECT_EQ(Stream(2).frames.size(), 2u);
}

TEST_F(SimulcastEncoderAdapterTest, ReusesEncodersAcrossRelease) {
  Init();
  ASSERT_EQ(adapter_->Release(), VRTC_VIDEO_CODEC_OK);
  // After Release the adapter refuses to encode until InitEncode is called again.
  EXPECT_EQ(adapter_->Encode(test::MakeFrame(1280, 720, 0), nullptr),
            VRTC_VIDEO_CODEC_UNINITIALIZED);
  VideoCodec codec = ThreeStreamCodec();
  ASSERT_EQ(adapter_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  // The second InitEncode creates no encoders: the same three are configured again, so six
  // InitEncode calls are spread over three records.
  EXPECT_EQ(factory_.records.size(), 3u);
  int inits = 0;
  for (auto& record : factory_.records) inits += static_cast<int>(record->inits.size());
  EXPECT_EQ(inits, 6);
}

TEST_F(SimulcastEncoderAdapterTest, RefusesBadSettings) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so each case changes one field
    // of a fresh copy of the codec.
    void (*change)(VideoCodec*);
  } cases[] = {
      {"no frame rate", [](VideoCodec* c) { c->maxFramerate = 0; }},
      {"max below start", [](VideoCodec* c) { c->maxBitrate = c->startBitrate - 1; }},
      {"width 1", [](VideoCodec* c) { c->width = 1; }},
      {"VP8 resize with simulcast",
       [](VideoCodec* c) {
         c->codecType = kVideoCodecVP8;
         c->VP8()->automaticResizeOn = true;
       }},
  };
  for (const Case& c : cases) {
    // A separate local adapter per case, so a refused configuration cannot leave state behind for
    // the next case.
    SimulcastEncoderAdapter adapter(&factory_, SdpVideoFormat("H264"), {});
    VideoCodec codec = ThreeStreamCodec();
    c.change(&codec);
    EXPECT_EQ(adapter.InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_ERR_PARAMETER) << c.name;
  }
  // Not one of the refused configurations led the factory to create an encoder.
  EXPECT_TRUE(factory_.records.empty());
}

// The proxy over the internal factory: OpenH264 refuses the three streams,
// the adapter takes over, and each stream decodes at its size, here with
// this system's decoder and with ffmpeg.
TEST(EncoderSimulcastProxyTest, ThreeOpenH264StreamsDecodeAtTheirSizes) {
  InternalEncoderFactory factory;
  // The proxy is given the real internal factory; the name check at 583 shows that the adapter
  // ended up with three OpenH264 encoders.
  EncoderSimulcastProxy proxy(&factory, SdpVideoFormat("H264"));
  test::EncodedSink sink;
  proxy.RegisterEncodeCompleteCallback(&sink);

  // The layout the media engine makes for 1280x720 with three streams.
  const std::vector<VideoStream> layout = rtcmedia::GetSimulcastConfig(
      {{320, 180}, {640, 360}, {1280, 720}}, 3, false, true, kVideoCodecH264);
  ASSERT_EQ(layout.size(), 3u);
  VideoCodec codec = ThreeStreamCodec();
  for (size_t i = 0; i < layout.size(); ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<uint16_t>(layout[i].width);
    s.height = static_cast<uint16_t>(layout[i].height);
    // The layout holds bps while SimulcastStream holds kbps; dividing by 1000 truncates, so 150500
    // bps becomes 150 kbps.
    s.minBitrate = static_cast<unsigned>(layout[i].min_bitrate_bps / 1000);
    s.targetBitrate = static_cast<unsigned>(layout[i].target_bitrate_bps / 1000);
    s.maxBitrate = static_cast<unsigned>(layout[i].max_bitrate_bps / 1000);
  }
  ASSERT_EQ(proxy.InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(proxy.GetEncoderInfo().implementation_name,
            "SimulcastEncoderAdapter (OpenH264 OpenH264 OpenH264)");
  // The encoders receive exactly the layout's target rates, one per stream.
  proxy.SetRates(Rates({static_cast<uint32_t>(layout[0].target_bitrate_bps),
                        static_cast<uint32_t>(layout[1].target_bitrate_bps),
                        static_cast<uint32_t>(layout[2].target_bitrate_bps)}));
  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(proxy.Encode(test::MakeFrame(1280, 720, i), nullptr), VRTC_VIDEO_CODEC_OK);
  }

  const std::string ffmpeg = test::FfmpegPath();
  test::TempDir dir;
  for (int stream = 0; stream < 3; ++stream) {
    SCOPED_TRACE(stream);
    H264DecoderImpl decoder;
    test::DecodedSink decoded;
    decoder.RegisterDecodeCompleteCallback(&decoded);
    ASSERT_EQ(decoder.InitDecode(nullptr, 1), VRTC_VIDEO_CODEC_OK);
    std::vector<uint8_t> annex_b;
    // Only images relabelled with this stream's index are decoded; their bytes are also joined
    // into one Annex B stream to hand to ffmpeg.
    for (const test::RecordedImage& r : sink.images) {
      if (r.image.SpatialIndex() != stream) continue;
      EXPECT_EQ(r.image._encodedWidth, layout[stream].width);
      EXPECT_EQ(decoder.Decode(test::MakeEncodedImage(r.bytes, r.image.Timestamp()), false, 0),
                VRTC_VIDEO_CODEC_OK);
      annex_b.insert(annex_b.end(), r.bytes.begin(), r.bytes.end());
    }
    // Every input frame must decode for every stream; a dropped or undecodable frame would change
    // this count.
    ASSERT_EQ(decoded.pictures.size(), static_cast<size_t>(kFrames));
    for (const test::DecodedPicture& p : decoded.pictures) {
      EXPECT_EQ(static_cast<size_t>(p.frame.width()), layout[stream].width);
      EXPECT_EQ(static_cast<size_t>(p.frame.height()), layout[stream].height);
    }
    // The ffmpeg check comes after the in-process decode, so the decoder checks for a stream are
    // made before a possible skip.
    if (ffmpeg.empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
    }
    const std::string path = dir.path() + "/stream" + std::to_string(stream) + ".h264";
    ASSERT_TRUE(test::WriteFile(path, annex_b));
    // ffmpeg gets the stream's width and height explicitly and must return one decoded frame for
    // each of the ten inputs.
    EXPECT_EQ(test::FfmpegDecodeFrames(path, static_cast<int>(layout[stream].width),
                                       static_cast<int>(layout[stream].height))
                  .size(),
              static_cast<size_t>(kFrames));
  }
}

}  // namespace
}  // namespace vrtc
