// The quality scaler on a real task queue: reports posted from the test
// thread, checks from the queue's timer, destruction on the queue.

#include <atomic>
#include <memory>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "modules/video_coding/utility/quality_scaler.h"
#include "rtc_base/task_queue.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

class CountingObserver : public AdaptationObserverInterface {
 public:
  void AdaptUp(AdaptReason) override { ++ups; }
  bool AdaptDown(AdaptReason) override {
    ++downs;
    return true;
  }
  std::atomic<int> ups{0};
  std::atomic<int> downs{0};
};

TEST(QualityScalerThreadedTest, AdaptsFromTheQueuesTimerAndStopsOnDestruction) {
  const std::unique_ptr<TaskQueueFactory> factory = CreateDefaultTaskQueueFactory();
  rtc::TaskQueue queue(factory->CreateTaskQueue("encoder", TaskQueueFactory::Priority::NORMAL));
  CountingObserver observer;
  std::unique_ptr<QualityScaler> scaler;
  std::atomic<bool> stopped{false};
  queue.PostTask([&] {
    // A short period so the test does not wait for seconds.
    scaler = std::make_unique<QualityScaler>(&queue, &observer, VideoEncoder::QpThresholds(20, 30),
                                             /*sampling_period_ms=*/10);
  });
  for (int round = 0; round < 3; ++round) {
    const int downs = observer.downs.load();
    queue.PostTask([&] {
      for (int i = 0; i < 60; ++i) scaler->ReportQp(45, i * 33000);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return observer.downs.load() > downs; }))
        << "no downscale in round " << round;
  }
  queue.PostTask([&] {
    for (int i = 0; i < 60; ++i) scaler->ReportQp(5, i * 33000);
  });
  ASSERT_TRUE(test::WaitUntil([&] { return observer.ups.load() > 0; }));
  queue.PostTask([&] {
    scaler.reset();
    stopped = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return stopped.load(); }));
}

}  // namespace
}  // namespace vrtc
