// Test-only implementation of the OpenSL ES subset in opensles.h.
//
// Engines, output mixes, audio players and recorders live in memory. While a
// player plays (or a recorder records) a timer thread of its own completes
// the oldest queued buffer once per buffer duration and runs the registered
// buffer-queue callback on that thread, as the platform's audio threads do.
// Tests can switch the timer threads off and complete buffers themselves:
//
//   platform::FakeOpenSles fake;            // one per test; resets the state
//   fake.SetTimerThreadsEnabled(false);
//   ... start playout through the back end ...
//   fake.CompletePlayerBuffer();            // runs the callback here
//   std::vector<int16_t> out = fake.PlayedSamples();
#ifndef PLATFORM_OPENSLES_FAKE_OPENSLES_H_
#define PLATFORM_OPENSLES_FAKE_OPENSLES_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/opensles/opensles.h"

namespace platform {

class FakeOpenSles {
 public:
  // Resets the process-wide fake state; only one may exist at a time.
  FakeOpenSles();
  ~FakeOpenSles();
  FakeOpenSles(const FakeOpenSles&) = delete;
  FakeOpenSles& operator=(const FakeOpenSles&) = delete;

  // Timer threads run the callbacks when enabled (the default). Applies to
  // players and recorders created afterwards.
  void SetTimerThreadsEnabled(bool enabled);
  // The next call of `function` ("slCreateEngine", "Realize",
  // "CreateAudioPlayer", "CreateAudioRecorder", "CreateOutputMix", "Enqueue", "Clear",
  // "SetPlayState", "SetRecordState") returns `result` instead.
  void FailNext(const std::string& function, SLresult result);
  // Fills each recorder buffer the fake completes (16-bit samples).
  void SetRecordSource(std::function<void(int16_t* samples, size_t count)> source);

  // Completes the oldest queued buffer of the newest player / recorder on the
  // calling thread, then runs its callback. False when none is queued.
  bool CompletePlayerBuffer();
  bool CompleteRecorderBuffer();
  // Runs the newest player's / recorder's callback without completing
  // anything, as a late callback racing a stop would.
  void FirePlayerCallback();
  void FireRecorderCallback();

  // Whether completed player buffers are kept for PlayedSamples (default
  // true; benchmarks turn it off).
  void SetKeepPlayedSamples(bool keep);
  // Samples of every completed player buffer, in order.
  std::vector<int16_t> PlayedSamples() const;
  size_t PlayerQueuedBuffers() const;
  size_t RecorderQueuedBuffers() const;
  // Enqueue calls so far on the newest player / recorder.
  size_t PlayerEnqueueCount() const;
  size_t RecorderEnqueueCount() const;
  // The PCM format, configuration and engine options seen.
  SLDataFormat_PCM PlayerFormat() const;
  SLDataFormat_PCM RecorderFormat() const;
  SLint32 ConfigurationValue(const std::string& key) const;  // -1 when unset
  size_t EnginesCreated() const;
  bool LastEngineThreadSafe() const;
  size_t LiveObjects() const;
};

}  // namespace platform

#endif  // PLATFORM_OPENSLES_FAKE_OPENSLES_H_
