/*
 * Exercises the AV sync controller against fake streams that record what they are asked to do.
 * FakeAudio stores each base playout delay it is given and calls its registered observer from its
 * destructor. FakeVideo is its own synchroniser: it stores every ConfigureSync argument and
 * answers fixed statistics once it is paired. Each test reports streams to peer ids through the
 * Update*StreamPeer calls, then checks which audio part each video was configured with, what was
 * logged and which pairs the statistics list. The fixture runs the controller on a started worker
 * thread, and the last test reads the kernel's thread list to see the controller's process thread
 * appear and disappear.
 */
#include "call/av_sync_controller.h"

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/task_queue/to_queued_task.h"
#include "gtest/gtest.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

// Stands in for an audio receive stream; its public fields let a test switch reception off and
// read back what the controller set.
class FakeAudio : public AVSyncAudioStream {
 public:
  explicit FakeAudio(uint32_t ssrc) : ssrc_(ssrc) {}
  // Because the destructor notifies, DestroyedAudioStreamUnpairsItsPeer can let a stream go out of
  // scope without removing it and still expect its peer to be unpaired.
  ~FakeAudio() override {
    if (observer_ != nullptr) {
      observer_->OnAudioStreamDestroyed(this);
    }
  }
  void SetAVSyncObserver(AVSyncAudioStreamObserver* observer) override { observer_ = observer; }
  // An opaque token: the synchroniser only compares and stores it.
  Syncable* GetSyncable() override { return reinterpret_cast<Syncable*>(this); }
  bool IsReceiving() const override { return receiving; }
  uint32_t RemoteSsrc() const override { return ssrc_; }
  void SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) override {
    base_delay_calls.push_back(delay_ms);
  }

  // Set through SetAVSyncObserver; tests check that adding the stream makes it the controller and
  // removing the stream makes it null again.
  AVSyncAudioStreamObserver* observer_ = nullptr;
  bool receiving = true;
  // One element per call, so {0} means a single call with 0 ms.
  std::vector<int> base_delay_calls;

 private:
  const uint32_t ssrc_;
};

// A video stream whose synchroniser records what it is configured with and
// answers statistics when told it has figures.
class FakeVideo : public AVSyncVideoStream, public AVSyncSynchronizer {
 public:
  // With need_sync false the video must never be configured, which
  // VideoWithoutNeedSyncIsNeverPaired checks.
  FakeVideo(uint32_t ssrc, bool need_sync) : ssrc_(ssrc), need_sync_(need_sync) {}
  bool IsNeedSync() const override { return need_sync_; }
  AVSyncSynchronizer* GetSynchronizer() override { return this; }
  bool IsReceiving() const override { return receiving; }
  uint32_t RemoteSsrc() const override { return ssrc_; }
  // Null arguments are recorded as well, which is how a test sees a video configured with no
  // audio.
  void ConfigureSync(Syncable* audio) override {
    configured.push_back(audio);
    audio_ = audio;
  }
  // The figures are fixed: audio at 1000 ms and video at 960 ms give the 40 ms difference the
  // statistics test expects. With no audio, or with has_figures false, it answers false, and the
  // statistics test expects that pair to be left out of the list.
  bool GetAVSyncStats(AVSyncPairStats* stats) override {
    if (audio_ == nullptr || !has_figures) {
      return false;
    }
    stats->audio_ntp_time_ms = 1000;
    stats->video_ntp_time_ms = 960;
    stats->sync_difference_ms = 40;
    return true;
  }
  Syncable* audio() const { return audio_; }

  // Every ConfigureSync argument, in call order.
  std::vector<Syncable*> configured;
  bool receiving = true;
  bool has_figures = true;

 private:
  const uint32_t ssrc_;
  const bool need_sync_;
  Syncable* audio_ = nullptr;
};

class AVSyncControllerTest : public ::testing::Test {
 protected:
  // The worker is started before the controller is built on it.
  AVSyncControllerTest() : worker_(rtc::Thread::Create()) {
    worker_->Start();
    controller_ = new rtc::RefCountedObject<AVSyncController>(worker_.get());
  }
  // The reference is dropped while the worker still runs, so if it is the last one, the controller
  // is released before its thread stops.
  ~AVSyncControllerTest() override {
    controller_ = nullptr;
    worker_->Stop();
  }

  std::unique_ptr<rtc::Thread> worker_;
  rtc::scoped_refptr<AVSyncController> controller_;
};

