// Costs of the engine jitter buffer's controller: one decision with logging
// off (the production setting) on the common paths, and one packet arrival
// (arrival history, delay manager and its optimizers).
#include <memory>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/neteq/decision_logic.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace ovelo {
namespace {

std::unique_ptr<DecisionLogic> MakeLogic(const vrtc::TickTimer* ticks) {
  NetEqController::Config config;
  config.max_packets_in_buffer = 200;
  config.tick_timer = ticks;
  auto logic = std::make_unique<DecisionLogic>(config);
  logic->SetSampleRate(48000, 480);
  return logic;
}

// Arg 0: the expected packet is there (normal / time stretch); 1: no packet
// (concealment, with its statistics); 2: a packet in the future after
// concealment.
void BM_GetDecisionLoggingOff(benchmark::State& state) {
  vrtc::TickTimer ticks;
  auto logic = MakeLogic(&ticks);
  NetEqController::NetEqStatus status;
  status.target_timestamp = 96000;
  status.expand_mutefactor = 16384;
  status.packet_buffer_info.span_samples = 2880;
  status.packet_buffer_info.span_samples_wait_time = 2880;
  status.packet_buffer_info.num_samples = 2880;
  status.packet_buffer_info.num_packets = 3;
  status.sync_buffer_samples = 480;
  const int kind = static_cast<int>(state.range(0));
  if (kind != 1) {
    NetEqController::PacketInfo next;
    next.timestamp = kind == 0 ? 96000 : 96000 + 4800;
    status.next_packet = next;
  }
  status.last_mode = kind == 2 ? Mode::kExpand : Mode::kNormal;
  status.generated_noise_samples = kind == 2 ? 960 : 0;
  bool reset_decoder = false;
  for (auto _ : state) {
    ticks.Increment();
    benchmark::DoNotOptimize(logic->GetDecision(status, &reset_decoder));
  }
}
BENCHMARK(BM_GetDecisionLoggingOff)->Arg(0)->Arg(1)->Arg(2);

// One 20 ms packet arriving with a little jitter.
void BM_PacketArrived(benchmark::State& state) {
  vrtc::TickTimer ticks;
  auto logic = MakeLogic(&ticks);
  NetEqController::PacketArrivedInfo info;
  info.packet_length_samples = 960;
  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  int n = 0;
  for (auto _ : state) {
    ticks.Increment(n++ % 7 == 0 ? 3 : 2);
    info.main_timestamp = timestamp;
    info.main_sequence_number = sequence_number++;
    timestamp += 960;
    benchmark::DoNotOptimize(logic->PacketArrived(48000, true, info));
  }
}
BENCHMARK(BM_PacketArrived);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
