// Costs of the receive stages per frame: the reference finder and the frame
// buffer with its estimators on a three-layer VP8 stream (run on a simulated
// decode queue, whose stepping is included); the hostile sequences a peer
// can send through both; and the generic decoder's overhead beside calling
// the libavcodec decoder directly on the same clip in the same run.
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "modules/video_coding/frame_buffer2.h"
#include "modules/video_coding/rtp_frame_reference_finder.h"
#include "modules/video_coding/test/avcodec_test_decoder.h"
#include "modules/video_coding/test/frame_maker.h"
#include "modules/video_coding/test/frame_ordering_fuzz_target.h"
#include "modules/video_coding/test/vpx_test_encoder.h"
#include "modules/video_coding/video_receiver2.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"
#include "test/simulated_clock.h"
#include "test/time_controller.h"

namespace vrtc {
namespace video_coding {
namespace {

class BufferFeeder : public OnCompleteFrameCallback {
 public:
  explicit BufferFeeder(FrameBuffer* buffer) : buffer_(buffer) {}
  void OnCompleteFrame(std::unique_ptr<EncodedFrame> frame) override {
    buffer_->InsertFrame(std::move(frame));
  }

 private:
  FrameBuffer* const buffer_;
};

std::unique_ptr<RtpFrameObject> Vp8LayerFrame(int index, int64_t now_ms) {
  constexpr uint8_t kTids[] = {0, 2, 1, 2};
  test::FrameSpec spec;
  spec.first_seq = static_cast<uint16_t>(3 * index);
  spec.last_seq = static_cast<uint16_t>(3 * index + 2);
  spec.key = index % 300 == 0;
  spec.codec = kVideoCodecVP8;
  spec.timestamp = static_cast<uint32_t>(3000 * index);
  spec.receive_ms = now_ms;
  spec.size = 3000;
  auto& vp8 = spec.video_header.video_type_header.emplace<RTPVideoHeaderVP8>();
  vp8.InitRTPVideoHeaderVP8();
  vp8.pictureId = static_cast<int16_t>(index & 0x7FFF);
  vp8.temporalIdx = kTids[index % 4];
  vp8.tl0PicIdx = static_cast<int16_t>((index / 4) & 0xFF);
  vp8.layerSync = index % 4 == 1 || index % 4 == 2;
  return test::MakeFrame(spec);
}

// One frame every 33 ms: finder, insertion, the wait on the decode queue and
// the delivery with the jitter estimate and timing updates.
void BM_FinderAndFrameBufferPerFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedTimeController time(1000000);
  auto queue = time.task_queue_factory()->CreateTaskQueue("decode", TaskQueueFactory::Priority::HIGH);
  VCMTiming timing(time.clock());
  FrameBuffer buffer(time.clock(), &timing, nullptr, /*burst_control_enabled=*/false);
  BufferFeeder feeder(&buffer);
  RtpFrameReferenceFinder finder(&feeder);
  int64_t delivered = 0;
  int index = 0;
  for (auto _ : state) {
    finder.ManageFrame(Vp8LayerFrame(index++, time.clock()->NowMs()));
    buffer.NextFrame(50, false, queue.get(),
                     [&delivered](std::unique_ptr<EncodedFrame> frame, FrameBuffer::ReturnReason) {
                       if (frame) ++delivered;
                     });
    time.AdvanceTimeMs(33);
  }
  state.counters["delivered"] = static_cast<double>(delivered);
  state.SetItemsProcessed(state.iterations());
  queue = nullptr;
}
BENCHMARK(BM_FinderAndFrameBufferPerFrame);

// The fuzz step's hostile sequences at growing sizes: the cost per frame
// must stay flat (stash and map bounded).
void BM_HostileFramesPerFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const int frames = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  std::vector<uint8_t> bytes = {0};
  for (int i = 0; i < frames; ++i) {
    switch (kind) {
      case 0:  // undecidable frames filling the stash, each retried
        bytes.insert(bytes.end(), {test::kOrderFrame, 3, 0, 0, 30, 0});
        break;
      case 1: {  // five missing references each, filling the frame map
        const uint16_t id = static_cast<uint16_t>(10 * i + 100);
        bytes.insert(bytes.end(), {test::kOrderFrame, 1, 0, test::kOrderDescriptor, 30, 0,
                                   static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 1, 5,
                                   1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
        break;
      }
      default: {  // VP9 picture ids jumping far with 255-frame structures
        const uint16_t pid = static_cast<uint16_t>((i * 9000) & 0x7FFF);
        bytes.insert(bytes.end(), {test::kOrderFrame, 1, 0, test::kOrderHeader, 30, 2,
                                   static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), 0,
                                   static_cast<uint8_t>(i), 0, 8 | 128, 0, 255});
        break;
      }
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(test::RunFrameOrderingOps(bytes.data(), bytes.size()));
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_HostileFramesPerFrame)
    ->Apply([](benchmark::internal::Benchmark* b) {
      test::AddSweepArgs(b, {1000, 10000, 30000}, 1000, {0, 1, 2});
    })
    ->Unit(benchmark::kMillisecond);

class CountingSink : public VCMReceiveCallback, public DecodedImageCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t>, int32_t,
                        VideoContentType) override {
    benchmark::DoNotOptimize(frame.width());
    ++pictures;
    return 0;
  }
  void OnDroppedFrames(uint32_t, int) override {}
  void OnIncomingPayloadType(int) override {}
  void OnDecoderImplementationName(const char*) override {}
  int32_t Decoded(VideoFrame& frame) override {
    benchmark::DoNotOptimize(frame.width());
    ++pictures;
    return 0;
  }
  int64_t pictures = 0;
};

const std::vector<test::VpxFrame>& Clip() {
  static const std::vector<test::VpxFrame> clip =
      test::EncodeVpxClip(kVideoCodecVP8, 1, 120, 320, 240);
  return clip;
}

std::unique_ptr<RtpFrameObject> ClipFrame(size_t index) {
  const test::VpxFrame& source = Clip()[index % Clip().size()];
  test::FrameSpec spec;
  spec.key = source.key;
  spec.codec = kVideoCodecVP8;
  spec.timestamp = static_cast<uint32_t>(3000 * index);
  spec.size = 0;
  auto frame = test::MakeFrame(spec);
  frame->SetEncodedData(EncodedImageBuffer::Create(source.bytes.data(), source.bytes.size()));
  frame->SetRenderTime(1000 + 33 * static_cast<int64_t>(index));
  return frame;
}

// Arg 0: libavcodec directly; 1: through VideoReceiver2 and the generic
// decoder. Both decode the same clip, looping, so the ratio of the two
// figures is the overhead.
void BM_DecodeClip(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const bool through_receiver = state.range(0) == 1;
  test::SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  CountingSink sink;
  test::AvcodecTestDecoder decoder(kVideoCodecVP8);
  VideoReceiver2 receiver(&clock, &timing);
  VideoCodec settings;
  settings.codecType = kVideoCodecVP8;
  settings.plType = 96;
  if (through_receiver) {
    receiver.decoded_frame_callback()->SetUserReceiveCallback(&sink);
    receiver.RegisterExternalDecoder(&decoder, 96);
    receiver.RegisterReceiveCodec(&settings, 1, false);
  } else {
    decoder.InitDecode(&settings, 1);
    decoder.RegisterDecodeCompleteCallback(&sink);
  }
  std::vector<std::unique_ptr<RtpFrameObject>> frames;
  for (size_t i = 0; i < Clip().size(); ++i) frames.push_back(ClipFrame(i));
  size_t index = 0;
  for (auto _ : state) {
    const RtpFrameObject& frame = *frames[index++ % frames.size()];
    if (through_receiver) {
      receiver.Decode(&frame);
    } else {
      decoder.Decode(frame, false, frame.RenderTime());
    }
  }
  state.counters["pictures"] = static_cast<double>(sink.pictures);
  state.SetItemsProcessed(state.iterations());
}
// A smoke run decodes the 120-frame clip once per case instead of ten times.
BENCHMARK(BM_DecodeClip)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Iterations(test::IsBenchmarkSmokeRun() ? 120 : 1200);

}  // namespace
}  // namespace video_coding
}  // namespace vrtc
