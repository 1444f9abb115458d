// Sources come and go on a worker thread while the playout thread mixes.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_mixer/audio_mixer_test_sources.h"

namespace vrtc {
namespace {

TEST(AudioMixerImplThreadedTest, AddAndRemoveRaceMix) {
  auto mixer = AudioMixerImpl::Create();
  std::vector<std::unique_ptr<::test::ScriptedMixerSource>> sources;
  for (int i = 0; i < 10; ++i) {
    sources.push_back(std::make_unique<::test::ScriptedMixerSource>(i % 2 ? 16000 : 48000));
    sources.back()->level = static_cast<int16_t>(100 * (i + 1));
    sources.back()->channels = 1 + i % 2;
  }
  std::atomic<bool> worker_done{false};
  std::thread playout([&] {
    AudioFrame out;
    // Mixes for as long as the worker changes the list, and then some: on a
    // loaded machine the worker may run its whole list between two mixes, so
    // only mixes begun after it finished count towards the end (the sources
    // it leaves behind are certain to be pulled by them).
    int mixes_after_worker = 0;
    for (int call = 0; call < 200 || mixes_after_worker < 20; ++call) {
      const bool worker_finished = worker_done.load();
      mixer->Mix(2, &out);
      ASSERT_EQ(out.num_channels_, 2u);
      if (worker_finished) ++mixes_after_worker;
    }
  });
  std::thread worker([&] {
    for (size_t i = 0; i < 3000; ++i) {
      mixer->AddSource(sources[i % sources.size()].get());
      mixer->RemoveSource(sources[(i + 3) % sources.size()].get());
    }
    worker_done = true;
  });
  playout.join();
  worker.join();
  int pulled = 0;
  for (const auto& source : sources) pulled += source->calls.load();
  EXPECT_GT(pulled, 0);
}

}  // namespace
}  // namespace vrtc
