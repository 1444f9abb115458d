/*
 * Tests the text form and the merging of AudioOptions: the empty text, a printing order set by the
 * fields rather than by assignment, a full listing that leaves out the two unprinted fields, and a
 * merge that keeps what the change does not set.
 */
#include "api/audio_options.h"

#include <string>

#include "gtest/gtest.h"

namespace rtcmedia {
namespace {

TEST(AudioOptionsTest, EmptyText) {
  EXPECT_EQ(AudioOptions().ToString(), "AudioOptions {}");
}

TEST(AudioOptionsTest, TextListsSetOptionsInOrder) {
  AudioOptions options;
  // Assigned in the opposite order to the one printed, to show that the fields decide the order.
  options.audio_jitter_buffer_max_packets = 50;
  options.echo_cancellation = true;
  EXPECT_EQ(options.ToString(), "AudioOptions {aec: 1, audio_jitter_buffer_max_packets: 50, }");
}

TEST(AudioOptionsTest, TextOfEveryOptionSkipsTheUnlabelledOnes) {
  AudioOptions options;
  options.echo_cancellation = false;
  // Set but missing from the expected text, like the adaptor config set below.
  options.builtin_aec_state = -1;
  options.auto_gain_control = true;
  options.noise_suppression = true;
  options.noise_suppression_ex = false;
  options.highpass_filter = true;
  options.stereo_swapping = false;
  options.audio_jitter_buffer_max_packets = 200;
  options.audio_jitter_buffer_fast_accelerate = false;
  // Negative values print with their sign, because the value is cast to int.
  options.audio_jitter_buffer_min_delay_ms = -5;
  options.audio_jitter_buffer_enable_rtx_handling = true;
  options.typing_detection = true;
  options.experimental_agc = false;
  options.experimental_ns = false;
  options.residual_echo_detector = true;
  options.howling_detector = true;
  options.tx_agc_target_dbov = 3;
  options.tx_agc_digital_compression_gain = 9;
  options.tx_agc_limiter = true;
  options.combined_audio_video_bwe = false;
  options.audio_network_adaptor = true;
  options.audio_network_adaptor_config = "adaptor config";
  EXPECT_EQ(options.ToString(),
            "AudioOptions {aec: 0, agc: 1, ns: 1, ns ex: 0, hf: 1, swap: 0, "
            "audio_jitter_buffer_max_packets: 200, audio_jitter_buffer_fast_accelerate: 0, "
            "audio_jitter_buffer_min_delay_ms: -5, "
            "audio_jitter_buffer_enable_rtx_handling: 1, typing: 1, experimental_agc: 0, "
            "experimental_ns: 0, residual_echo_detector: 1, howling_detector: 1, "
            "tx_agc_target_dbov: 3, tx_agc_digital_compression_gain: 9, "
            "tx_agc_limiter: 1, combined_audio_video_bwe: 0, audio_network_adaptor: 1, }");
}

TEST(AudioOptionsTest, SetAllOverwritesOnlySetOptions) {
  AudioOptions base;
  base.echo_cancellation = true;
  base.auto_gain_control = true;
  base.builtin_aec_state = 0;
  base.audio_network_adaptor_config = "a";

  AudioOptions change;
  change.auto_gain_control = false;
  change.builtin_aec_state = 1;
  change.tx_agc_target_dbov = 6;
  change.audio_network_adaptor_config = "b";

  base.SetAll(change);
  EXPECT_EQ(base.echo_cancellation, true);  // unset in change: kept
  EXPECT_EQ(base.auto_gain_control, false);
  EXPECT_EQ(base.builtin_aec_state, 1);
  EXPECT_EQ(base.tx_agc_target_dbov, 6);
  EXPECT_EQ(base.audio_network_adaptor_config, "b");
  EXPECT_FALSE(base.noise_suppression.has_value());

  // Merging an empty record must change nothing, which the equality check confirms.
  AudioOptions same = base;
  base.SetAll(AudioOptions());
  EXPECT_EQ(base, same);
}

}  // namespace
}  // namespace rtcmedia
