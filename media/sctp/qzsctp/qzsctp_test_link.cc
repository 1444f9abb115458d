/*
 * Runs two handlers against each other on one thread: each end's outgoing packets are queued for
 * the other with seeded loss, duplication and delay. Step delivers the due packets, ticks both
 * handlers every 20 ms and moves the manual clock on by 1 ms.
 */
#include "media/sctp/qzsctp/qzsctp_test_link.h"

namespace QZSctp {
namespace testing {

HandlerPair::HandlerPair(const LinkOptions& options) : options_(options), random_(options.seed) {
  end_a_.config = options.config;
  end_b_.config = options.config;
  // A's packets go to queue 1 (B's inbox) and B's to queue 0 (A's inbox).
  end_a_.on_send = [this](const uint8_t* data, size_t size) { Enqueue(1, data, size); };
  end_b_.on_send = [this](const uint8_t* data, size_t size) { Enqueue(0, data, size); };
  a_ = std::make_unique<Handler>(&end_a_, &clock_);
  b_ = std::make_unique<Handler>(&end_b_, &clock_);
  next_tick_ = clock_.NowMillis();
}

void HandlerPair::Enqueue(int to, const uint8_t* data, size_t size) {
  std::uniform_real_distribution<double> chance(0, 1);
  // Loss is drawn before duplication, so a dropped packet is never duplicated.
  if (chance(random_) < options_.loss) {
    ++dropped_;
    return;
  }
  int copies = 1;
  if (chance(random_) < options_.duplication) {
    ++copies;
    ++duplicated_;
  }
  std::uniform_int_distribution<int64_t> delay(options_.min_delay_ms, options_.max_delay_ms);
  // Each copy draws its own delay, so duplicates can arrive apart and out of order.
  for (int i = 0; i < copies; ++i) {
    in_flight_[to].emplace(clock_.NowMillis() + delay(random_),
                           std::vector<uint8_t>(data, data + size));
  }
}

void HandlerPair::Step() {
  const int64_t now = clock_.NowMillis();
  for (int to = 0; to < 2; ++to) {
    Handler& handler = to == 0 ? *a_ : *b_;
    while (!in_flight_[to].empty() && in_flight_[to].begin()->first <= now) {
      // The entry is removed from the queue before ReceivePacket runs, so packets the handler
      // sends during the call are queued separately.
      std::vector<uint8_t> packet = std::move(in_flight_[to].begin()->second);
      in_flight_[to].erase(in_flight_[to].begin());
      handler.ReceivePacket(packet.data(), packet.size());
    }
  }
  if (now >= next_tick_) {
    a_->Tick();
    b_->Tick();
    next_tick_ = now + 20;
  }
  clock_.AdvanceMs(1);
}

void HandlerPair::RunFor(int64_t ms) {
  for (int64_t i = 0; i < ms; ++i) Step();
}

bool HandlerPair::RunUntil(const std::function<bool()>& done, int64_t limit_ms) {
  for (int64_t i = 0; i < limit_ms; ++i) {
    if (done()) return true;
    Step();
  }
  return done();
}

}  // namespace testing
}  // namespace QZSctp
