// libFuzzer target: arbitrary sequences of pacer operations (enqueues of any
// type, size and stream, time steps forward and backward, rate, window,
// pause and probe changes, process passes). The queue's and prober's
// invariants are fatal checks; at the end every queued packet must still
// leave once the link opens up (zero-size packets included). Built in the fuzzing configuration:
//   build-asan/modules/pacing/pacing_controller_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "modules/pacing/pacing_controller.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

constexpr uint32_t kPaddingSsrc = 0xFFFFFFF0;

// A clock the input moves, also backwards (the pacer must hold it).
class FuzzClock : public Clock {
 public:
  Timestamp Now() const override { return Timestamp::Micros(us_); }
  int64_t NowMs() const override { return us_ / 1000; }
  int64_t NowUs() const override { return us_; }
  uint64_t NowNtp() const override { return static_cast<uint64_t>(us_); }
  int64_t NowNtpMs() const override { return us_ / 1000; }
  // Move clamps at zero: with us_ at 500, Move(-1000) leaves 0. Starting at 1000 s keeps backward
  // steps of at most 255 ms far from that clamp.
  void Move(int64_t us) { us_ = us_ + us < 0 ? 0 : us_ + us; }

 private:
  int64_t us_ = 1000000000;
};

class CountingSender : public PacingController::PacketSender {
 public:
  // Only media is counted, so the final check compares this against the number of enqueues and
  // padding can never make it pass.
  void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet, const PacedPacketInfo&) override {
    if (packet->Ssrc() != kPaddingSsrc) ++media_sent;
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) override {
    std::vector<std::unique_ptr<RtpPacketToSend>> padding;
    // An empty vector lets the input test how the pacer copes when padding is requested but none
    // comes back.
    if (!give_padding) return padding;
    auto packet = pacing_test::MakePacket(kPaddingSsrc, seq++, RtpPacketToSend::Type::kPadding, 0);
    // One padding packet is returned whatever size is asked for, capped at 224 bytes: a request of
    // 1000 bytes gets 224.
    packet->SetPadding(static_cast<size_t>(size.bytes() < 224 ? size.bytes() : 224));
    padding.push_back(std::move(packet));
    return padding;
  }
  int64_t media_sent = 0;
  bool give_padding = true;
  uint16_t seq = 0;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  // Reads past the end yield 0 instead of failing, so an operation cut short by the input still
  // runs with zero arguments.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Two bytes make one 16-bit value in the range 0 to 65535.
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Built once in LLVMFuzzerInitialize and shared by every input, so no input pays for building the
// configuration.
std::unique_ptr<VexoGlobalConfig>& Global() {
  static std::unique_ptr<VexoGlobalConfig> config;
  return config;
}

}  // namespace
}  // namespace vrtc

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  vrtc::Global() = vrtc::pacing_test::GlobalConfigWith({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vrtc::DataRate;
  using vrtc::DataSize;
  using vrtc::TimeDelta;
  vrtc::FuzzClock clock;
  vrtc::CountingSender sender;
  vrtc::Reader in(data, size);
  // The first three input bytes choose the field trials from their low bits, so each input also
  // picks which pacer switches are on.
  const vrtc::pacing_test::FixedTrials trials{
      {"VRTC-Pacer-PadInSilence", (in.Byte() & 1) ? "Enabled" : ""},
      {"VRTC-Pacer-SmallFirstProbePacket", (in.Byte() & 1) ? "Enabled" : ""},
      {"VRTC-Pacer-DrainQueue", (in.Byte() & 1) ? "Disabled" : ""}};
  vrtc::PacingController pacer(&clock, &sender, nullptr, &trials, vrtc::Global().get());
  int64_t media_enqueued = 0;
  uint16_t seq = 0;

  // The cap of 2000 operations bounds the run time of any single input.
  for (int op = 0; !in.empty() && op < 2000; ++op) {
    switch (in.Byte() % 12) {
      case 0:
      case 1:
      case 2: {
        const auto type = static_cast<vrtc::RtpPacketToSend::Type>(in.Byte() % 7);
        // Sizes run from 0 to 1399 bytes, so zero-size packets are enqueued too; SSRCs 0 to 7
        // never match kPaddingSsrc.
        auto packet = vrtc::pacing_test::MakePacket(in.Byte() % 8, seq++, type, in.Word() % 1400,
                                                    static_cast<int8_t>(in.Byte()) - 8);
        packet->set_simulcast_index(in.Byte() % 3);
        pacer.EnqueuePacket(std::move(packet));
        ++media_enqueued;
        break;
      }
      case 3:
        // One step can move up to 6.5535 s forward (65535 × 100 µs), which is past
        // kMaxElapsedTime.
        clock.Move(static_cast<int64_t>(in.Word()) * 100);
        break;
      case 4:
        // Backward steps go up to 255 ms.
        clock.Move(-static_cast<int64_t>(in.Byte()) * 1000);
        break;
      case 5:
      case 6:
        pacer.ProcessPackets();
        break;
      case 7:
        // Zero pacing and zero padding rates are both possible.
        pacer.SetPacingRates(DataRate::KilobitsPerSec(in.Word()), DataRate::KilobitsPerSec(in.Byte()));
        break;
      case 8: {
        const uint8_t window = in.Byte();
        // A byte of 0 removes the window; any other byte gives 100 to 25500 bytes, and the
        // outstanding data of up to 65535 bytes can exceed it and cause congestion.
        pacer.SetCongestionWindow(window == 0 ? DataSize::PlusInfinity() : DataSize::Bytes(window * 100));
        pacer.UpdateOutstandingData(DataSize::Bytes(in.Word()));
        break;
      }
      case 9:
        if (in.Byte() & 1) {
          pacer.Pause();
        } else {
          pacer.Resume();
        }
        break;
      case 10:
        // A rate of at least 1 kbps is used, and cluster ids 0 to 3 repeat, so a cluster can be
        // created with an id that is already in use.
        pacer.CreateProbeCluster(DataRate::KilobitsPerSec(1 + in.Word()), in.Byte() % 4);
        break;
      case 11:
        pacer.SetAccountForAudioPackets(in.Byte() & 1);
        pacer.SetQueueTimeLimit(TimeDelta::Millis(in.Word()));
        sender.give_padding = in.Byte() & 1;
        break;
    }
    (void)pacer.OldestPacketWaitTime();
    (void)pacer.ExpectedQueueTime();
    (void)pacer.TimeUntilNextProbe();
  }

  // Open the link: everything queued must leave.
  pacer.Resume();
  // No window and a very high rate mean neither congestion nor the budget can hold packets back.
  pacer.SetCongestionWindow(DataSize::PlusInfinity());
  pacer.SetPacingRates(DataRate::KilobitsPerSec(10000000), DataRate::Zero());
  sender.give_padding = false;
  // A probe pass may send a single packet, so allow a pass per packet and
  // per probe.
  for (int i = 0; i < 100000 && sender.media_sent < media_enqueued; ++i) {
    // Each pass steps the clock 5 ms, so the budget is refilled before every pass.
    clock.Move(5000);
    pacer.ProcessPackets();
  }
  // If any enqueued packet never left, the program aborts, which libFuzzer reports as a crash.
  if (sender.media_sent != media_enqueued) std::abort();
  return 0;
}
