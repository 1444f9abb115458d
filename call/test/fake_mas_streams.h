// Stand-ins for the receive streams and congestion controllers the adaptive
// subscription manager reads, with figures a test sets directly. The video
// fake keeps the four flags the manager writes and derives the management
// status from them as the real stream does.
//
//   vrtc::test::FakeMASVideo video(1001);
//   video.max_bps = 800000;
//   manager->OnAddVideoReceiveStream(&video, figures.Controller(0));
#ifndef CALL_TEST_FAKE_MAS_STREAMS_H_
#define CALL_TEST_FAKE_MAS_STREAMS_H_

#include <stdint.h>

#include <map>

#include "call/mas_streams.h"

namespace vrtc {
namespace test {

// Each getter returns a public field and each setter stores into one, so a test sets what the
// manager reads and reads back what the manager wrote.
class FakeMASVideo : public MASVideoStream {
 public:
  explicit FakeMASVideo(uint32_t ssrc, bool screen = false) : ssrc(ssrc), screen(screen) {}

  uint32_t RemoteSsrc() const override { return ssrc; }
  bool IsScreenShare() const override { return screen; }
  int32_t view_priority() const override { return view_priority_value; }
  void set_view_priority(int32_t priority) override { view_priority_value = priority; }
  void set_peer_priority(int32_t priority) override { peer_priority = priority; }
  void set_downgrade_indication(int32_t indication) override { downgrade_indication = indication; }
  void set_mas_managed(bool value) override { mas_managed = value; }
  void set_mas_muted(bool value) override { mas_muted = value; }
  void set_mas_degraded(bool value) override { mas_degraded = value; }
  void set_mas_perf_limited(bool value) override { mas_perf_limited = value; }
  // Unmanaged gives 0 whatever the other flags say. Muted wins over degraded: managed, muted,
  // degraded and perf-limited gives 5, and without perf-limited gives 3. Degraded alone gives 2,
  // or 4 with perf-limited. Managed with neither gives 1.
  int32_t MasManagementStatus() const override {
    if (!mas_managed) return 0;
    if (mas_muted) return mas_perf_limited ? 5 : 3;
    if (mas_degraded) return mas_perf_limited ? 4 : 2;
    return 1;
  }
  // The window is ignored. `maximum` picks max_bps over avg_bps, and red_ratio comes back the same
  // either way.
  MASReceivingBitrate ReceivingBitrate(bool maximum, int64_t /*window_ms*/) const override {
    return MASReceivingBitrate{maximum ? max_bps : avg_bps, red_ratio};
  }
  float BlockRatio() const override { return block_ratio; }
  int64_t RttMs() const override { return rtt_ms; }

  uint32_t ssrc;
  bool screen;
  int32_t view_priority_value = 0;
  int32_t peer_priority = 0;
  int32_t downgrade_indication = 0;
  bool mas_managed = false;
  bool mas_muted = false;
  bool mas_degraded = false;
  bool mas_perf_limited = false;
  uint32_t avg_bps = 0;
  uint32_t max_bps = 0;
  double red_ratio = 0.0;
  float block_ratio = 0.0f;
  int64_t rtt_ms = 0;
};

// The defaults count as receiving at 32000 bps average and 40000 bps peak, so an audio stream the
// test leaves alone still contributes audio bitrate.
class FakeMASAudio : public MASAudioStream {
 public:
  explicit FakeMASAudio(uint32_t ssrc) : ssrc(ssrc) {}

  uint32_t RemoteSsrc() const override { return ssrc; }
  bool IsReceiving() const override { return receiving; }
  uint32_t ReceivingBitrateBps(bool maximum, int64_t /*window_ms*/) const override {
    return maximum ? max_bps : avg_bps;
  }
  float BlockRatio() const override { return block_ratio; }
  Rates PlayoutRates() const override { return rates; }
  int64_t AverageRttMs() const override { return rtt_ms; }

  uint32_t ssrc;
  bool receiving = true;
  uint32_t avg_bps = 32000;
  uint32_t max_bps = 40000;
  float block_ratio = 0.0f;
  Rates rates;
  int64_t rtt_ms = 0;
};

// Figures per controller. The controllers are opaque keys handed out by
// Controller(i): the manager only passes them back here.
class FakeCongestionFigures : public MASCongestionFigures {
 public:
  struct Figures {
    uint32_t send_side_bps = 0;
    uint32_t receive_side_bps = 0;
    int loss_percent = 0;
    // Counts LossPercent calls made with reset set.
    int loss_resets = 0;
  };

  // The key is the address of keys_[index], so each index 0 to 7 gives its own stable pointer. It
  // is only compared and used as a map key, never dereferenced.
  ReceiveSideCongestionController* Controller(int index) {
    return reinterpret_cast<ReceiveSideCongestionController*>(&keys_[index]);
  }
  // operator[] creates a zeroed entry on first use. The test writes into the same entry the
  // overrides below read.
  Figures& Of(int index) { return figures_[Controller(index)]; }

  // An unknown controller gets a zeroed entry, so it reports 0 bps.
  uint32_t SendSideEstimateBps(ReceiveSideCongestionController* controller) override {
    return figures_[controller].send_side_bps;
  }
  uint32_t ReceiveSideEstimateBps(ReceiveSideCongestionController* controller) override {
    return figures_[controller].receive_side_bps;
  }
  // A reset is counted but leaves loss_percent as it was, so the same figure comes back until the
  // test changes it.
  int LossPercent(ReceiveSideCongestionController* controller, bool reset) override {
    Figures& f = figures_[controller];
    if (reset) ++f.loss_resets;
    return f.loss_percent;
  }

 private:
  // Only the addresses of these bytes matter; eight of them bound the valid controller indices.
  char keys_[8] = {};
  std::map<ReceiveSideCongestionController*, Figures> figures_;
};

}  // namespace test
}  // namespace vrtc

#endif  // CALL_TEST_FAKE_MAS_STREAMS_H_
