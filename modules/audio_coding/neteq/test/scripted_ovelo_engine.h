// A scripted double of the audio engine library's jitter-buffer functions:
// each call is recorded and answered from the script, so tests can give the
// bridge answers the real engine never gives (rates of 0 or 192 kHz, 500 NACK
// entries, frames of the wrong length).
//
//   test::ScriptedOveloEngine& engine = test::ScriptedOveloEngine::Get();
//   engine.Reset();
//   engine.last_output_rate_hz = 192000;
//   EXPECT_EQ(48000, bridge.last_output_sample_rate_hz());
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_SCRIPTED_OVELO_ENGINE_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_SCRIPTED_OVELO_ENGINE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace test {

struct ScriptedOveloEngine {
  static ScriptedOveloEngine& Get();
  void Reset() { *this = ScriptedOveloEngine(); }

  // Answers.
  int32_t insert_result = 0;
  int32_t last_output_rate_hz = 16000;
  int nack_entries = 0;
  size_t audio_samples_per_channel = 160;
  int audio_rate_hz = 16000;
  size_t audio_channels = 1;
  std::vector<OveloNetEqPacketInfo> packet_infos;
  OveloNetEqNetworkStatistics network_statistics = {};
  const char* receive_name = nullptr;  // fills the 128-byte name buffer, unterminated, when set

  // What the bridge passed.
  int creates = 0;
  int destroys = 0;
  std::vector<OveloNetEqRtpHeader> headers;
  std::vector<OveloNetEqPacketSideInfo> side_infos;
  std::vector<int> payload_lengths;
  std::vector<int> requested_rates;
  uint32_t nack_max = 0;
};

}  // namespace test

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_SCRIPTED_OVELO_ENGINE_H_
