#include "modules/audio_coding/neteq/neteq.h"

#include <atomic>

#include "modules/audio_coding/neteq/neteq_impl.h"
#include "modules/audio_coding/neteq/neteq_impl_v1.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The receive channel may ask for a dump; say once per process that none is
// written rather than once per stream.
std::atomic<bool> g_dump_warning_pending{true};

// The engine's jitter buffer is reported once per process, at its first use.
std::atomic<bool> g_engine_report_pending{true};

}  // namespace

NetEq::Config::Config() = default;
NetEq::Config::Config(const Config&) = default;
NetEq::Config::Config(Config&&) = default;
NetEq::Config::~Config() = default;
NetEq::Config& NetEq::Config::operator=(const Config&) = default;
NetEq::Config& NetEq::Config::operator=(Config&&) = default;

std::string NetEq::Config::ToString() const {
  std::string text;
  text += "sample_rate_hz=" + std::to_string(sample_rate_hz);
  text += ", enable_post_decode_vad=" + std::string(BoolText(enable_post_decode_vad));
  text += ", max_packets_in_buffer=" + std::to_string(max_packets_in_buffer);
  text += ", min_delay_ms=" + std::to_string(min_delay_ms);
  text += ", enable_fast_accelerate=" + std::string(BoolText(enable_fast_accelerate));
  text += ", enable_muted_state=" + std::string(BoolText(enable_muted_state));
  text += ", enable_rtx_handling=" + std::string(BoolText(enable_rtx_handling));
  text += ", enable_neteq_qz=" + std::string(BoolText(enable_neteq_qz));
  text += ", enable_neteq_v2=" + std::string(BoolText(enable_neteq_v2));
  text += ", dump_file_name=" + dump_file_name;
  return text;
}

NetEq* NetEq::Create(const Config& config, Clock* clock,
                     const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory) {
  if (VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.load()) {
    RTC_LOG(LS_INFO) << "vrtc::NetEqImplV1";
    if (g_engine_report_pending.exchange(false)) {
      std::vector<std::string> fields = {"1004", "200003", "OveloNetEq", "0"};
      PostRtcEvent("rtcAudioEvent", 0, fields);
    }
    // The engine writes no dump either; the name is not used.
    return new NetEqImplV1(config);
  }
  // A dump name used to leave the receiver without any jitter buffer, and
  // every receive operation needs one: build it and say the dump is not
  // written.
  if (!config.dump_file_name.empty() && g_dump_warning_pending.exchange(false)) {
    RTC_LOG(LS_WARNING) << "NetEq dump requested (" << config.dump_file_name
                        << "); no dump is written";
  }
  RTC_LOG(LS_INFO) << "vrtc::NetEqImpl";
  return new NetEqImpl(config, NetEqImpl::Dependencies(config, clock, decoder_factory));
}

std::vector<uint16_t> NetEq::GetNackListWithLossInfo(int64_t /*round_trip_time_ms*/,
                                                     uint64_t /*channel_loss_count*/,
                                                     int /*reserved*/, bool /*flag*/) const {
  return {};
}

double NetEq::UpdateNetworkQuality(uint32_t /*delay_estimate_ms*/, int64_t /*channel_figure_a*/,
                                   int64_t /*channel_figure_b*/, float /*fraction_lost*/) {
  return -1.0;
}

}  // namespace vrtc
