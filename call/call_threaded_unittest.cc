// The call's locking with real threads: a FEC rebuild inside a delivery
// while a stream factory waits for the receive lock, and deliveries on two
// threads while streams come and go.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "call/internal/call_impl.h"
#include "call/test/call_test_fakes.h"
#include "gtest/gtest.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using call_test::CallHarness;
using call_test::RtcpReceiverReport;
using call_test::RtpBytes;

// A reader/writer lock that lets no new reader in while a writer waits: a
// thread taking it shared twice deadlocks if a writer queued in between.
class WriterPreferringLock : public RWLockWrapper {
 public:
  // Builds the pthread lock with the glibc writer-preferring, non-recursive kind, so a writer
  // blocked in LockExclusive keeps new readers out. The attribute object can be destroyed once the
  // lock is initialised.
  WriterPreferringLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~WriterPreferringLock() override { pthread_rwlock_destroy(&lock_); }
  void LockExclusive() override {
    // The count goes up before the thread blocks on the write lock and down once it holds it, so
    // another thread can see that a writer is queued. The test polls this to time its second
    // delivery.
    writers_waiting.fetch_add(1);
    pthread_rwlock_wrlock(&lock_);
    writers_waiting.fetch_sub(1);
  }
  void UnlockExclusive() override { pthread_rwlock_unlock(&lock_); }
  void LockShared() override { pthread_rwlock_rdlock(&lock_); }
  void UnlockShared() override { pthread_rwlock_unlock(&lock_); }

  // Public so the test can poll it. It counts writers blocked in LockExclusive, not writers that
  // hold the lock.
  std::atomic<int> writers_waiting{0};

 private:
  pthread_rwlock_t lock_;
};

// The delivery thread sits inside DeliverPacket when the stream's callback starts a FlexFEC stream
// creation, which needs the receive lock exclusively. Once that writer is queued, the callback
// delivers a rebuilt packet from the same thread. The test passes only if that packet reaches the
// stream without waiting behind the queued writer.
TEST(CallThreadedTest, FecRebuildInsideADeliveryDoesNotWaitBehindAWriter) {
  auto lock = std::make_unique<WriterPreferringLock>();
  WriterPreferringLock* lock_ptr = lock.get();
  CallHarness::Options options;
  options.receive_lock = std::move(lock);
  CallHarness harness(std::move(options));
  internal::Call* call = harness.call();
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(5));
  call_test::RecordingVideoReceiveStream* recording = harness.video_receive_streams[0];

  std::thread writer;
  std::atomic<bool> writer_done{false};
  FlexfecReceiveStream* fec_stream = nullptr;
  const rtc::CopyOnWriteBuffer rebuilt = RtpBytes(5, 77);
  // Like a FEC decoder: on the first media packet, rebuild one synchronously,
  // but only once a stream factory is queued for the receive lock.
  recording->on_packet = [&](const RtpPacketReceived& packet) {
    // The rebuilt packet comes back through this same callback marked recovered. Returning early
    // keeps it from starting a second writer thread.
    if (packet.recovered()) return;
    // Captures by reference and blocks until the delivery thread gives the receive lock back.
    writer = std::thread([&] {
      FlexfecReceiveStream::Config config(nullptr);
      config.remote_ssrc = 90;
      config.payload_type = 118;
      config.protected_media_ssrcs = {5};
      fec_stream = call->CreateFlexfecReceiveStream(config);
      writer_done = true;
    });
    // Makes the recovered delivery happen only while a writer is actually queued, the case a
    // writer-preferring lock turns into a deadlock.
    ASSERT_TRUE(::test::WaitUntil([&] { return lock_ptr->writers_waiting.load() > 0; },
                                  10000));
    call->OnRecoveredVideoPacket(rebuilt.cdata(), rebuilt.size());
  };

  std::atomic<bool> delivered{false};
  std::thread deliverer([&] {
    call->DeliverPacket(MediaType::VIDEO, RtpBytes(5, 1), -1);
    delivered = true;
  });
  if (!::test::WaitUntil([&] { return delivered.load(); }, 10000)) {
    ADD_FAILURE() << "delivery deadlocked behind the waiting writer";
    // A deadlocked thread cannot be joined, and destroying a joinable std::thread would terminate
    // anyway, so the process is stopped here.
    std::abort();  // the stuck threads cannot be joined
  }
  deliverer.join();
  writer.join();
  EXPECT_TRUE(writer_done.load());
  const std::vector<call_test::ReceivedRtp> packets = recording->TakePackets();
  // Two packets are expected: the original media packet first, then the rebuilt one.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_TRUE(packets[1].recovered);
  // Clears the callback before teardown so no later packet touches the locals it captures.
  recording->on_packet = nullptr;
  call->DestroyFlexfecReceiveStream(fec_stream);
  call->DestroyVideoReceiveStream(stream);
}

