// Test helpers of the engine's device layer: a clock that moves only when
// told, a task queue factory whose queues run their tasks on the test's
// thread as that clock passes their due time, and an audio transport that
// records every call and plays back a given block.
//
//   vrtc::ovelo::test::SimulatedClock clock(1000000);
//   vrtc::ovelo::test::ManualTaskQueueFactory factory(&clock);
//   vrtc::ovelo::AudioDeviceBuffer buffer(&factory, &clock);
//   buffer.StartRecording();
//   factory.AdvanceAndRun(10000);   // 10 s of timer work, in order
#ifndef SDK_OVELO_MODULES_AUDIO_DEVICE_TEST_SIMULATED_DEVICE_TIME_H_
#define SDK_OVELO_MODULES_AUDIO_DEVICE_TEST_SIMULATED_DEVICE_TIME_H_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "api/task_queue/task_queue_base.h"
#include "api/task_queue/task_queue_factory.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace ovelo {
namespace test {

// Time is a microsecond count that changes only through AdvanceMs and AdvanceUs, so a test decides
// exactly when timers fall due; negative steps move it back.
class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t start_us) : now_us_(start_us) {}
  int64_t CurrentTime() override { return now_us_; }
  // Returns the microsecond time unchanged, cast to unsigned, so a negative time wraps to a very
  // large value.
  uint64_t ConvertTimestampToNtpTime(int64_t time_us) override {
    return static_cast<uint64_t>(time_us);
  }
  // AdvanceMs(3) adds 3000 to the microsecond count.
  void AdvanceMs(int64_t ms) { now_us_ += ms * 1000; }
  void AdvanceUs(int64_t us) { now_us_ += us; }

 private:
  int64_t now_us_;
};

// Queues whose tasks run only inside RunDue / AdvanceAndRun, on the caller's
// thread, in due-time then posting order.
class ManualTaskQueueFactory : public TaskQueueFactory {
 public:
  // The clock is not owned and must outlive the factory and every queue it makes.
  explicit ManualTaskQueueFactory(SimulatedClock* clock) : clock_(clock) {}

  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(
      absl::string_view /*name*/, Priority /*priority*/) const override {
    // The queue is listed in queues_ so RunDue and PendingTasks reach it; the returned pointer
    // owns it, and its Delete unlists it again. The method is const, so queues_ is mutable.
    auto* queue = new Queue(this);
    queues_.push_back(queue);
    return std::unique_ptr<TaskQueueBase, TaskQueueDeleter>(queue);
  }

  // Runs every task due by now, including tasks those tasks post.
  void RunDue() {
    // Each pass runs at most one due task from each queue, in creation order, and passes repeat
    // until one runs nothing. An undelayed post made inside a task is due at once, so a later pass
    // runs it. Tasks on different queues therefore interleave by queue order, not strictly by due
    // time.
    for (bool ran = true; ran;) {
      ran = false;
      for (Queue* queue : queues_) ran |= queue->RunOneDue(clock_->TimeInMicroseconds());
    }
  }

  // Moves the clock in 1 ms steps, running what falls due on the way.
  void AdvanceAndRun(int64_t ms) {
    // Already-due work runs before the clock moves, so AdvanceAndRun(0) is the same as RunDue.
    RunDue();
    // With 1 ms steps, a task posted at t=0 with a 1500 us delay runs at the 2 ms step, and timers
    // re-armed inside a task start from that step's time.
    for (int64_t i = 0; i < ms; ++i) {
      clock_->AdvanceMs(1);
      RunDue();
    }
  }

  size_t PendingTasks() const {
    size_t count = 0;
    // Counts every waiting task in every live queue, due or not.
    for (Queue* queue : queues_) count += queue->tasks.size();
    return count;
  }

 private:
  struct Queue : TaskQueueBase {
    explicit Queue(const ManualTaskQueueFactory* owner) : owner(owner) {}
    void Delete() override {
      auto& list = owner->queues_;
      // The queue is unlisted before it frees itself, so later sweeps never reach it; tasks still
      // waiting are destroyed without running.
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      delete this;
    }
    void PostTask(Task task, const PostTaskTraits&, const Location&) override {
      // An undelayed task is keyed at the current time, so it is due at once and runs behind
      // earlier posts with the same time.
      tasks.emplace(std::make_pair(owner->clock_->TimeInMicroseconds(), sequence++),
                    std::move(task));
    }
    void PostDelayedTask(Task task, int64_t delay_us, const PostDelayedTaskTraits&,
                         const Location&) override {
      // The delay is added to the clock's microsecond time to form the due key.
      tasks.emplace(std::make_pair(owner->clock_->TimeInMicroseconds() + delay_us, sequence++),
                    std::move(task));
    }
    bool RunOneDue(int64_t now_us) {
      // Only the earliest task is considered, and only if its due time has come; the result tells
      // RunDue whether anything ran.
      if (tasks.empty() || tasks.begin()->first.first > now_us) return false;
      Task task = std::move(tasks.begin()->second);
      // The task leaves the map before it runs, so it can post to this queue without disturbing
      // the entry being run.
      tasks.erase(tasks.begin());
      CurrentTaskQueueSetter current(this);
      std::move(task)();
      return true;
    }
    const ManualTaskQueueFactory* owner;
    // Keyed by (due time in us, posting sequence): equal due times run in posting order.
    std::map<std::pair<int64_t, int64_t>, Task> tasks;
    // The counter belongs to one queue, so posting order breaks ties only within that queue.
    int64_t sequence = 0;
  };

