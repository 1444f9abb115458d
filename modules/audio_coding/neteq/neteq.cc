#include "modules/audio_coding/neteq/neteq.h"

#include <atomic>

#include "modules/audio_coding/neteq/neteq_impl.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

// The receive channel may ask for a dump; say once per process that none is
// written rather than once per stream.
std::atomic<bool> g_dump_warning_pending{true};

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
