// The receive-side media objects with their real threads: audio delivered on
// an audio thread while the receiver moves between SSRCs on the signalling
// thread and the source finally ends, and decoded video fanned out on a frame
// thread while sinks come and go on the worker thread. Run under
// ThreadSanitizer in CI.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/media_stream_track_proxy.h"
#include "api/video/i420_buffer.h"
#include "pc/audio_receiver_fakes_for_testing.h"
#include "pc/audio_rtp_receiver.h"
#include "pc/jitter_buffer_delay.h"
#include "pc/jitter_buffer_delay_proxy.h"
#include "pc/video_rtp_track_source.h"
#include "pc/video_track.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

class CountingAudioSink : public AudioTrackSinkInterface {
 public:
  void OnData(const void*, int, int, size_t, size_t) override { ++blocks; }
  std::atomic<int> blocks{0};
};

class CountingVideoSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override { ++frames; }
  std::atomic<int> frames{0};
};

struct Threads {
  Threads() : signaling(rtc::Thread::Create()), worker(rtc::Thread::Create()) {
    signaling->Start();
    worker->Start();
  }
  ~Threads() {
    signaling->Stop();
    worker->Stop();
  }
  std::unique_ptr<rtc::Thread> signaling;
  std::unique_ptr<rtc::Thread> worker;
};

TEST(RemoteAudioThreadedTest, AudioFlowsWhileTheSsrcChangesAndTheSourceEnds) {
  Threads threads;
  rtcmedia::RecordingVoiceMediaChannel channel;
  rtc::scoped_refptr<AudioRtpReceiver> receiver;
  CountingAudioSink sink;
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] {
    receiver = AudioRtpReceiver::Create(threads.worker.get(), "a", std::vector<std::string>{});
    receiver->AttachMediaChannel(&channel);
    receiver->SetupMediaChannel(1);
    static_cast<AudioTrackInterface*>(receiver->track().get())->AddSink(&sink);
  });

  // 10 ms blocks of 48 kHz stereo, to whichever SSRC is bound now.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> current_ssrc{1};
  std::thread audio([&] {
    int16_t block[960] = {};
    while (!stop) {
      channel.DeliverAudio(current_ssrc, block, 480, 48000, 2);
      std::this_thread::yield();
    }
  });

  for (uint32_t ssrc = 2; ssrc <= 6; ++ssrc) {
    const int seen = sink.blocks;
    ASSERT_TRUE(test::WaitUntil([&] { return sink.blocks > seen; }));
    threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] {
      receiver->SetupMediaChannel(ssrc);
      receiver->SetJitterBufferMinimumDelay(0.05 * ssrc);
    });
    current_ssrc = ssrc;
  }
  // The old SSRCs' ends have all been handled by now: the track is live.
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [] {});
  EXPECT_EQ(threads.signaling->Invoke<MediaStreamTrackInterface::TrackState>(
                RTC_FROM_HERE, [&] { return receiver->track()->state(); }),
            MediaStreamTrackInterface::kLive);

  // The channel lets go of the sink while audio is still being delivered.
  channel.DropRawSinks();
  ASSERT_TRUE(test::WaitUntil([&] {
    return threads.signaling->Invoke<bool>(RTC_FROM_HERE, [&] {
      return receiver->track()->state() == MediaStreamTrackInterface::kEnded;
    });
  }));
  stop = true;
  audio.join();
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] { receiver = nullptr; });
}

// The receiver reaches the channel on the worker thread; the delay holder's
// proxy runs Set there too, while a start re-applies the remembered delay
// on the signalling thread.
TEST(AudioReceiverThreadedTest, ChannelCallsRunOnTheWorkerAndDelayReapplyOnSignalling) {
  Threads threads;
  rtcmedia::RecordingVoiceMediaChannel channel;
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] {
    rtc::scoped_refptr<AudioRtpReceiver> receiver =
        AudioRtpReceiver::Create(threads.worker.get(), "a", std::vector<std::string>{});
    receiver->AttachMediaChannel(&channel);
    receiver->SetupMediaChannel(3);
    receiver->SetJitterBufferMinimumDelay(0.5);
    receiver->GetAudioLevel();
    receiver = nullptr;
  });
  const std::vector<std::string> calls = channel.calls();
  const std::vector<rtc::Thread*> call_threads = channel.call_threads();
  ASSERT_EQ(calls.size(), 5u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(call_threads[i], threads.worker.get()) << calls[i];
  }

  channel.ClearCalls();
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] {
    rtc::scoped_refptr<JitterBufferDelayInterface> delay = JitterBufferDelayProxy::Create(
        threads.signaling.get(), threads.worker.get(),
        JitterBufferDelay::Create(threads.worker.get()).get());
    delay->Set(0.25);
    delay->OnStart(&channel, 4);
    delay->Set(0.5);
  });
  EXPECT_EQ(channel.calls(), (std::vector<std::string>{"SetBaseMinimumPlayoutDelayMs 4 250",
                                                        "SetBaseMinimumPlayoutDelayMs 4 500"}));
  EXPECT_EQ(channel.call_threads(),
            (std::vector<rtc::Thread*>{threads.signaling.get(), threads.worker.get()}));
  channel.DropRawSinks();
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [] {});
}

TEST(VideoBroadcastThreadedTest, FramesFlowWhileSinksComeAndGo) {
  Threads threads;
  rtc::scoped_refptr<VideoRtpTrackSource> source = VideoRtpTrackSource::Create(nullptr);
  rtc::scoped_refptr<VideoTrackInterface> track;
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] {
    track = VideoTrackProxy::Create(threads.signaling.get(), threads.worker.get(),
                                    VideoTrack::Create("v", source, threads.worker.get()).get());
  });

  std::atomic<bool> stop{false};
  std::thread frames([&] {
    const VideoFrame frame =
        VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(32, 16)).Build();
    while (!stop) {
      source->sink()->OnFrame(frame);
      std::this_thread::yield();
    }
  });

  CountingVideoSink sinks[4];
  for (int round = 0; round < 3; ++round) {
    for (CountingVideoSink& sink : sinks) {
      const int seen = sink.frames;
      track->AddOrUpdateSink(&sink, rtc::VideoSinkWants());  // hops to the worker
      ASSERT_TRUE(test::WaitUntil([&] { return sink.frames > seen; }));
    }
    track->set_enabled(false);  // the sinks now want black frames: nothing arrives
    track->set_enabled(true);
    for (CountingVideoSink& sink : sinks) track->RemoveSink(&sink);
  }
  stop = true;
  frames.join();
  threads.signaling->Invoke<void>(RTC_FROM_HERE, [&] { track = nullptr; });
}

}  // namespace
}  // namespace vrtc
