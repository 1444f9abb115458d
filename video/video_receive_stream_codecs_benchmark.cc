// A 640x360 VP8 frame end to end beside the two codecs' own times: the
// libvpx encoder alone, the libvpx decoder alone (the same stream, in
// order), and the frame encoded, cut into RTP packets, delivered through the
// receiver controller into a real video receive stream, decoded there and
// rendered (zero playout delay, so no frame waits for its render time). The
// end-to-end time should stay within 1.1x the encode plus decode times.
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "absl/types/span.h"
#include "api/video/video_bitrate_allocation.h"
#include "benchmark/benchmark.h"
#include "call/rtp_stream_receiver_controller.h"
#include "media/engine/internal_decoder_factory.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/rtp_rtcp/source/rtp_payload_params.h"
#include "modules/video_coding/codecs/vp8/test/vp8_test_helpers.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "test/benchmark_sweep.h"
#include "video/video_receive_stream.h"

namespace vrtc {
namespace {

// The size of every synthetic picture and of the encoder's configured stream.
constexpr int kDecodeWidth = 640;
constexpr int kDecodeHeight = 360;
// Thirty distinct pictures are cycled, so the content changes from one frame to the next.
constexpr int kPictures = 30;
// 300 frames at 30 fps make ten seconds of stream.
constexpr int kStreamFrames = 300;
constexpr int kPayloadType = 96;
// The stream config, the payload parameters and each packet all use this SSRC, so the controller
// routes the packets to the stream.
constexpr uint32_t kSsrc = 0x1234;

const std::vector<rtc::scoped_refptr<I420Buffer>>& Pictures() {
  // Allocated once on first use and never freed, so the pictures outlive every benchmark until the
  // process exits.
  static const auto* pictures = [] {
    auto* out = new std::vector<rtc::scoped_refptr<I420Buffer>>();
    for (int i = 0; i < kPictures; ++i) out->push_back(::test::SyntheticPicture(kDecodeWidth, kDecodeHeight, i));
    return out;
  }();
  return *pictures;
}

VideoFrame Picture(int index) {
  // The index wraps over the 30 pictures while the timestamp keeps rising by 3000 per index; index
  // 31 gives picture 1 with timestamp 93000.
  return ::test::FrameOf(Pictures()[index % kPictures], static_cast<uint32_t>(3000 * index));
}

// What the encoder produced last, kept with its codec-specific figures.
class LastImageSink : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader*) override {
    image_ = image;
    // Retain makes the kept copy hold its own bytes, so the image stays readable after the
    // callback returns.
    image_.Retain();
    // Without codec info, the figures from the previous image are kept.
    if (info != nullptr) info_ = *info;
    // The count lets callers tell whether an Encode call produced an image; a frame dropped by the
    // encoder leaves it unchanged.
    ++images_;
    return Result(Result::OK);
  }
  const EncodedImage& image() const { return image_; }
  const CodecSpecificInfo& info() const { return info_; }
  int images() const { return images_; }

 private:
  EncodedImage image_;
  CodecSpecificInfo info_;
  int images_ = 0;
};

// A running 640x360 VP8 encoder at 1 Mbps, 30 fps, one stream.
std::unique_ptr<VideoEncoder> MakeEncoder(InternalEncoderFactory* factory,
                                          EncodedImageCallback* sink) {
  std::unique_ptr<VideoEncoder> encoder = factory->CreateVideoEncoder(SdpVideoFormat("VP8"));
  VideoCodec codec = ::test::Vp8Codec(kDecodeWidth, kDecodeHeight, {}, 1, 1000);
  encoder->RegisterEncodeCompleteCallback(sink);
  encoder->InitEncode(&codec, ::test::EncoderSettings(1));
  VideoBitrateAllocation allocation;
  // The whole 1,000,000 bps goes to spatial layer 0, temporal layer 0.
  allocation.SetBitrate(0, 0, 1000000);
  // 30 fps matches the 3000-tick timestamp spacing of Picture.
  encoder->SetRates(VideoEncoder::RateControlParameters(allocation, 30.0));
  return encoder;
}

void BM_Vp8Encode360p(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  InternalEncoderFactory factory;
  LastImageSink sink;
  std::unique_ptr<VideoEncoder> encoder = MakeEncoder(&factory, &sink);
  // Building the pictures here keeps their creation out of the first timed iterations.
  Pictures();  // made before the timed loop
  int index = 0;
  for (auto _ : state) encoder->Encode(Picture(index++), nullptr);
  encoder->Release();
}
BENCHMARK(BM_Vp8Encode360p)->Unit(benchmark::kMicrosecond);

// One key frame, then delta frames, in decoding order. Encoding it is
// most of a smoke run's cost, which only needs a few of its frames.
const std::vector<EncodedImage>& Stream() {
  static const auto* stream = [] {
    auto* out = new std::vector<EncodedImage>();
    InternalEncoderFactory factory;
    LastImageSink sink;
    std::unique_ptr<VideoEncoder> encoder = MakeEncoder(&factory, &sink);
    // A smoke run encodes 30 frames instead of 300.
    const int frames = ::test::IsBenchmarkSmokeRun() ? kStreamFrames / 10 : kStreamFrames;
    for (int i = 0; i < frames; ++i) {
      const int before = sink.images();
      encoder->Encode(Picture(i), nullptr);
      // Only images the encoder actually emitted are kept, so the stream can hold fewer entries
      // than the frames that were encoded.
      if (sink.images() > before) out->push_back(sink.image());
    }
    encoder->Release();
    return out;
  }();
  return *stream;
}

