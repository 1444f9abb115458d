// Drives the bitrate allocator with streams, estimates and remote consumers'
// reports taken from the input: the reports come from peers, so no record may
// make the arithmetic overflow, divide by zero or loop.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <vector>

#include "call/bitrate_allocator.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace {

// Reads values of fixed size from the input in order; once the input runs out, the missing bytes
// read as zero, so Take never fails and a run simply ends when empty() turns true.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  template <typename T>
  T Take() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    // A value cut short by the end of the input keeps zeros in its remaining bytes; copying
    // through the byte buffer avoids an unaligned read.
    for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) bytes[i] = data_[pos_++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Stream : public vrtc::BitrateAllocatorObserver {
 public:
  uint32_t OnBitrateUpdated(const vrtc::AllocatedRateUpdate& update) override {
    const int64_t target = update.target_bitrate.bps();
    // An even target reports a third of itself as protection; an odd target reports the stored
    // protection value, which may exceed the target; a zero target reports nothing.
    return static_cast<uint32_t>(target > 0 ? (target % 2 == 0 ? target / 3 : protection) : 0);
  }
  void GetCurrentSendBitrate(uint32_t* bitrate_bps) override { *bitrate_bps = send_bps; }
  bool IsPaused() override { return paused; }
  uint32_t protection = 0;
  uint32_t send_bps = 0;
  bool paused = false;
};

class Call : public vrtc::BitrateAllocator::LimitObserver {
 public:
  void OnAllocationLimitsChanged(vrtc::AllocationLimits) override {}
};

class Network : public vrtc::MediaNetworkObserver {
 public:
  void OnMediaNetworkAvailable(bool) override {}
};

std::unique_ptr<VexoGlobalConfig> MakeConfig() {
  // Logging is switched off so that log output does not take up run time.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return vrtc::pacing_test::GlobalConfigWith({{"enable_e2e_bitrate_allocate", "true"},
                                              {"enable_smooth_loss", "true"},
                                              {"enable_stream_pause_probe", "true"},
                                              {"enable_screen_specific_bitrate_alloc", "true"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process and shared by every input, while each input gets a fresh allocator and
  // fresh streams.
  static std::unique_ptr<VexoGlobalConfig> config = MakeConfig();
  Input in(data, size);
  Call call;
  Network network;
  vrtc::BitrateAllocator allocator(&call, config.get());
  allocator.SetMediaNetworkObserver(&network);
  Stream streams[6];
  std::vector<vrtc::RemoteConsumerFeedback> feedback;
  int64_t now_ms = 20000;
  // At most 64 operations per input. Bits 3 and 4 of op pick the action, the whole op modulo 6
  // picks the stream, bit 7 is the update flag or the paused flag, and bit 6 decides whether
  // feedback is passed.
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint8_t op = in.Take<uint8_t>();
    Stream* stream = &streams[op % 6];
    switch ((op >> 3) % 4) {
      case 0: {
        vrtc::MediaStreamAllocationConfig c;
        c.min_bitrate_bps = in.Take<uint32_t>();
        c.max_bitrate_bps = in.Take<uint32_t>();
        c.pad_up_bitrate_bps = in.Take<uint32_t>();
        // Read as signed, so the priority bitrate can be negative.
        c.priority_bitrate_bps = in.Take<int32_t>();
        c.enforce_min_bitrate = in.Take<uint8_t>() & 1;
        // 0 to 15.9375 in steps of 1/16, zero included.
        c.bitrate_priority = in.Take<uint8_t>() / 16.0;
        c.pause_eligible = in.Take<uint8_t>() & 1;
        c.content_type = in.Take<uint8_t>() % 4;
        stream->send_bps = in.Take<uint32_t>();
        stream->protection = in.Take<uint32_t>();
        allocator.AddObserver(stream, c, op & 0x80);
        break;
      }
      case 1:
        // May remove a stream that was never added or has already been removed.
        allocator.RemoveObserver(stream);
        break;
      case 2: {
        vrtc::RemoteConsumerFeedback record;
        record.observer = stream;
        record.bitrate_bps = in.Take<uint32_t>();
        record.expected_fec_ratio = in.Take<uint16_t>();
        record.spatial_layer = in.Take<int16_t>();
        record.temporal_layer = in.Take<int16_t>();
        record.max_downgrade_layer = in.Take<uint16_t>();
        // At most 64 records. They are never cleared, so they can still name streams that have
        // been removed.
        if (feedback.size() < 64) feedback.push_back(record);
        break;
      }
      default: {
        vrtc::TargetTransferRate estimate;
        // Time advances 0 to 65535 ms per estimate and may stay the same.
        now_ms += in.Take<uint16_t>();
        estimate.at_time = vrtc::Timestamp::Millis(now_ms);
        estimate.target_rate = vrtc::DataRate::BitsPerSec(in.Take<uint32_t>());
        estimate.stable_target_rate = vrtc::DataRate::BitsPerSec(in.Take<uint32_t>());
        // Any float bit pattern, including negative values, NaN and infinity; the round trip time
        // can also be negative.
        estimate.network_estimate.loss_rate_ratio = in.Take<float>();
        estimate.network_estimate.round_trip_time = vrtc::TimeDelta::Micros(in.Take<int32_t>());
        stream->paused = op & 0x80;
        // A null pointer keeps the reports of earlier estimates; the scenario is 0 to 3.
        allocator.OnTransferRateEstimate(estimate, (op & 0x40) ? &feedback : nullptr,
                                         in.Take<uint8_t>() % 4);
        allocator.GetStartBitrate(stream);
        break;
      }
    }
  }
  return 0;
}
