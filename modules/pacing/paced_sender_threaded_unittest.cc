// The paced sender across threads: its lock is released while the router
// sends, so enqueues and rate changes from other threads proceed during a
// send, and the "PacerThread" process thread drives it for real.
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/pacing/paced_sender.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/pacing/test/pacing_test_helpers.h"
#include "modules/pacing/test/recording_packet_router.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "modules/utility/include/process_thread.h"
#include "system_wrappers/include/clock.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;
using pacing_test::MakePacket;

// Wraps one 200-byte video packet in a vector, because EnqueuePackets only takes batches.
std::vector<std::unique_ptr<RtpPacketToSend>> OnePacket(uint32_t ssrc, uint16_t seq) {
  std::vector<std::unique_ptr<RtpPacketToSend>> packets;
  packets.push_back(MakePacket(ssrc, seq, Type::kVideo, 200));
  return packets;
}

// No process thread is given, so the test runs Process itself on the simulated clock.
TEST(PacedSenderThreadedTest, EnqueueFromAnotherThreadCompletesDuringTheSend) {
  rtp_test::SimulatedClock clock(100000);
  auto global = pacing_test::GlobalConfigWith({});
  pacing_test::RecordingPacketRouter router;
  PacedSender pacer(&clock, &router, nullptr, nullptr, nullptr, global.get());
  pacer.SetPacingRates(DataRate::KilobitsPerSec(1000), DataRate::Zero());
  pacer.EnqueuePackets(OnePacket(1, 1));

  std::atomic<bool> enqueued{false};
  std::atomic<bool> completed_during_send{false};
  std::thread other;
  router.set_on_send([&] {
    // The callback is cleared first, so the second packet's send does not start another thread.
    router.set_on_send(nullptr);
    // The thread is kept in `other`, which is declared outside, and joined only after Process has
    // returned.
    other = std::thread([&] {
      pacer.EnqueuePackets(OnePacket(2, 1));
      enqueued = true;
    });
    // Still inside the send: a pacer that kept its lock would block the
    // other thread until the deadline.
    completed_during_send = test::WaitUntil([&] { return enqueued.load(); });
  });
  // 5 ms at 1000 kbps refills 625 bytes, enough for the 200-byte packet.
  clock.AdvanceMs(5);
  pacer.Process();
  other.join();
  EXPECT_TRUE(completed_during_send);
  // At least one packet: the packet enqueued during the send can leave in the same pass, since 425
  // bytes of budget remain.
  EXPECT_GE(router.sent_count(), 1u);
  // Keeps moving the clock and running passes until both packets have reached the router.
  EXPECT_TRUE(test::WaitUntil([&] {
    clock.AdvanceMs(5);
    pacer.Process();
    return router.sent_count() == 2u;
  }));
}

// Uses the real clock and a real process thread, so the pacer's timing and locking run as in
// production.
TEST(PacedSenderThreadedTest, FourEnqueuersAndRateChangesWhilePacerThreadSends) {
  auto global = pacing_test::GlobalConfigWith({});
  pacing_test::RecordingPacketRouter router;
  std::unique_ptr<ProcessThread> pacer_thread = ProcessThread::Create("PacerThread");
  PacedSender pacer(Clock::SystemInstance(), &router, nullptr, nullptr, pacer_thread.get(),
                    global.get());
  pacer.SetPacingRates(DataRate::KilobitsPerSec(20000), DataRate::KilobitsPerSec(100));
  // Capture starts before Start, so the attach log line cannot be missed.
  test::ScopedLogCapture log(rtc::LS_INFO);
  pacer_thread->Start();
  char address[32];
  // Formats the address the same way ProcessThreadAttached does, so the expected text matches
  // exactly.
  snprintf(address, sizeof(address), "%" PRIxPTR, reinterpret_cast<uintptr_t>(pacer_thread.get()));
  EXPECT_TRUE(test::WaitUntil(
      [&] { return log.Contains(std::string("ProcessThreadAttached 0x") + address); }));

  constexpr int kThreads = 4;
  constexpr int kPacketsPerThread = 500;
  std::atomic<bool> stop_changes{false};
  std::thread changer([&] {
    int round = 0;
    while (!stop_changes) {
      // The pacing rate cycles from 5,000 to 24,000 kbps. Padding is 100 kbps every third round.
      pacer.SetPacingRates(DataRate::KilobitsPerSec(5000 + 1000 * (round % 20)),
                           DataRate::KilobitsPerSec(round % 3 == 0 ? 100 : 0));
      // Round 7k pauses and round 7k+1 resumes, so the pacer keeps going in and out of pause under
      // load.
      if (round % 7 == 0) pacer.Pause();
      if (round % 7 == 1) pacer.Resume();
      // Round 0 asks for cluster id 0, which the controller treats as the stream probe.
      if (round % 11 == 0) pacer.CreateProbeCluster(DataRate::KilobitsPerSec(30000), round);
      pacer.SetCongestionWindow(round % 5 == 0 ? DataSize::Bytes(100000) : DataSize::PlusInfinity());
      pacer.UpdateOutstandingData(DataSize::Bytes(round % 50 * 1000));
      int64_t total = 0;
      int64_t padding = 0;
      pacer.GetSendRates(&total, &padding);
      (void)pacer.QueueSizeData();
      (void)pacer.ExpectedQueueTime();
      ++round;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> enqueuers;
  for (int t = 0; t < kThreads; ++t) {
    enqueuers.emplace_back([&pacer, t] {
      for (int i = 0; i < kPacketsPerThread; ++i) {
        // The ssrc 10+t marks the thread, and the sequence number rises with i; the final order
        // check relies on both.
        pacer.EnqueuePackets(OnePacket(static_cast<uint32_t>(10 + t), static_cast<uint16_t>(i)));
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (auto& thread : enqueuers) thread.join();
  stop_changes = true;
  changer.join();
  // The changer may have left the pacer paused, congested or slow. These calls let the whole
  // backlog drain.
  pacer.Resume();
  pacer.SetCongestionWindow(DataSize::PlusInfinity());
  pacer.SetPacingRates(DataRate::KilobitsPerSec(50000), DataRate::Zero());

  auto media_sent = [&] {
    size_t media = 0;
    // Counts only packets whose ssrc is not 0xBADD. The enqueuers use ssrcs 10 to 13, so this is
    // the count of their packets.
    for (const auto& sent : router.sent()) media += sent.ssrc != 0xBADD;
    return media;
  };
  // Must reach exactly 4 × 500 = 2,000 media packets.
  EXPECT_TRUE(test::WaitUntil([&] { return media_sent() == kThreads * kPacketsPerThread; }))
      << media_sent() << " media packets sent";
  // The thread is stopped before detaching, so no pass runs during the order check.
  pacer_thread->Stop();
  pacer.DetachFromProcessThread();

  // Each enqueuer's packets left in its own order.
  std::vector<int> last_seq(kThreads, -1);
  for (const auto& sent : router.sent()) {
    if (sent.ssrc == 0xBADD) continue;
    // Maps ssrc 10–13 back to thread index 0–3.
    const int t = static_cast<int>(sent.ssrc) - 10;
    // Strictly greater, since sequence numbers 0 to 499 are unique within each thread.
    EXPECT_GT(static_cast<int>(sent.sequence_number), last_seq[t]);
    last_seq[t] = sent.sequence_number;
  }
}

}  // namespace
}  // namespace vrtc
