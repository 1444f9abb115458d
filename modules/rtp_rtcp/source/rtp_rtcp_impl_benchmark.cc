// Cost of the module process step for a call with four RTP/RTCP modules (a
// send and a receive module each for audio and video), as the module process
// thread runs them: every 5 ms of simulated time, each due module's Process.
// Reports, RTT distribution and reliable RTCP resends happen on their usual
// schedules in between.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/test/rtp_rtcp_module_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

void BM_ModuleProcessFourModules(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtp_test::SimulatedClock clock(1000000);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  rtp_test::ModuleRecordingTransport transport;
  transport.keep = false;
  ReceiveStatisticsImpl receive_statistics(&clock);
  rtp_test::RecordingRttStats rtt_stats;
  rtt_stats.set_processed_rtt(50);

  std::vector<std::unique_ptr<ModuleRtpRtcpImpl>> modules;
  for (int i = 0; i < 4; ++i) {
    RtpRtcp::Configuration config;
    config.audio = i < 2;
    config.receiver_only = i % 2 == 1;
    config.clock = &clock;
    config.outgoing_transport = &transport;
    config.receive_statistics = &receive_statistics;
    config.rtt_stats = &rtt_stats;
    config.local_media_ssrc = 1000 + i;
    config.global_config = global.get();
    auto module = std::make_unique<ModuleRtpRtcpImpl>(config);
    module->SetRemoteSSRC(2000 + i);
    module->SetRTCPStatus(RtcpMode::kCompound);
    if (!config.receiver_only) {
      module->SetSendingStatus(true);
      module->OnSendingRtpFrame(0, clock.NowMs(), 96, false);
    }
    modules.push_back(std::move(module));
  }

  for (auto _ : state) {
    clock.AdvanceMs(5);
    for (auto& module : modules) {
      if (module->TimeUntilNextProcess() == 0) module->Process();
    }
  }
  state.counters["rtcp_packets"] = static_cast<double>(transport.rtcp_count);
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ModuleProcessFourModules);

}  // namespace
}  // namespace vrtc