  SimulatedClock* const clock_;
  mutable std::vector<Queue*> queues_;
};

// Records the transport calls; playout answers with `playout_block`
// (repeated, or zeros when empty).
class RecordingAudioTransport : public AudioTransport {
 public:
  struct Capture {
    std::vector<int16_t> samples;
    size_t samples_per_channel = 0;
    size_t bytes_per_frame = 0;
    size_t channels = 0;
    uint32_t sample_rate_hz = 0;
    uint32_t total_delay_ms = 0;
    absl::optional<int64_t> capture_time_ns;
  };

  int32_t RecordedDataIsAvailable(const void* audio, size_t samples_per_channel,
                                  size_t bytes_per_frame, size_t channels, uint32_t rate,
                                  uint32_t total_delay_ms, int32_t clock_drift,
                                  uint32_t mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override {
    return RecordedDataIsAvailable(audio, samples_per_channel, bytes_per_frame, channels, rate,
                                   total_delay_ms, clock_drift, mic_level, key_pressed,
                                   new_mic_level, absl::nullopt);
  }
  // Both overloads end here; the other passes no capture time. Only samples_per_channel * channels
  // 16-bit values are copied, whatever bytes_per_frame says.
  int32_t RecordedDataIsAvailable(const void* audio, size_t samples_per_channel,
                                  size_t bytes_per_frame, size_t channels, uint32_t rate,
                                  uint32_t total_delay_ms, int32_t, uint32_t, bool, uint32_t&,
                                  absl::optional<int64_t> capture_time_ns) override {
    captures.push_back(Make(audio, samples_per_channel, bytes_per_frame, channels, rate,
                            total_delay_ms, capture_time_ns));
    // Whatever a test stores in record_result is returned for every capture.
    return record_result;
  }
  int32_t ShareDataIsAvailable(const void* audio, size_t samples_per_channel,
                               size_t bytes_per_frame, size_t channels, uint32_t rate,
                               uint32_t total_delay_ms) override {
    shares.push_back(Make(audio, samples_per_channel, bytes_per_frame, channels, rate,
                          total_delay_ms, absl::nullopt));
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_frame, size_t channels,
                           uint32_t rate, void* audio, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override {
    ++playout_requests;
    // Only the request's format is kept; samples, delay and capture time stay empty.
    last_playout_request = {{}, samples_per_channel, bytes_per_frame, channels, rate, 0, {}};
    // E.g. 480 frames x 2 channels = 960 samples are written, and samples_out reports the same
    // 960.
    const size_t count = samples_per_channel * channels;
    int16_t* out = static_cast<int16_t*>(audio);
    // playout_position carries over between calls: with a 3-sample block and 4 samples per
    // request, the second request starts at block index 1 (4 mod 3).
    for (size_t i = 0; i < count; ++i) {
      out[i] = playout_block.empty() ? 0 : playout_block[(playout_position + i) %
                                                         playout_block.size()];
    }
    playout_position += count;
    samples_out = count;
    *elapsed_time_ms = 20;
    *ntp_time_ms = 30;
    return 0;
  }
  // Render pulls are neither answered nor recorded.
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}

  // Each RecordedDataIsAvailable call appends one entry, in call order.
  std::vector<Capture> captures;
  std::vector<Capture> shares;
  std::vector<int16_t> playout_block;
  size_t playout_position = 0;
  // Counts NeedMorePlayData calls.
  int playout_requests = 0;
  Capture last_playout_request;
  int32_t record_result = 0;

 private:
  static Capture Make(const void* audio, size_t samples_per_channel, size_t bytes_per_frame,
                      size_t channels, uint32_t rate, uint32_t total_delay_ms,
                      absl::optional<int64_t> capture_time_ns) {
    Capture c;
    const int16_t* samples = static_cast<const int16_t*>(audio);
    c.samples.assign(samples, samples + samples_per_channel * channels);
    c.samples_per_channel = samples_per_channel;
    c.bytes_per_frame = bytes_per_frame;
    c.channels = channels;
    c.sample_rate_hz = rate;
    c.total_delay_ms = total_delay_ms;
    c.capture_time_ns = capture_time_ns;
    return c;
  }
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_DEVICE_TEST_SIMULATED_DEVICE_TIME_H_
