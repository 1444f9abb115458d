// libFuzzer entry point for the echo canceller's analysis core on arbitrary
// render and capture audio (a peer's audio is the render signal), with
// arbitrary interleaving of render and capture blocks and external delay
// reports. Runs the render delay buffer, the delay controller, the
// subtractor, the ERL/ERLE trackers, the stationarity tracker and the reverb
// estimator, as the block processor will.
//   build-asan/modules/audio_processing/aec3_core_fuzzer -max_total_time=20
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/erl_tracker.h"
#include "modules/audio_processing/aec3/erle_tracker.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/render_delay_controller.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "modules/audio_processing/aec3/stationarity_estimator.h"

namespace {

// Reads the fuzz input in order. Once it runs out, Byte returns 0, so every later field reads as
// zero instead of going past the end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Two bytes, low byte first, form one int16 sample: bytes 0x34, 0x12 give 0x1234 = 4660.
  float Sample() {
    int16_t v = 0;
    const uint8_t lo = Byte();
    const uint8_t hi = Byte();
    v = static_cast<int16_t>(lo | (hi << 8));
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vrtc;
  // Inputs above 65536 bytes return at once and run nothing.
  if (size > 64 * 1024)
    return 0;
  Reader in(data, size);
  Aec3Settings settings;
  const uint8_t config = in.Byte();
  // The first byte holds the configuration. Bits 0-1 choose the down-sampling factor: 0 gives 2, 1
  // gives 8, and 2 or 3 give 4. Bits 2-3 give 1 to 4 ERLE sections, bits 4 and 5 set two flags,
  // and bit 6 picks one or two render channels. Bit 7 picks 32000 Hz with two bands, otherwise
  // 16000 Hz with one. For example, 0x85 gives factor 8, two sections, one channel and 32 kHz.
  settings.delay.down_sampling_factor = (config & 3) == 0 ? 2 : (config & 3) == 1 ? 8 : 4;
  settings.erle.num_sections = 1 + ((config >> 2) & 3);
  settings.ep_strength.default_len = (config & 0x10) ? -0.83f : 0.83f;
  settings.echo_audibility.use_stationarity_properties_at_init = (config & 0x20) != 0;
  const size_t render_channels = 1 + ((config >> 6) & 1);
  const int rate = (config & 0x80) ? 32000 : 16000;
  const size_t bands = rate / 16000;

  auto buffer = RenderDelayBuffer::Create(settings, rate, render_channels);
  auto controller = RenderDelayController::Create(settings, rate);
  EchoSubtractor subtractor(settings, render_channels, 1, DetectAec3Optimization());
  NarrowBandDetector detector(settings);
  ErlTracker erl(10);
  ErleTracker erle(settings, 1, 10);
  EchoAudibilityTracker audibility(settings);
  ReverbEstimator reverb(settings, 1);
  Aec3Block render = MakeAec3Block(bands, render_channels);
  std::vector<std::array<float, kBlockSize>> capture(1);
  std::array<float, kFftLengthBy2Plus1> reverb_spectrum{};
  std::vector<SubtractorResult> results;
  // Alignment and estimation are reset once, at the first capture block.
  bool started = false;

  while (!in.empty()) {
    // The low two bits of each op select the step: 0 reads a render block, 1 an external delay,
    // and 2 or 3 a capture block. Bits 2 and 3 are flags, and the high nibble is a partition
    // count.
    const uint8_t op = in.Byte();
    if ((op & 3) == 0) {
      for (auto& band : render) {
        for (auto& channel : band) {
          for (float& v : channel)
            v = in.Sample();
        }
      }
      // A render overrun resets estimation with true. An underrun on the capture side (below)
      // resets it with false.
      if (buffer->InsertRenderBlock(render) == RenderBufferEvent::kOverrun)
        controller->ResetEstimation(true);
    } else if ((op & 3) == 1) {
      // A signed byte times 8 spans -1024 to 1016 ms.
      buffer->SetExternalDelayMs(static_cast<int8_t>(in.Byte()) * 8);
      if (op & 4)
        buffer->ApplyExternalDelay();
    } else {
      for (float& v : capture[0])
        v = in.Sample();
      if (!started) {
        started = true;
        buffer->ResetAlignment();
        controller->ResetEstimation(true);
      }
      if (buffer->PrepareCaptureProcessing() == RenderBufferEvent::kUnderrun)
        controller->ResetEstimation(false);
      const auto delay = controller->EstimateDelay(buffer->DownsampledHistory(),
                                                   buffer->CurrentDelayBlocks(), capture);
      // When the buffer accepts a new estimated delay, the subtractor is told of the echo path
      // change, as the block processor does.
      if (delay && buffer->ApplyEstimatedDelay(delay->delay)) {
        subtractor.HandleEchoPathChange(
            EchoPathChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false));
      }
      const RenderHistoryView& history = buffer->RenderHistory();
      const size_t delay_partitions = op >> 4;  // 0..15, beyond the filter too
      detector.Update(history, delay_partitions);
      subtractor.Process(history, capture, detector, (op & 4) != 0, &results);
      if (op & 8)
        subtractor.ExitInitialState();
      // The spectrum index is taken modulo 13, so it stays within 0..12. The detector, audibility
      // tracker and reverb estimator still get the unreduced value of up to 15.
      const auto& X2 = history.Spectrum(static_cast<int>(delay_partitions % 13))[0];
      // Y2 is flat: every bin holds the scalar y2. E2 copies the refined error spectrum.
      std::vector<std::array<float, kFftLengthBy2Plus1>> Y2(1), E2(1, results[0].E2_refined);
      Y2[0].fill(results[0].y2);
      erl.Update(true, X2, Y2[0]);
      erle.Update(history, subtractor.FilterFrequencyResponses(), X2, Y2, E2, {true}, true);
      audibility.Update(history, reverb_spectrum, static_cast<int>(delay_partitions),
                        delay.has_value());
      reverb.Update(subtractor.FilterImpulseResponses(), subtractor.FilterFrequencyResponses(),
                    erle.LinearFilterQualities(), {static_cast<int>(delay_partitions)}, {true},
                    audibility.IsBlockStationary());
    }
  }
  // Every input returns 0.
  return 0;
}