// Two threads keep delivering RTP, RTCP and recovered packets for SSRCs 100 to 103 (video) and 200
// to 203 (audio). Meanwhile the main thread runs 30 rounds that create and destroy receive streams
// on those SSRCs plus an audio send stream. The test checks only that nothing crashes or hangs.
TEST(CallThreadedTest, DeliveriesOnTwoThreadsWhileStreamsComeAndGo) {
  CallHarness harness;
  internal::Call* call = harness.call();
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  auto deliver = [&](MediaType media, uint32_t first_ssrc) {
    uint16_t seq = 0;
    while (!stop.load()) {
      // Each pass raises seq once per SSRC, so by 4 in all; the uint16_t wraps after 65535.
      for (uint32_t ssrc = first_ssrc; ssrc < first_ssrc + 4; ++ssrc) {
        call->DeliverPacket(media, RtpBytes(ssrc, ++seq), -1);
        call->DeliverPacket(media, RtcpReceiverReport(ssrc), -1);
        // The rebuilt copy repeats the sequence number just delivered on that SSRC.
        const rtc::CopyOnWriteBuffer rebuilt = RtpBytes(ssrc, seq);
        if (media == MediaType::VIDEO) {
          call->OnRecoveredVideoPacket(rebuilt.cdata(), rebuilt.size());
        } else {
          call->OnRecoveredAudioPacket(rebuilt.cdata(), rebuilt.size());
        }
      }
      delivered.fetch_add(1);
    }
  };
  std::thread video_thread(deliver, MediaType::VIDEO, 100);
  std::thread audio_thread(deliver, MediaType::AUDIO, 200);
  for (int round = 0; round < 30; ++round) {
    std::vector<VideoReceiveStream*> video;
    std::vector<AudioReceiveStream*> audio;
    for (uint32_t i = 0; i < 4; ++i) {
      video.push_back(call->CreateVideoReceiveStream(CallHarness::VideoReceiveConfig(100 + i)));
      audio.push_back(call->CreateAudioReceiveStream(harness.AudioReceiveConfig(200 + i)));
    }
    AudioSendStream* send = call->CreateAudioSendStream(harness.AudioSendConfig(300));
    call->SignalChannelNetworkState(MediaType::VIDEO, round % 2 == 0 ? kNetworkUp : kNetworkDown);
    call->SetUserCount(static_cast<uint64_t>(round));
    call->DestroyAudioSendStream(send);
    for (VideoReceiveStream* stream : video) call->DestroyVideoReceiveStream(stream);
    for (AudioReceiveStream* stream : audio) call->DestroyAudioReceiveStream(stream);
  }
  // `delivered` counts full passes over the four SSRCs; more than 10 shows both threads kept
  // making progress.
  EXPECT_TRUE(::test::WaitUntil([&] { return delivered.load() > 10; }, 30000));
  stop = true;
  video_thread.join();
  audio_thread.join();
}

}  // namespace
}  // namespace vrtc
