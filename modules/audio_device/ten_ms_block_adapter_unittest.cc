/*
 * Tests TenMsBlockAdapter against an AudioDeviceBuffer wired to a recording test transport whose
 * playout source yields i modulo 30000 for the i-th sample, so each played sample's position can
 * be checked. The cases cover a device buffer exactly 10 ms long, a short transport frame,
 * recording cut into blocks with combined delays, and a fatal zero rate. A last case compares
 * request counts and sample sums with an independent Python model, across buffer sizes that do and
 * do not divide 480 frames.
 */
#include "modules/audio_device/ten_ms_block_adapter.h"

#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/types/span.h"

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "test/audio/recording_audio_transport.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

class TenMsBlockAdapterTest : public ::testing::Test {
 protected:
  TenMsBlockAdapterTest()
      : factory_(CreateDefaultTaskQueueFactory()), buffer_(factory_.get()) {
    transport_.SetPlayoutSource([](size_t i) { return static_cast<int16_t>(i % 30000); });
    buffer_.RegisterAudioCallback(&transport_);
  }

  void SetRates(uint32_t rate, size_t channels) {
    buffer_.SetPlayoutSampleRate(rate);
    buffer_.SetPlayoutChannels(channels);
    buffer_.SetRecordingSampleRate(rate);
    buffer_.SetRecordingChannels(channels);
  }

  std::unique_ptr<TaskQueueFactory> factory_;
  AudioDeviceBuffer buffer_;
  test::RecordingAudioTransport transport_;
};

TEST_F(TenMsBlockAdapterTest, OneTenMsDeviceBufferIsOneRequest) {
  SetRates(44100, 1);
  TenMsBlockAdapter adapter(&buffer_);
  std::vector<int16_t> out(441);
  adapter.GetPlayoutData(absl::MakeSpan(out), 0);
  // At 44100 Hz a 441-sample device buffer equals one block, so one request fills it and the last
  // sample is index 440.
  EXPECT_EQ(transport_.playout_requests(), 1u);
  EXPECT_EQ(out[440], 440);
}

TEST_F(TenMsBlockAdapterTest, ShortTransportFrameGivesSilence) {
  SetRates(48000, 1);
  // The transport answers with fewer frames than asked, so the adapter must overwrite the preset
  // 77s with zeros.
  transport_.SetPlayoutShort(true);
  TenMsBlockAdapter adapter(&buffer_);
  std::vector<int16_t> out(480, 77);
  adapter.GetPlayoutData(absl::MakeSpan(out), 0);
  EXPECT_EQ(out, std::vector<int16_t>(480, 0));
}

TEST_F(TenMsBlockAdapterTest, RecordingIsCutIntoBlocksWithTheLastPlayoutDelay) {
  SetRates(48000, 2);
  TenMsBlockAdapter adapter(&buffer_);
  std::vector<int16_t> play(2 * 192);
  // This playout call saves 42 ms as the playout delay that the recorded blocks below carry.
  adapter.GetPlayoutData(absl::MakeSpan(play), 42);
  std::vector<int16_t> chunk(2 * 192);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<int16_t>(i);
  for (int i = 0; i < 5; ++i) adapter.DeliverRecordedData(chunk, 8);
  // 5 × 192 = 960 frames: two whole 480-frame blocks.
  ASSERT_EQ(transport_.recorded_calls(), 2u);
  for (const auto& call : transport_.calls()) {
    EXPECT_EQ(call.samples_per_channel, 480u);
    EXPECT_EQ(call.channels, 2u);
    // The expected 50 is the saved 42 ms playout delay plus the 8 ms recording delay.
    EXPECT_EQ(call.total_delay_ms, 50u);
  }
  const std::vector<int16_t> recorded = transport_.recorded_samples();
  for (size_t i = 0; i < recorded.size(); ++i) {
    // Blocks cut across chunk boundaries still reproduce the chunks back to back, so sample i
    // equals i modulo 384.
    ASSERT_EQ(recorded[i], static_cast<int16_t>(i % chunk.size())) << i;
  }
}