class NullDecodedSink : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame& frame) override {
    // Keeps the compiler from discarding the decoded picture as unused.
    benchmark::DoNotOptimize(frame.width());
    return 0;
  }
};

void BM_Vp8Decode360p(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const std::vector<EncodedImage>& stream = Stream();
  InternalDecoderFactory factory;
  std::unique_ptr<VideoDecoder> decoder = factory.CreateVideoDecoder(SdpVideoFormat("VP8"));
  NullDecodedSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.width = kDecodeWidth;
  codec.height = kDecodeHeight;
  // A single core is passed to the decoder.
  decoder->InitDecode(&codec, 1);
  size_t index = 0;
  for (auto _ : state) {
    // The stream starts over at its key frame.
    decoder->Decode(stream[index % stream.size()], false, 0);
    // The index wraps with the modulo above: after the last delta frame the decoder gets the key
    // frame again.
    ++index;
  }
  decoder->Release();
}
BENCHMARK(BM_Vp8Decode360p)->Unit(benchmark::kMicrosecond);

class RenderedFrameSignal : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override { rendered.Set(); }
  rtc::Event rendered;
};

class DiscardingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

void BM_Vp8FrameEndToEnd360p(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  global_config->VideoReceiveExtremeSpeed = true;
  DiscardingTransport transport;
  InternalDecoderFactory decoder_factory;
  RenderedFrameSignal renderer;
  // A real controller, so packets reach the stream by SSRC routing as they would in a call.
  RtpStreamReceiverController controller;
  VideoReceiveStream::Config config(&transport);
  config.rtp.remote_ssrc = kSsrc;
  // The SSRC the stream's own RTCP is sent from, through the discarding transport.
  config.rtp.local_ssrc = 0x5678;
  config.renderer = &renderer;
  config.enable_prerenderer_smoothing = false;
  VideoReceiveStream::Decoder decoder;
  decoder.decoder_factory = &decoder_factory;
  decoder.video_format = SdpVideoFormat("VP8");
  decoder.payload_type = kPayloadType;
  config.decoders.push_back(decoder);
  VideoReceiveStreamParams params;
  params.task_queue_factory = task_queue_factory.get();
  // Without the controller in the params, the OnRtpPacket calls below would have no route to this
  // stream.
  params.receiver_controller = &controller;
  params.config = &config;
  params.clock = Clock::SystemInstance();
  internal::VideoReceiveStream stream(params, global_config.get());
  stream.Start();

  InternalEncoderFactory encoder_factory;
  LastImageSink sink;
  std::unique_ptr<VideoEncoder> encoder = MakeEncoder(&encoder_factory, &sink);
  // Builds each frame's RTP video header from the encoder's VP8 codec-specific info.
  RtpPayloadParams payload_params(kSsrc, nullptr);
  RtpHeaderExtensionMap extensions;
  uint16_t sequence_number = 1;
  int index = 0;
  // Built before the timed loop, as in the encode benchmark.
  Pictures();
  for (auto _ : state) {
    const int before = sink.images();
    encoder->Encode(Picture(index), nullptr);
    ++index;
    if (sink.images() == before) continue;  // dropped by the encoder's rate control
    const EncodedImage& image = sink.image();
    // The index has already been incremented here, so the first frame passes 1.
    const RTPVideoHeader header = payload_params.GetRtpVideoHeader(image, &sink.info(), index);
    // Default payload limits decide how many packets each encoded frame is cut into.
    std::unique_ptr<RtpPacketizer> packetizer = RtpPacketizer::CreateForCodec(
        kVideoCodecVP8, absl::Span<const uint8_t>(image.data(), image.size()),
        RtpPacketizer::PayloadLimits(), header, nullptr);
    while (packetizer->RemainingPackets() > 0) {
      RtpPacketToSend packet(&extensions);
      packet.SetPayloadType(kPayloadType);
      packet.SetSsrc(kSsrc);
      // Sequence numbers keep running across frames, so the receiver sees no gaps; the 16-bit
      // counter wraps after 65535.
      packet.SetSequenceNumber(sequence_number++);
      packet.SetTimestamp(image.Timestamp());
      // If the packetizer cannot fill a packet, the rest of the frame is skipped, and the render
      // wait below then fails.
      if (!packetizer->FillNextPacket(&packet)) break;
      RtpPacketReceived received(&extensions);
      // The sent bytes are parsed back with the same extension map, as if the packet had come off
      // the wire.
      received.Parse(packet.data(), packet.size());
      received.set_arrival_time_ms(Clock::SystemInstance()->NowMs());
      // Video RTP uses a 90 kHz clock.
      received.set_payload_type_frequency(90000);
      controller.OnRtpPacket(received);
    }
    // Frames the encoder dropped take the continue above and never reach this wait, so only
    // encoded frames are waited for.
    if (!renderer.rendered.Wait(1000)) {
      state.SkipWithError("frame not rendered");
      break;
    }
  }
  // The stream stops before the encoder is released, and both stop before the locals they use go
  // out of scope.
  stream.Stop();
  encoder->Release();
}
// Real time is used because decoding and rendering happen on the stream's own queues, not on this
// thread.
BENCHMARK(BM_Vp8FrameEndToEnd360p)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vrtc
