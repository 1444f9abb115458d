#include "modules/audio_processing/aec3/render_delay_buffer.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

using ::testing::HasSubstr;

// Collects the buffer's log lines (written at warning severity when the
// configuration asks for it).
class DelayLog {
 public:
  DelayLog() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_WARNING); }
  ~DelayLog() { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE); }
  std::vector<std::string> Lines(const std::string& containing) const {
    std::vector<std::string> lines;
    for (const auto& e : capture_.entries()) {
      if (e.text.find(containing) != std::string::npos) lines.push_back(e.text);
    }
    return lines;
  }
  void Clear() { capture_.Clear(); }

 private:
  platform::ScopedAndroidLogCapture capture_;
};

EchoCanceller3Config LoggingConfig() {
  EchoCanceller3Config config;
  config.delay.log_warning_on_delay_changes = true;
  return config;
}

Aec3Block UniformBlock(size_t bands, size_t channels, float value) {
  Aec3Block block = MakeAec3Block(bands, channels);
  for (auto& band : block) {
    for (auto& channel : band) channel.fill(value);
  }
  return block;
}

TEST(OveloRenderDelayBufferTest, SizesAndDefaultDelay) {
  const EchoCanceller3Config config;
  EXPECT_EQ(RenderRingSizeBlocks(config), 167u);
  EXPECT_EQ(DownsampledRenderRingSize(config), 2448u);
  auto buffer = RenderDelayBuffer::Create(config, 16000, 1);
  // The default of 5 blocks less one block of decimated latency.
  EXPECT_EQ(buffer->CurrentDelay(), 4);
  EXPECT_EQ(buffer->MaximumDelay(), 167 - 1 - 13);
  EXPECT_FALSE(buffer->HasReportedAudioBufferDelay());
}

TEST(OveloRenderDelayBufferTest, ResetStartsTwoBlocksBeforeTheReportedDelay) {
  struct Case {
    int reported_ms;
    int applied_blocks;
  };
  for (const Case& c : {Case{0, 1}, Case{5, 1}, Case{11, 1}, Case{12, 1}, Case{16, 2},
                        Case{40, 8}, Case{-20, 1}, Case{5000, 153}}) {
    auto buffer = RenderDelayBuffer::Create(LoggingConfig(), 48000, 2);
    DelayLog log;
    buffer->ReportAudioBufferDelay(c.reported_ms);
    buffer->ReportAudioBufferDelay(c.reported_ms);
    EXPECT_TRUE(buffer->HasReportedAudioBufferDelay());
    buffer->Reset();
    EXPECT_EQ(log.Lines("Receiving a first externally reported audio buffer delay").size(), 1u);
    EXPECT_THAT(log.Lines("Applying total delay of "),
                ::testing::ElementsAre(HasSubstr("Applying total delay of " +
                                                 std::to_string(c.applied_blocks) + " blocks.")))
        << c.reported_ms;
    EXPECT_EQ(buffer->CurrentDelay(), c.applied_blocks - 1) << c.reported_ms;
  }
}

TEST(OveloRenderDelayBufferTest, AlignToDelayOnlyMovesForANewDelay) {
  auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 16000, 1);
  EXPECT_TRUE(buffer->AlignToDelay(10));
  // The estimate plus the decimated latency, less that latency again.
  EXPECT_EQ(buffer->CurrentDelay(), 10);
  EXPECT_FALSE(buffer->AlignToDelay(10));
  EXPECT_EQ(buffer->CurrentDelay(), 10);
  EXPECT_TRUE(buffer->AlignToDelay(1000));
  EXPECT_EQ(buffer->CurrentDelay(), buffer->MaximumDelay() - 1);
}

TEST(OveloRenderDelayBufferTest, JitterLogsEachNewMaximumOnce) {
  auto buffer = RenderDelayBuffer::Create(LoggingConfig(), 16000, 1);
  const Aec3Block block = UniformBlock(1, 1, 100.f);
  // No estimate yet: the counters stay idle.
  DelayLog log;
  for (int i = 0; i < 3; ++i) {
    buffer->InsertRender(block);
    buffer->InsertRender(block);
    buffer->PrepareCaptureProcessing();
  }
  EXPECT_TRUE(log.Lines("New max number api jitter").empty());
  buffer->AlignToDelay(3);
  for (int i = 0; i < 3; ++i) {
    buffer->InsertRender(block);
    buffer->InsertRender(block);
    buffer->PrepareCaptureProcessing();
  }
  EXPECT_THAT(log.Lines("New max number api jitter"),
              ::testing::ElementsAre(
                  HasSubstr("New max number api jitter observed at render block 8:  2 blocks")));
  // Three more capture blocks make runs of 2 (not above the maximum), 3 and 4.
  for (int i = 0; i < 3; ++i) buffer->PrepareCaptureProcessing();
  EXPECT_THAT(log.Lines("capture block"),
              ::testing::ElementsAre(
                  HasSubstr("New max number api jitter observed at capture block 8:  3 blocks"),
                  HasSubstr("New max number api jitter observed at capture block 9:  4 blocks")));
}

