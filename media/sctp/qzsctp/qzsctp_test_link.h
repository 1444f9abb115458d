// Test support: two QZSctp handlers joined by a simulated link on one thread,
// with a manual clock, seeded loss, duplication, reordering and delay.
//
//   QZSctp::testing::LinkOptions options;
//   options.loss = 0.1;
//   QZSctp::testing::HandlerPair pair(options);
//   pair.RunUntil([&] { return pair.a().status() == QZSctp::Handler::kConnected; }, 5000);
//   pair.a().SendFrame(0, QZSctp::kMessageText, true, true, data, size, nullptr);
//   pair.RunFor(1000);
//   pair.end_b().messages;  // what B received
#ifndef MEDIA_SCTP_QZSCTP_QZSCTP_TEST_LINK_H_
#define MEDIA_SCTP_QZSCTP_QZSCTP_TEST_LINK_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/sctp/qzsctp/qzsctp_handler.h"
#include "rtc_base/monotonic_clock.h"

namespace QZSctp {
namespace testing {

struct LinkOptions {
  double loss = 0;
  double duplication = 0;
  int64_t min_delay_ms = 5;
  // Each packet gets a delay in [min, max]; unequal delays reorder.
  int64_t max_delay_ms = 5;
  uint32_t seed = 1;
  HandlerConfig config;
};

struct ReceivedMessage {
  uint32_t stream_id;
  std::string data;
  FrameParams params;
};

struct Acked {
  uint32_t stream_id;
  uint16_t first_seq;
  uint16_t last_seq;
};

// One end's listener: records what arrived and what was acknowledged, and
// hands packets to the link.
class LinkEnd : public HandlerListener {
 public:
  std::vector<ReceivedMessage> messages;
  std::vector<Acked> acked;
  int connected_calls = 0;
  // Every packet this end put on the wire (before loss).
  std::vector<std::vector<uint8_t>> sent;
  bool keep_sent = false;
  std::function<void(const uint8_t*, size_t)> on_send;
  std::function<void(uint32_t, const uint8_t*, size_t)> on_message;
  HandlerConfig config;

  void OnSendPacket(const uint8_t* data, size_t size, int64_t) override {
    if (keep_sent) sent.emplace_back(data, data + size);
    if (on_send) on_send(data, size);
  }
  void OnRecvFrame(uint32_t sid, const uint8_t* data, size_t size,
                   const FrameParams& params) override {
    messages.push_back({sid, std::string(reinterpret_cast<const char*>(data), size), params});
    if (on_message) on_message(sid, data, size);
  }
  void OnRemoteRecvSuccess(uint32_t sid, uint16_t first, uint16_t last, int64_t) override {
    acked.push_back({sid, first, last});
  }
  void OnHandlerConnected() override { ++connected_calls; }
  HandlerConfig GetHandlerConfig() override { return config; }
};

class HandlerPair {
 public:
  explicit HandlerPair(const LinkOptions& options);

  Handler& a() { return *a_; }
  Handler& b() { return *b_; }
  LinkEnd& end_a() { return end_a_; }
  LinkEnd& end_b() { return end_b_; }
  rtc::ManualMonotonicClock& clock() { return clock_; }
  LinkOptions& options() { return options_; }

  // Moves time on 1 ms at a time: delivers due packets and ticks both
  // handlers every 20 ms.
  void RunFor(int64_t ms);
  // As RunFor until `done` holds; false when `limit_ms` of simulated time
  // passed first.
  bool RunUntil(const std::function<bool()>& done, int64_t limit_ms);
  void Step();

  int64_t packets_dropped() const { return dropped_; }
  int64_t packets_duplicated() const { return duplicated_; }

 private:
  void Enqueue(int to, const uint8_t* data, size_t size);

  LinkOptions options_;
  rtc::ManualMonotonicClock clock_{1000000};
  LinkEnd end_a_;
  LinkEnd end_b_;
  std::unique_ptr<Handler> a_;
  std::unique_ptr<Handler> b_;
  std::mt19937 random_;
  // Per receiver: delivery time -> packets, in arrival order.
  std::multimap<int64_t, std::vector<uint8_t>> in_flight_[2];
  int64_t dropped_ = 0;
  int64_t duplicated_ = 0;
  int64_t next_tick_ = 0;
};

}  // namespace testing
}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_QZSCTP_TEST_LINK_H_