// A video reported first is configured with null and logged as a success. The audio that then
// arrives on the same peer pairs it and sets the audio's base delay to 0 exactly once.
TEST_F(AVSyncControllerTest, VideoBeforeAudioSyncsWithNoneThenPairs) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeAudio audio(1);
  FakeVideo video(2, true);
  controller_->AddAudioStream(&audio);
  controller_->AddVideoStream(&video);
  EXPECT_EQ(audio.observer_, controller_.get());

  controller_->UpdateVideoStreamPeer(7, &video);
  ASSERT_EQ(video.configured.size(), 1u);
  EXPECT_EQ(video.configured[0], nullptr);
  EXPECT_TRUE(log.Contains("[AVSync] Sync 7 success [", rtc::LS_WARNING));

  controller_->UpdateAudioStreamPeer(7, &audio);
  EXPECT_EQ(video.audio(), audio.GetSyncable());
  EXPECT_EQ(audio.base_delay_calls, std::vector<int>{0});

  controller_->RemoveVideoStream(&video);
  controller_->RemoveAudioStream(&audio);
  EXPECT_EQ(audio.observer_, nullptr);
  // One success line for each of the two removals.
  EXPECT_EQ(log.Count("Remove Success stream:"), 2u);
}

// Report order does not decide the pairing: the element at the lower address wins. Removing the
// chosen audio falls back to the other one, and removing that one leaves null.
TEST_F(AVSyncControllerTest, FirstAudioInIdentityOrderAndRepairOnRemoval) {
  // Two streams of one array give a known identity order.
  FakeAudio audios[2] = {FakeAudio(1), FakeAudio(2)};
  FakeVideo video(3, true);
  controller_->AddVideoStream(&video);
  controller_->UpdateAudioStreamPeer(7, &audios[1]);
  controller_->UpdateAudioStreamPeer(7, &audios[0]);
  controller_->UpdateVideoStreamPeer(7, &video);
  EXPECT_EQ(video.audio(), audios[0].GetSyncable());

  controller_->RemoveAudioStream(&audios[0]);
  EXPECT_EQ(video.audio(), audios[1].GetSyncable());
  controller_->RemoveAudioStream(&audios[1]);
  EXPECT_EQ(video.audio(), nullptr);
  controller_->RemoveVideoStream(&video);
}

// Moving audios[0] to peer 9 unconfigures peer 7's video even though audios[1] is still on peer 7;
// only a new report of that video pairs it again.
TEST_F(AVSyncControllerTest, AudioMovingToAnotherPeerLeavesOldPeerUnsynced) {
  FakeAudio audios[2] = {FakeAudio(1), FakeAudio(2)};
  FakeVideo video7(3, true);
  FakeVideo video9(4, true);
  controller_->UpdateAudioStreamPeer(7, &audios[0]);
  controller_->UpdateAudioStreamPeer(7, &audios[1]);
  controller_->UpdateVideoStreamPeer(7, &video7);
  controller_->UpdateVideoStreamPeer(9, &video9);
  EXPECT_EQ(video7.audio(), audios[0].GetSyncable());

  controller_->UpdateAudioStreamPeer(9, &audios[0]);
  // Peer 7 still has an audio stream, but is not revisited.
  EXPECT_EQ(video7.audio(), nullptr);
  EXPECT_EQ(video9.audio(), audios[0].GetSyncable());

  controller_->UpdateVideoStreamPeer(7, &video7);
  EXPECT_EQ(video7.audio(), audios[1].GetSyncable());
  for (auto& audio : audios) controller_->RemoveAudioStream(&audio);
  controller_->RemoveVideoStream(&video7);
  controller_->RemoveVideoStream(&video9);
}

// A video whose IsNeedSync is false stays unconfigured whichever stream arrives first, and each
// report of peer 7 logs the reason.
TEST_F(AVSyncControllerTest, VideoWithoutNeedSyncIsNeverPaired) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeAudio audio(1);
  FakeVideo video(2, false);
  controller_->UpdateVideoStreamPeer(7, &video);
  controller_->UpdateAudioStreamPeer(7, &audio);
  EXPECT_TRUE(video.configured.empty());
  EXPECT_TRUE(log.Contains("[AVSync] Sync 7 failed [video_stream:", rtc::LS_INFO));
  // Once for each report of the peer.
  EXPECT_EQ(log.Count(" IsNeedSync:", rtc::LS_WARNING), 2u);
  controller_->RemoveAudioStream(&audio);
  controller_->RemoveVideoStream(&video);
}

