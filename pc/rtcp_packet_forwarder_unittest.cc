/*
 * Checks that forwarded packets arrive on the worker thread in order, with the same buffer data
 * and times, and that packets still queued when the forwarder is destroyed are never delivered.
 */
#include "pc/rtcp_packet_forwarder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Records the data pointer, not a copy, so the test can tell a shared buffer from a copied one.
struct Delivered {
  const uint8_t* data;
  size_t size;
  int64_t time_us;
  rtc::Thread* thread;
};

TEST(RtcpPacketForwarderTest, DeliversSharedBuffersOnTheWorkerInArrivalOrder) {
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> network = rtc::Thread::Create();
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(network->Start());
  std::mutex mutex;
  std::vector<Delivered> delivered;
  RtcpPacketForwarder forwarder(worker.get(), [&](rtc::CopyOnWriteBuffer packet, int64_t time_us) {
    std::lock_guard<std::mutex> lock(mutex);
    delivered.push_back(Delivered{packet.cdata(), packet.size(), time_us, rtc::Thread::Current()});
  });
  std::vector<rtc::CopyOnWriteBuffer> sent;
  // Sizes 8 to 57 and times 1000 to 1049 let each delivery be matched to its packet.
  for (int i = 0; i < 50; ++i) sent.emplace_back(static_cast<size_t>(8 + i));
  // Invoke waits until the network thread has posted all 50 packets.
  network->Invoke<void>(RTC_FROM_HERE, [&] {
    for (size_t i = 0; i < sent.size(); ++i) forwarder.OnRtcpPacket(sent[i], static_cast<int64_t>(1000 + i));
  });
  ASSERT_TRUE(test::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return delivered.size() == sent.size();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(delivered[i].time_us, static_cast<int64_t>(1000 + i));
    EXPECT_EQ(delivered[i].size, sent[i].size());
    EXPECT_EQ(delivered[i].data, sent[i].cdata()) << "the buffer is shared, not copied";
    EXPECT_EQ(delivered[i].thread, worker.get());
  }
}

TEST(RtcpPacketForwarderTest, PacketsPendingAtDestructionAreDropped) {
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  ASSERT_TRUE(worker->Start());
  std::atomic<int> delivered{0};
  rtc::Event hold;
  // Keep the worker busy so that the packets stay queued.
  worker->PostTask(RTC_FROM_HERE, [&hold] { hold.Wait(rtc::Event::kForever); });
  {
    RtcpPacketForwarder forwarder(worker.get(), [&](rtc::CopyOnWriteBuffer, int64_t) { ++delivered; });
    for (int i = 0; i < 10; ++i) forwarder.OnRtcpPacket(rtc::CopyOnWriteBuffer(size_t{20}), i);
  }
  // Released only after the forwarder is gone, so all ten packets are still queued when it is
  // destroyed.
  hold.Set();
  std::atomic<bool> drained{false};
  // Runs after anything queued before it, so once it is seen, any surviving delivery would already
  // have been counted.
  worker->PostTask(RTC_FROM_HERE, [&drained] { drained = true; });
  ASSERT_TRUE(test::WaitUntil([&] { return drained.load(); }));
  EXPECT_EQ(delivered.load(), 0);
}

}  // namespace
}  // namespace vrtc