TEST(TenMsBlockAdapterDeathTest, DirectionWithoutWholeFramePer10msIsFatal) {
  auto factory = CreateDefaultTaskQueueFactory();
  AudioDeviceBuffer buffer(factory.get());
  // A rate of 0 gives 0 frames per 10 ms, which the check in GetPlayoutData rejects before any
  // request.
  buffer.SetPlayoutSampleRate(0);
  buffer.SetPlayoutChannels(1);
  TenMsBlockAdapter adapter(&buffer);
  std::vector<int16_t> out(10);
  EXPECT_DEATH(adapter.GetPlayoutData(absl::MakeSpan(out), 0), "");
}

// A reference model of the adapter written apart from it: the sequence of
// requests and the samples every device buffer receives, for device buffer
// sizes that do and do not divide 10 ms, playout and recording.
constexpr char kAdapterModel[] = R"PY(
import sys
import numpy as np
rate, frames_per_buffer, buffers = [int(x) for x in open(sys.argv[1]).read().split()]
block = rate // 100
signal = (np.arange(block * (buffers * frames_per_buffer // block + 2)) % 30000).astype(np.int16)
store = np.zeros(0, dtype=np.int16)
requests = 0
out = []
for _ in range(buffers):
    while len(store) < frames_per_buffer:
        store = np.concatenate([store, signal[requests * block:(requests + 1) * block]])
        requests += 1
    out.append(store[:frames_per_buffer])
    store = store[frames_per_buffer:]
# Recording: the same buffers fed in; every whole block goes out.
recorded = np.concatenate(out)
blocks = len(recorded) // block
delivered = recorded[:blocks * block].astype(np.int64)
print(requests, int(recorded.astype(np.int64).sum()), blocks, int(delivered.sum()))
)PY";

TEST_F(TenMsBlockAdapterTest, PlayoutMatchesPythonModel) {
  // The test is skipped when python3 cannot import numpy.
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3 with numpy is not installed (scripts/install-deps.sh)");
  }
  SetRates(48000, 1);
  // For 441-frame buffers, 50 buffers consume 22050 samples, so the model expects 46 requests of
  // 480 and 45 recorded blocks with 450 samples left over. 96 frames divide 480 and give 10 of
  // each.
  for (size_t frames_per_buffer : {96u, 441u, 512u, 1000u}) {
    SCOPED_TRACE(frames_per_buffer);
    // Each size gets its own buffer and transport so that request and call counts start from zero.
    auto factory = CreateDefaultTaskQueueFactory();
    AudioDeviceBuffer buffer(factory.get());
    buffer.SetPlayoutSampleRate(48000);
    buffer.SetPlayoutChannels(1);
    test::RecordingAudioTransport transport;
    transport.SetPlayoutSource([](size_t i) { return static_cast<int16_t>(i % 30000); });
    buffer.RegisterAudioCallback(&transport);
    buffer.SetRecordingSampleRate(48000);
    buffer.SetRecordingChannels(1);
    TenMsBlockAdapter adapter(&buffer);
    constexpr int kBuffers = 50;
    int64_t sum = 0;
    std::vector<int16_t> out(frames_per_buffer);
    for (int i = 0; i < kBuffers; ++i) {
      adapter.GetPlayoutData(absl::MakeSpan(out), 0);
      for (int16_t s : out) sum += s;
      // What was played is recorded back, in the same device buffer sizes.
      adapter.DeliverRecordedData(out, 0);
    }
    int64_t recorded_sum = 0;
    for (int16_t s : transport.recorded_samples()) recorded_sum += s;
    std::ostringstream input;
    input << 48000 << " " << frames_per_buffer << " " << kBuffers;
    // The model prints requests, played sum, delivered blocks and delivered sum on one line,
    // matching the expected string's order and trailing newline.
    const test::CommandResult model = test::RunPythonScript(kAdapterModel, input.str());
    ASSERT_EQ(model.exit_status, 0) << model.output;
    std::ostringstream expected;
    expected << transport.playout_requests() << " " << sum << " " << transport.recorded_calls()
             << " " << recorded_sum << "\n";
    EXPECT_EQ(model.output, expected.str());
  }
}

}  // namespace
}  // namespace vrtc
