// What the simulcast adapter adds per 720p input frame over three streams
// (320x180, 640x360, 1280x720) beyond the encodes themselves: frame-rate
// decisions, scaling to the two lower sizes and relabelling the output. The
// stream encoders here do no work (target: at most 0.2 ms per frame).
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/engine/simulcast_encoder_adapter.h"
#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Stands in for each stream encoder: it encodes nothing and reports one empty image per frame, so
// the timed loop mostly measures the adapter's own work.
class NoWorkEncoder : public VideoEncoder {
 public:
  int InitEncode(const VideoCodec*, const Settings&) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  // Reuses the one image member, stamps it with the frame's timestamp and reports it at once, so
  // the adapter's output relabelling runs inside each Encode call.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>*) override {
    image_.SetTimestamp(frame.timestamp());
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    if (callback_) callback_->OnEncodedImage(image_, &info, nullptr);
    return 0;
  }
  void SetRates(const RateControlParameters&) override {}
  EncoderInfo GetEncoderInfo() const override { return EncoderInfo(); }

 private:
  EncodedImageCallback* callback_ = nullptr;
  EncodedImage image_;
};

class NoWorkFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat&) const override { return CodecInfo(); }
  // Every call yields a new NoWorkEncoder, one for each stream the adapter sets up.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat&) override {
    return std::make_unique<NoWorkEncoder>();
  }
};

class NullEncodedImageSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    // DoNotOptimize keeps the read of the relabelled spatial index, so the output path is not
    // optimized away.
    benchmark::DoNotOptimize(image.SpatialIndex());
    return Result(Result::OK);
  }
};

void BM_SimulcastAdapterThreeStreams720p(benchmark::State& state) {
  // Silences logging so that log writes are not part of the timed cost.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  NoWorkFactory factory;
  SimulcastEncoderAdapter::Options options;
  // Arg 0 keeps the default filter choice and Arg 1 forces the box filter for every scaled stream.
  options.use_box_filter = state.range(0) != 0;
  SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("H264"), options);
  NullEncodedImageSink sink;
  adapter.RegisterEncodeCompleteCallback(&sink);
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = 1280;
  codec.height = 720;
  codec.maxFramerate = 30;
  codec.startBitrate = 2500;
  codec.maxBitrate = 4000;
  codec.numberOfSimulcastStreams = 3;
  for (int i = 0; i < 3; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    // Each stream doubles the size of the one below and quadruples its rates: 150/200, 600/800 and
    // 2400/3200 kbps target/max.
    s.width = static_cast<uint16_t>(320 << i);
    s.height = static_cast<uint16_t>(180 << i);
    s.maxFramerate = 30;
    s.numberOfTemporalLayers = 1;
    s.minBitrate = 30;
    s.targetBitrate = 150u << (2 * i);
    s.maxBitrate = 200u << (2 * i);
    s.active = true;
  }
  adapter.InitEncode(&codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), 2, 1200));
  VideoBitrateAllocation allocation;
  // Rates are in bps on temporal layer 0, and each is far above 1 kbps, so no stream is paused
  // during the loop.
  allocation.SetBitrate(0, 0, 150000);
  allocation.SetBitrate(1, 0, 600000);
  allocation.SetBitrate(2, 0, 2000000);
  adapter.SetRates(VideoEncoder::RateControlParameters(allocation, 30));
  std::vector<VideoFrame> frames;
  // The eight frames are made before timing and then cycled, so frame creation stays out of the
  // measured loop.
  for (int i = 0; i < 8; ++i) frames.push_back(test::MakeFrame(1280, 720, i));
  uint32_t index = 0;
  for (auto _ : state) {
    VideoFrame frame = frames[index % frames.size()];
    // On the 90 kHz RTP clock, 3000 ticks is 33.3 ms.
    frame.set_timestamp(3000 * index);  // 30 fps: no stream drops a frame
    // No frame types are passed, so the benchmark itself requests no key frame.
    adapter.Encode(frame, nullptr);
    ++index;
  }
}
BENCHMARK(BM_SimulcastAdapterThreeStreams720p)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vrtc
