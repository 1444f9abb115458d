/*
 * Drives RenderDelayBuffer through its public calls with constant or noise blocks. The tests check
 * ring sizes, the activity flag, delay targets, underrun, overrun and excess-render handling, log
 * output and the stored transforms. Most expected counts follow from the single block of decimated
 * latency each reset leaves, which each insert raises by one and each capture lowers by one.
 */
#include "modules/audio_processing/aec3/render_delay_buffer.h"

#include <memory>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Every band and channel gets the same value, so each block's band-0 energy is value² × 64.
Aec3Block ConstantBlock(float value, size_t bands = 1, size_t channels = 1) {
  Aec3Block block = MakeAec3Block(bands, channels);
  for (auto& band : block) {
    for (auto& channel : band)
      channel.fill(value);
  }
  return block;
}

TEST(RenderDelayBufferTest, DefaultRingSizesAndMaximumDelay) {
  Aec3Settings settings;
  // 287 = 273 blocks of span + 13 partitions + 1, 4368 = 16 samples × 273 blocks, and 273 = 287 -
  // 1 - 13.
  EXPECT_EQ(287u, RenderRingSizeBlocks(settings));
  EXPECT_EQ(4368u, DownsampledRenderRingSize(settings));
  auto buffer = RenderDelayBuffer::Create(settings, 16000, 1);
  EXPECT_EQ(273, buffer->MaxDelayBlocks());
  EXPECT_EQ(287, buffer->RenderHistory().block_ring().size);
  EXPECT_EQ(287, buffer->RenderHistory().spectrum_ring().size);
  EXPECT_EQ(287, buffer->RenderHistory().fft_ring().size);
  EXPECT_EQ(4368, buffer->DownsampledHistory().size);
  // Three bands at 48 kHz, two channels.
  auto wide = RenderDelayBuffer::Create(settings, 48000, 2);
  EXPECT_EQ(3u, wide->RenderHistory().Block(0).size());
  EXPECT_EQ(2u, wide->RenderHistory().Block(0)[0].size());
}

TEST(RenderDelayBufferTest, TwentyLoudBlocksRaiseTheActivityFlagForOneCaptureBlock) {
  Aec3Settings settings;
  auto buffer = RenderDelayBuffer::Create(settings, 16000, 1);
  // Energy 101^2 * 64 is above the 100^2 * 64 limit; 100 is not.
  const Aec3Block loud = ConstantBlock(101.f);
  const Aec3Block at_limit = ConstantBlock(100.f);
  // Each insert followed by a capture keeps the decimated latency at one block, so neither
  // underrun nor overrun interferes.
  for (int i = 0; i < 30; ++i) {
    buffer->InsertRenderBlock(at_limit);
    buffer->PrepareCaptureProcessing();
    ASSERT_FALSE(buffer->RenderHistory().render_activity()) << i;
  }
  // The counter reaches 20 on the twentieth loud insert; the at-limit blocks before added nothing.
  for (int i = 1; i <= 20; ++i) {
    buffer->InsertRenderBlock(loud);
    buffer->PrepareCaptureProcessing();
    EXPECT_EQ(i == 20, buffer->RenderHistory().render_activity()) << i;
  }
  // The count starts again.
  buffer->InsertRenderBlock(loud);
  buffer->PrepareCaptureProcessing();
  // Publishing reset the counter to 0, so this twenty-first loud block only makes it 1.
  EXPECT_FALSE(buffer->RenderHistory().render_activity());
}

