// The audio receive stream under its real threads at once: a delivering
// thread whose CSRC packets re-arm the NACK timer on its own queue, the
// playout thread pulling frames, and the worker running the periodic messages
// and reading statistics. Meant to run under the thread sanitizer as well.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/rtp_packet_info.h"
#include "audio/audio_receive_stream.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "call/av_sync_controller.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/event.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace internal {
namespace {

class CountingMonitor : public AudioReceiveStreamMonitor {
 public:
  void OnRecvRtpPacketFromPeer(uint32_t, AudioReceiveStream*) override { ++changes; }
  std::atomic<int> changes{0};
};

TEST(AudioReceiveStreamThreadedTest, DeliveryPlayoutAndWorkerThreadsShareTheStream) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  global->AudioTimeOutSendNack = true;
  global->EnableAudioReportNetworkStats = true;
  global->EnableRecentAudioQualityFeedback = true;
  CountingMonitor monitor;
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> delivery = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> sync = rtc::Thread::Create();
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(delivery->Start());
  ASSERT_TRUE(sync->Start());

  auto owned = std::make_unique<voe::FakeJitterBufferForTesting>();
  owned->set_keep_inserted(false);
  voe::FakeJitterBufferForTesting::ScriptedFrame script;
  script.speech_type = AudioFrame::kPLC;
  RtpPacketInfo info;
  info.set_receive_time_ms(Clock::SystemInstance()->NowMs());
  script.packet_infos = {info};
  owned->QueueFrame(script);

  std::unique_ptr<AudioReceiveStream> stream;
  worker->Invoke<void>(RTC_FROM_HERE, [&] {
    AudioReceiveStream::Environment env;
    env.clock = Clock::SystemInstance();
    env.monitor = &monitor;
    env.global_config = global.get();
    env.sync_process_thread = sync.get();
    env.jitter_buffer = std::move(owned);
    vrtc::AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = 0x1234;
    config.rtp.nack.rtp_history_ms = 1000;
    config.decoder_map = {{111, SdpAudioFormat("opus", 48000, 1)}};
    stream = std::make_unique<AudioReceiveStream>(std::move(env), config);
    stream->Start();
    stream->OnRegisterProducerData({1});
  });

  constexpr int kPackets = 300;
  std::atomic<bool> delivering{true};
  delivery->PostTask(RTC_FROM_HERE, [&] {
    for (int i = 0; i < kPackets; ++i) {
      RtpPacketReceived packet;
      packet.SetPayloadType(111);
      packet.SetSequenceNumber(static_cast<uint16_t>(i));
      packet.SetTimestamp(static_cast<uint32_t>(i) * 960u);
      packet.SetSsrc(0x1234);
      packet.SetCsrcs(std::vector<uint32_t>{static_cast<uint32_t>(100 + i / 100)});
      packet.AllocatePayload(20);
      packet.set_arrival_time_ms(Clock::SystemInstance()->NowMs());
      stream->channel()->OnRtpPacket(packet);
      stream->SetBaseMinimumPlayoutDelayMsFromWorkThread(0);
      if (i % 20 == 0) rtc::Thread::SleepMs(1);
    }
    delivering = false;
  });
  std::thread playout([&] {
    while (delivering.load()) {
      AudioFrame frame;
      stream->GetAudioFrameWithInfo(48000, &frame);
      std::this_thread::yield();
    }
  });
  while (delivering.load()) {
    worker->Invoke<void>(RTC_FROM_HERE, [&] {
      stream->GetStats(true);
      stream->GetAudioLevelInfo();
      stream->GetE2EDelay();
      stream->GetBlockRatio(false);
    });
    rtc::Thread::SleepMs(2);
  }
  playout.join();
  EXPECT_EQ(monitor.changes.load(), 3);
  EXPECT_EQ(stream->remote_peer_id(), 102u);
  // Destruction on the worker: the queued periodic messages and the re-armed
  // NACK timer on the delivering thread must never reach a freed stream.
  worker->Invoke<void>(RTC_FROM_HERE, [&] { stream.reset(); });
  sync->Stop();
  delivery->Stop();
  worker->Stop();
}