TEST(OveloRenderDelayBufferTest, RenderGainScalesTheStoredBlock) {
  struct Case {
    float gain_db;
    float factor;
  };
  for (const Case& c : {Case{0.f, 1.f}, Case{6.f, 1.99526f}}) {
    EchoCanceller3Config config;
    config.render_levels.render_power_gain_db = c.gain_db;
    auto buffer = RenderDelayBuffer::Create(config, 32000, 2);
    Aec3Block block = MakeAec3Block(2, 2);
    for (size_t b = 0; b < 2; ++b) {
      for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < kBlockSize; ++i) block[b][ch][i] = 0.1f * i + b - 3.f * ch;
      }
    }
    buffer->InsertRender(block);
    const RenderBlockRing& ring = buffer->AlignedRender().block_ring();
    const Aec3Block& stored = ring.buffer[ring.write];
    for (size_t b = 0; b < 2; ++b) {
      for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t i = 0; i < kBlockSize; ++i) {
          if (c.gain_db == 0.f) {
            ASSERT_EQ(stored[b][ch][i], block[b][ch][i]);
          } else {
            ASSERT_NEAR(stored[b][ch][i], c.factor * block[b][ch][i], 1e-4f);
          }
        }
      }
    }
  }
}

TEST(OveloRenderDelayBufferTest, OverrunUnderrunAndExcessRender) {
  const EchoCanceller3Config config;
  {
    // Render alone until the writes catch up with the reads.
    auto buffer = RenderDelayBuffer::Create(config, 16000, 1);
    const Aec3Block block = UniformBlock(1, 1, 1.f);
    int inserted = 0;
    RenderBufferEvent event = RenderBufferEvent::kNone;
    while (event == RenderBufferEvent::kNone && inserted < 1000) {
      event = buffer->InsertRender(block);
      ++inserted;
    }
    EXPECT_EQ(event, RenderBufferEvent::kOverrun);
    // The decimated ring holds 153 blocks and its read position starts one
    // block from the write position, which reaches it after 152 blocks.
    EXPECT_EQ(inserted, 152);
    EXPECT_EQ(buffer->CurrentDelay(), 4);  // reset
  }
  {
    // Capture alone: underruns, and the applied delay shrinks with them.
    auto buffer = RenderDelayBuffer::Create(config, 16000, 1);
    EXPECT_EQ(buffer->PrepareCaptureProcessing(), RenderBufferEvent::kNone);
    EXPECT_EQ(buffer->PrepareCaptureProcessing(), RenderBufferEvent::kUnderrun);
    buffer->SkipCaptureProcessing();
  }
  {
    // Twelve blocks of render ahead, then alternating calls: the first
    // interval after a reset starts from a lowest latency of 0; the second
    // ends in the excess-render reset at capture block 500.
    auto buffer = RenderDelayBuffer::Create(config, 16000, 1);
    const Aec3Block block = UniformBlock(1, 1, 1.f);
    for (int i = 0; i < 12; ++i) buffer->InsertRender(block);
    int excess_at = 0;
    for (int capture = 1; capture <= 600 && excess_at == 0; ++capture) {
      buffer->InsertRender(block);
      if (buffer->PrepareCaptureProcessing() == RenderBufferEvent::kOverrun) excess_at = capture;
    }
    EXPECT_EQ(excess_at, 500);
  }
}

// However far render ran ahead of capture, the reported alignment stays
// within the rings.
TEST(OveloRenderDelayBufferTest, AlignToReportedDelayIsClampedToTheRings) {
  struct Case {
    int render_blocks;
    int capture_blocks;
    int reported_ms;
    int expected_total;
  };
  for (const Case& c : {Case{0, 0, 40, 10 - 0}, Case{100, 0, 4000, 153}, Case{0, 100, 0, 0}}) {
    auto buffer = RenderDelayBuffer::Create(LoggingConfig(), 16000, 1);
    buffer->ReportAudioBufferDelay(c.reported_ms);
    const Aec3Block block = UniformBlock(1, 1, 1.f);
    for (int i = 0; i < c.render_blocks; ++i) buffer->InsertRender(block);
    for (int i = 0; i < c.capture_blocks; ++i) buffer->SkipCaptureProcessing();
    DelayLog log;
    buffer->AlignToReportedDelay();
    // The headroom of 32 samples is less than one block.
    EXPECT_THAT(log.Lines("Applying total delay of "),
                ::testing::ElementsAre(HasSubstr("Applying total delay of " +
                                                 std::to_string(c.expected_total) + " blocks.")));
  }
  auto unreported = RenderDelayBuffer::Create(LoggingConfig(), 16000, 1);
  DelayLog log;
  unreported->AlignToReportedDelay();
  EXPECT_TRUE(log.Lines("Applying total delay").empty());
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