// Peer id 0 is expected to pair nothing, and removing streams that were never added logs one
// failure for each.
TEST_F(AVSyncControllerTest, PeerZeroAndUnknownRemovalsAreIgnored) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeAudio audio(1);
  FakeVideo video(2, true);
  controller_->UpdateVideoStreamPeer(0, &video);
  controller_->UpdateAudioStreamPeer(0, &audio);
  EXPECT_TRUE(video.configured.empty());
  EXPECT_TRUE(audio.base_delay_calls.empty());
  controller_->RemoveAudioStream(&audio);
  controller_->RemoveVideoStream(&video);
  EXPECT_EQ(log.Count("[AVSync] Remove Failed stream:"), 2u);
}

// The audio leaves scope without RemoveAudioStream, so only the destructor's callback can clear
// the video's pairing.
TEST_F(AVSyncControllerTest, DestroyedAudioStreamUnpairsItsPeer) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  FakeVideo video(2, true);
  {
    FakeAudio audio(1);
    controller_->AddAudioStream(&audio);
    controller_->UpdateAudioStreamPeer(7, &audio);
    controller_->UpdateVideoStreamPeer(7, &video);
    EXPECT_NE(video.audio(), nullptr);
  }
  EXPECT_EQ(video.audio(), nullptr);
  EXPECT_TRUE(log.Contains("[AVSync] Sync 7 AudioStream Destroy ", rtc::LS_WARNING));
  controller_->RemoveVideoStream(&video);
}

TEST_F(AVSyncControllerTest, StatisticsOnlyForReceivingPairsWithFigures) {
  struct Case {
    bool audio_receiving;
    bool video_receiving;
    bool has_figures;
    bool listed;
  };
  // Only the first case has both streams receiving and figures present, so it alone lists peer 9
  // beside peer 5.
  const Case cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},
      {true, true, false, false},
  };
  // Each round uses fresh streams and removes all of them at its end, so no case sees a pair left
  // over from another.
  for (const Case& c : cases) {
    FakeAudio audio(11);
    FakeVideo video(22, true);
    FakeAudio other_audio(33);
    FakeVideo other_video(44, true);
    controller_->UpdateAudioStreamPeer(9, &audio);
    controller_->UpdateVideoStreamPeer(9, &video);
    controller_->UpdateAudioStreamPeer(5, &other_audio);
    controller_->UpdateVideoStreamPeer(5, &other_video);
    audio.receiving = c.audio_receiving;
    video.receiving = c.video_receiving;
    video.has_figures = c.has_figures;

    std::vector<AVSyncPairStats> stats = controller_->GetAVSyncStats();
    ASSERT_EQ(stats.size(), c.listed ? 2u : 1u);
    EXPECT_EQ(stats[0].peer_id, 5u);  // ascending peer ids
    EXPECT_EQ(stats[0].audio_ssrc, 33u);
    EXPECT_EQ(stats[0].video_ssrc, 44u);
    if (c.listed) {
      EXPECT_EQ(stats[1].peer_id, 9u);
      EXPECT_EQ(stats[1].audio_ssrc, 11u);
      EXPECT_EQ(stats[1].video_ssrc, 22u);
      EXPECT_EQ(stats[1].sync_difference_ms, 40);
    }
    controller_->RemoveAudioStream(&audio);
    controller_->RemoveAudioStream(&other_audio);
    controller_->RemoveVideoStream(&video);
    controller_->RemoveVideoStream(&other_video);
  }
}

// The names of this process's threads, as the kernel shows them.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  // Without /proc the list is empty, and HasSyncThread then reports false.
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    // Skips the . and .. entries.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Compares whole names, so a thread whose name only begins the same way does not count.
bool HasSyncThread() {
  for (const std::string& name : ThreadNames()) {
    // The kernel keeps 15 characters of a thread name.
    if (name == std::string("AVSyncProcessThread").substr(0, 15)) return true;
  }
  return false;
}

TEST_F(AVSyncControllerTest, ProcessThreadRunsUntilDestruction) {
  std::atomic<bool> ran{false};
  // Waiting for the posted task to run ensures the thread has started before its name is looked
  // for.
  controller_->GetProcessThread()->PostTask(ToQueuedTask([&ran] { ran = true; }));
  ASSERT_TRUE(test::WaitUntil([&] { return ran.load(); }));
  EXPECT_TRUE(HasSyncThread());
  // The test expects this to be the last reference, so the thread must be gone immediately
  // afterwards.
  controller_ = nullptr;
  EXPECT_FALSE(HasSyncThread());
}

}  // namespace
}  // namespace vrtc