// The AV sync controller may call in on the delivering thread while that
// thread holds the receive locks; the sync thread can be busy (or waiting for
// those locks), so the call must return without waiting for it.
// Waits until everything posted to `thread` before this call has run (a sent
// call would overtake posted tasks).
void DrainPosted(rtc::Thread* thread) {
  rtc::Event done;
  thread->PostTask(RTC_FROM_HERE, [&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(5000));
}

TEST(AudioReceiveStreamThreadedTest, SyncThreadDelayIsQueuedWithoutWaiting) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  std::unique_ptr<rtc::Thread> sync = rtc::Thread::Create();
  ASSERT_TRUE(sync->Start());
  auto owned = std::make_unique<voe::FakeJitterBufferForTesting>();
  voe::FakeJitterBufferForTesting* buffer = owned.get();
  AudioReceiveStream::Environment env;
  env.clock = Clock::SystemInstance();
  env.global_config = global.get();
  env.sync_process_thread = sync.get();
  env.jitter_buffer = std::move(owned);
  vrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = 0x1234;
  auto stream = std::make_unique<AudioReceiveStream>(std::move(env), config);

  stream->SetMinimumPlayoutDelay(700);
  rtc::Event release;
  // Bounded, so that a call that does wait fails the test instead of hanging it.
  sync->PostTask(RTC_FROM_HERE, [&] { release.Wait(5000); });
  stream->SetBaseMinimumPlayoutDelayMsFromWorkThread(2000);
  stream->SetBaseMinimumPlayoutDelayMsFromWorkThread(0);
  EXPECT_EQ(buffer->minimum_delay_ms(), 700);  // returned before the thread ran it
  release.Set();
  DrainPosted(sync.get());
  EXPECT_EQ(buffer->minimum_delay_ms(), 0);  // in order: the later delay lands last

  // Queued work for a stream that is gone is dropped.
  rtc::Event hold;
  sync->PostTask(RTC_FROM_HERE, [&] { hold.Wait(5000); });
  stream->SetBaseMinimumPlayoutDelayMsFromWorkThread(1000);
  stream.reset();
  hold.Set();
  DrainPosted(sync.get());
  sync->Stop();
}

// A video stream whose synchroniser keeps the audio part it is given.
class RecordingVideo : public AVSyncVideoStream, public AVSyncSynchronizer {
 public:
  bool IsNeedSync() const override { return true; }
  AVSyncSynchronizer* GetSynchronizer() override { return this; }
  bool IsReceiving() const override { return true; }
  uint32_t RemoteSsrc() const override { return 0x5678; }
  void ConfigureSync(Syncable* audio_part) override { audio = audio_part; }
  bool GetAVSyncStats(AVSyncPairStats*) override { return false; }
  Syncable* audio = nullptr;
};

TEST(AudioReceiveStreamThreadedTest, AVSyncControllerPairsTheStreamThroughTheCallInterface) {
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  std::unique_ptr<rtc::Thread> sync = rtc::Thread::Create();
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(sync->Start());
  rtc::scoped_refptr<AVSyncController> controller(
      new rtc::RefCountedObject<AVSyncController>(worker.get()));
  RecordingVideo video;
  std::unique_ptr<AudioReceiveStream> stream;
  worker->Invoke<void>(RTC_FROM_HERE, [&] {
    AudioReceiveStream::Environment env;
    env.clock = Clock::SystemInstance();
    env.global_config = global.get();
    env.sync_process_thread = sync.get();
    env.jitter_buffer = std::make_unique<voe::FakeJitterBufferForTesting>();
    vrtc::AudioReceiveStream::Config config;
    config.rtp.remote_ssrc = 0x1234;
    config.decoder_map = {{111, SdpAudioFormat("opus", 48000, 1)}};
    stream = std::make_unique<AudioReceiveStream>(std::move(env), config);
  });
  vrtc::AudioReceiveStream* as_call_stream = stream.get();
  controller->AddAudioStream(as_call_stream);
  controller->UpdateVideoStreamPeer(7, &video);
  controller->UpdateAudioStreamPeer(7, as_call_stream);
  ASSERT_NE(video.audio, nullptr);
  EXPECT_EQ(video.audio->id(), 0x1234u);
  // The base delay of 0 was queued on the sync thread; it runs there.
  sync->Invoke<void>(RTC_FROM_HERE, [] {});

  // Destroying the stream unpairs its peer before anything of it goes.
  worker->Invoke<void>(RTC_FROM_HERE, [&] { stream.reset(); });
  EXPECT_EQ(video.audio, nullptr);
  controller->RemoveVideoStream(&video);
  controller = nullptr;
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
