// The mobile echo controller as the engine's processing module drives it.
#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/echo_control_mobile_impl.h"

namespace vrtc {
namespace ovelo {
namespace {

// Treats each buffer as a hundredth of a second, so the phase is a 700 Hz sine continuing across
// frame_index; each channel is offset by ch radians so that channels differ.
void FillBuffer(AudioBuffer* buffer, float amplitude, int frame_index) {
  for (size_t ch = 0; ch < buffer->num_channels(); ++ch) {
    for (size_t i = 0; i < buffer->num_frames(); ++i) {
      const double phase = 2.0 * M_PI * 700.0 * (frame_index * buffer->num_frames() + i) /
                           (100.0 * buffer->num_frames());
      buffer->channels()[ch][i] = amplitude * static_cast<float>(std::sin(phase + ch));
    }
  }
}

// At 16 kHz, expects one controller per capture-render pair and one 160-sample run per pair in the
// packed render, so 2 capture and 1 render channels give 320 samples.
TEST(OveloEchoControlMobileTest, OneCancellerPerChannelPairAndPackedRunsPerPair) {
  struct Case {
    size_t capture_channels;
    size_t render_channels;
  };
  for (const Case& c : {Case{2, 1}, Case{1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.capture_channels << " capture, " << c.render_channels << " render");
    EchoControlMobileImpl aecm;
    aecm.Initialize(16000, c.render_channels, c.capture_channels);
    EXPECT_EQ(aecm.num_controllers(), c.capture_channels * c.render_channels);
    EXPECT_EQ(aecm.routing_mode(), EchoControlMobileImpl::kSpeakerphone);
    EXPECT_FALSE(aecm.is_comfort_noise_enabled());

    AudioBuffer render(16000, c.render_channels, 16000, c.render_channels, 16000, c.render_channels);
    FillBuffer(&render, 3000.0f, 0);
    std::vector<int16_t> packed;
    EchoControlMobileImpl::PackRenderAudioBuffer(&render, c.capture_channels, c.render_channels, &packed);
    ASSERT_EQ(packed.size(), 160 * c.capture_channels * c.render_channels);
    // Each run holds one render channel's band, cycling through the render
    // channels.
    for (size_t run = 0; run < c.capture_channels * c.render_channels; ++run) {
      // With 2 capture and 1 render channels both runs come from render channel 0; with 1 capture
      // and 2 render channels, run 0 comes from channel 0 and run 1 from channel 1.
      const float* source = render.channels_const()[run % c.render_channels];
      for (size_t i = 0; i < 160; ++i) {
        // Packed samples are the source floats rounded to the nearest integer; amplitude 3000
        // keeps them inside int16.
        ASSERT_EQ(packed[run * 160 + i], static_cast<int16_t>(std::lround(source[i]))) << run << " " << i;
      }
    }
    aecm.ProcessRenderAudio(packed.data(), packed.size());

    AudioBuffer capture(16000, c.capture_channels, 16000, c.capture_channels, 16000, c.capture_channels);
    FillBuffer(&capture, 2000.0f, 0);
    // Render audio is fed before capture, as the processing module does for each frame.
    EXPECT_EQ(aecm.ProcessCaptureAudio(&capture, 50), 0);
  }
}

// At 48 kHz the buffers split into three bands, and after every frame the test expects bands 1 and
// 2 of both capture channels to hold only zeros.
TEST(OveloEchoControlMobileTest, HighBandsAreSilencedAt48kHz) {
  EchoControlMobileImpl aecm;
  aecm.Initialize(16000, 1, 2);
  AudioBuffer capture(48000, 2, 48000, 2, 48000, 2);
  // Five frames, with the sine continuing through frame, so the controller processes a continuing
  // signal rather than a single frame.
  for (int frame = 0; frame < 5; ++frame) {
    AudioBuffer render(48000, 1, 48000, 1, 48000, 1);
    FillBuffer(&render, 4000.0f, frame);
    // Split before packing, the same way the capture buffer is split.
    render.SplitIntoBands();
    std::vector<int16_t> packed;
    EchoControlMobileImpl::PackRenderAudioBuffer(&render, 2, 1, &packed);
    aecm.ProcessRenderAudio(packed.data(), packed.size());

    FillBuffer(&capture, 4000.0f, frame);
    capture.SplitIntoBands();
    ASSERT_EQ(capture.num_bands(), 3u);
    ASSERT_EQ(aecm.ProcessCaptureAudio(&capture, 20), 0);
    for (size_t ch = 0; ch < 2; ++ch) {
      for (size_t band = 1; band < 3; ++band) {
        for (size_t i = 0; i < capture.num_frames_per_band(); ++i) {
          ASSERT_EQ(capture.split_bands_const(band)[ch][i], 0.0f);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