TEST(RenderDelayBufferTest, ExternalDelayGivesTheResetTarget) {
  struct Case {
    int delay_ms;
    int target_blocks;
  };
  // 12 ms is 3 blocks and 3 - 2 = 1; 100 ms is 25 blocks, giving 23; 5000 ms is 1250 blocks,
  // giving 1248, capped at 273; -40 ms counts as 0.
  for (const Case& c : {Case{0, 1}, Case{8, 1}, Case{12, 1}, Case{100, 23}, Case{-40, 1},
                        Case{5000, 273}}) {
    SCOPED_TRACE(c.delay_ms);
    auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
    EXPECT_FALSE(buffer->HasExternalDelay());
    test::ScopedLogCapture log(rtc::LS_INFO);
    buffer->SetExternalDelayMs(c.delay_ms);
    buffer->ResetAlignment();
    EXPECT_TRUE(buffer->HasExternalDelay());
    EXPECT_TRUE(log.Contains("Receiving a first externally reported audio buffer delay of " +
                             std::to_string(c.delay_ms) + " ms."));
    EXPECT_TRUE(log.Contains("Applying total delay of " + std::to_string(c.target_blocks) +
                             " blocks."));
    // The reset leaves one block of downsampled latency.
    EXPECT_EQ(c.target_blocks - 1, buffer->CurrentDelayBlocks());
  }
}

TEST(RenderDelayBufferTest, ApplyingTheHeldDelayChangesNothing) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  aec3_test::NoiseSource noise(1, 1000.f);
  Aec3Block block = MakeAec3Block(1, 1);
  for (int i = 0; i < 10; ++i) {
    noise.Fill(&block[0][0]);
    buffer->InsertRenderBlock(block);
    buffer->PrepareCaptureProcessing();
  }
  // Latency is 1 after ten insert-capture pairs, so the total applied is 6.
  EXPECT_TRUE(buffer->ApplyEstimatedDelay(5));
  const int delay = buffer->CurrentDelayBlocks();
  EXPECT_EQ(5, delay);
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The held delay returns early, before ApplyTotalDelay, so nothing is logged.
  EXPECT_FALSE(buffer->ApplyEstimatedDelay(5));
  EXPECT_FALSE(log.Contains("Applying total delay"));
  EXPECT_EQ(delay, buffer->CurrentDelayBlocks());
  EXPECT_TRUE(buffer->ApplyEstimatedDelay(7));
  EXPECT_EQ(7, buffer->CurrentDelayBlocks());
  // The view reads 7 blocks plus the one block of downsampled latency back.
  const RenderBlockRing& ring = buffer->RenderHistory().block_ring();
  EXPECT_EQ(&buffer->RenderHistory().Block(0), &ring.buffer[ring.Offset(ring.write, -8)]);
}

TEST(RenderDelayBufferTest, CaptureOutrunningRenderUnderrunsAndShortensTheDelay) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  const Aec3Block block = ConstantBlock(500.f);
  for (int i = 0; i < 12; ++i) {
    buffer->InsertRenderBlock(block);
    buffer->PrepareCaptureProcessing();
  }
  // The total becomes 7 with the one block of latency.
  ASSERT_TRUE(buffer->ApplyEstimatedDelay(6));
  // Render stops; capture goes on.
  int underruns = 0;
  int first_underrun = -1;
  // The first capture consumes the last waiting sub-block and returns kNone; the remaining four
  // underrun, leaving a held delay of 2.
  for (int i = 0; i < 5; ++i) {
    const RenderBufferEvent event = buffer->PrepareCaptureProcessing();
    if (event == RenderBufferEvent::kUnderrun) {
      ++underruns;
      if (first_underrun < 0)
        first_underrun = i;
    } else {
      EXPECT_EQ(RenderBufferEvent::kNone, event);
      // Once latency reaches 0, nothing refills it without render.
      EXPECT_LT(first_underrun, 0) << "no recovery without render";
    }
  }
  ASSERT_GE(first_underrun, 0);
  EXPECT_EQ(5 - first_underrun, underruns);
  // Each underrun took one block off the held delay of 6.
  EXPECT_FALSE(buffer->ApplyEstimatedDelay(static_cast<size_t>(6 - underruns)));
}

