// Rebuilt packets deferred to the receiving thread's message queue: they are
// offered to recovery after the delivery that made them has returned, and a
// receiver destroyed with reposts pending never sees them.
#include <atomic>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr uint32_t kFecSsrc = 0x20;
constexpr uint32_t kMediaSsrc = 0x10;

RtpPacketReceived Rebuilt(uint16_t seq) {
  const std::string bytes = fec_test::MediaPacket(kMediaSsrc, seq, false, 50, seq);
  RtpPacketReceived packet;
  EXPECT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
  packet.set_fec_recovery_marker(RtpPacketReceived::kRecoveredByFec);
  return packet;
}

TEST(RsFecRepostTest, RebuiltPacketsRunFromTheQueue) {
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  ASSERT_TRUE(thread->Start());
  rtc::ManualMonotonicClock clock(1000);
  fec_test::RecordingRecoveredPacketReceiver call;
  RSfecReceiver::Settings settings;
  settings.header_form = 1;
  settings.repost = true;
  settings.run_limit = 1;  // not used when reposting
  std::unique_ptr<RSfecReceiver> receiver;
  size_t filed_inline = 99;
  thread->Invoke<void>(RTC_FROM_HERE, [&] {
    receiver = std::make_unique<RSfecReceiver>(kFecSsrc, kMediaSsrc, &call, settings, &clock);
    for (uint16_t seq = 1; seq <= 8; ++seq) receiver->OnRtpPacket(Rebuilt(seq));
    filed_inline = receiver->coder().NumMediaPacketsForTesting();
  });
  EXPECT_EQ(filed_inline, 0u);
  std::atomic<size_t> filed{0};
  ASSERT_TRUE(test::WaitUntil([&] {
    filed = thread->Invoke<size_t>(RTC_FROM_HERE,
                                   [&] { return receiver->coder().NumMediaPacketsForTesting(); });
    return filed.load() == 8u;
  }));
  thread->Invoke<void>(RTC_FROM_HERE, [&] { receiver.reset(); });
  thread->Stop();
}

TEST(RsFecRepostTest, DestroyedReceiverDropsPendingReposts) {
  std::unique_ptr<rtc::Thread> thread = rtc::Thread::Create();
  ASSERT_TRUE(thread->Start());
  rtc::ManualMonotonicClock clock(1000);
  fec_test::RecordingRecoveredPacketReceiver call;
  AudioFECReceiver::Settings settings;
  settings.process_rebuilt = true;
  settings.repost = true;
  thread->Invoke<void>(RTC_FROM_HERE, [&] {
    AudioFECReceiver receiver(&call, kFecSsrc, kMediaSsrc, nullptr, nullptr, settings, &clock);
    for (uint16_t seq = 1; seq <= 8; ++seq) receiver.OnRtpPacket(Rebuilt(seq));
    // Gone before its messages run: they must be removed with it.
  });
  // A later task runs after anything the receiver left in the queue.
  std::atomic<bool> ran{false};
  thread->PostTask(RTC_FROM_HERE, [&] { ran = true; });
  ASSERT_TRUE(test::WaitUntil([&] { return ran.load(); }));
  thread->Stop();
}

}  // namespace
}  // namespace vrtc