TEST(RenderDelayBufferTest, PersistentExcessRenderResetsTheAlignment) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  const Aec3Block block = ConstantBlock(500.f);
  // Render keeps ten blocks ahead of capture.
  for (int i = 0; i < 10; ++i)
    buffer->InsertRenderBlock(block);
  test::ScopedLogCapture log(rtc::LS_INFO);
  int first_overrun = -1;
  // Latency is now 11, and each insert-capture pair below keeps it there.
  for (int i = 0; i < 600 && first_overrun < 0; ++i) {
    buffer->InsertRenderBlock(block);
    if (buffer->PrepareCaptureProcessing() == RenderBufferEvent::kOverrun)
      first_overrun = i;
  }
  // Checked every 250 capture blocks; the first period's minimum starts at 0.
  EXPECT_EQ(499, first_overrun);
  // Capture call 500 closes the second interval, whose minimum latency is 11.
  EXPECT_TRUE(log.Contains("Excess render blocks detected at block 500"));
}

TEST(RenderDelayBufferTest, UnderrunLogIsThrottled) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  test::ScopedLogCapture log(rtc::LS_INFO);
  int underruns = 0;
  // The first call consumes the reset's one block of latency; the other 19 underrun.
  for (int i = 0; i < 20; ++i)
    underruns += buffer->PrepareCaptureProcessing() == RenderBufferEvent::kUnderrun ? 1 : 0;
  EXPECT_GE(underruns, 18);
  int lines = 0;
  for (const std::string& text : log.texts(rtc::LS_INFO))
    lines += text.find("Render buffer underrun detected at block ") != std::string::npos ? 1 : 0;
  // The underruns come within one 2000 ms throttle interval, so only the first is logged.
  EXPECT_EQ(1, lines);
}

TEST(RenderDelayBufferTest, RenderFarAheadOfCaptureOverruns) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  const Aec3Block block = ConstantBlock(500.f);
  int overruns = 0;
  // The decimated ring fills after at most 272 inserts, since it holds 273 sub-blocks and one is
  // unread after the reset.
  for (int i = 0; i < 600; ++i)
    overruns += buffer->InsertRenderBlock(block) == RenderBufferEvent::kOverrun ? 1 : 0;
  EXPECT_GT(overruns, 0);
  // After the reset the buffer works again.
  EXPECT_NE(RenderBufferEvent::kUnderrun, buffer->PrepareCaptureProcessing());
}

TEST(RenderDelayBufferTest, StoresTheSpectrumOfEachRenderBlockWithItsPredecessor) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  aec3_test::NoiseSource noise(3, 3000.f);
  Aec3Block previous = MakeAec3Block(1, 1);
  Aec3Block block = MakeAec3Block(1, 1);
  for (int i = 0; i < 4; ++i) {
    // `previous` keeps the block inserted before, matching the block the buffer pairs the new one
    // with.
    previous = block;
    noise.Fill(&block[0][0]);
    buffer->InsertRenderBlock(block);
  }
  const RenderHistoryView& history = buffer->RenderHistory();
  BlockFft fft;
  ComplexSpectrum X;
  fft.PaddedFft(block[0][0], previous[0][0], BlockFft::Window::kRectangular, &X);
  // Without capture calls, the write slot holds the last block's transform and spectrum.
  const auto& stored = history.fft_ring().buffer[history.fft_ring().write][0];
  std::array<float, kFftLengthBy2Plus1> power;
  X.Spectrum(absl::MakeSpan(power));
  const auto& stored_power = history.spectrum_ring().buffer[history.spectrum_ring().write][0];
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_FLOAT_EQ(X.re[k], stored.re[k]);
    EXPECT_FLOAT_EQ(power[k], stored_power[k]);
  }
  // Spectral sums over 2 and 3 spectra from the read position.
  std::array<float, kFftLengthBy2Plus1> two, three, single;
  // The three-block sum from the paired call must equal the single sum over three.
  history.SpectralSums(2, 3, &two, &three);
  history.SpectralSum(3, &single);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    EXPECT_FLOAT_EQ(three[k], single[k]);
}

}  // namespace
}  // namespace vrtc
