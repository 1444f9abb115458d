/*
 * Checks the rtc::TaskQueue wrapper over queues from two factories. With the libevent-backed
 * queue, it checks that creation and deletion are logged with the wrapper's address. With the
 * default factory, it checks that both immediate and delayed closures run on the queue itself.
 * Promises carry each closure's result from the queue's thread back to the test thread.
 */
#include "rtc_base/task_queue.h"

#include <stdint.h>
#include <stdio.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_queue_libevent.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

// Keeps only the low 32 bits of the pointer and prints them in lowercase hex with no leading
// zeros, so a pointer whose low half is 0x001234ab gives "1234ab".
std::string LowAddressBits(const void* p) {
  char text[16];
  snprintf(text, sizeof(text), "%x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

bool HasLineEndingWith(const std::vector<std::string>& lines, const std::string& tail) {
  for (const std::string& line : lines) {
    std::string trimmed = line;
    // Trailing newline and carriage-return characters are stripped first, so a captured line
    // ending in "\r\n" still matches the tail.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
      trimmed.pop_back();
    }
    // The size check keeps compare from starting before the beginning of a line shorter than the
    // tail; an empty list returns false.
    if (trimmed.size() >= tail.size() &&
        trimmed.compare(trimmed.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

TEST(TaskQueueTest, LogsCreationAndDeletionWithItsAddress) {
  test::ScopedLogCapture log(LS_INFO);
  std::string address;
  {
    TaskQueue queue(vrtc::CreateTaskQueueLibeventFactory()->CreateTaskQueue(
        "AudioEncoder", vrtc::TaskQueueFactory::Priority::NORMAL));
    // The address is taken inside the scope, so the queue is destroyed and its deletion logged
    // before the captured lines are read.
    address = LowAddressBits(&queue);
  }
  const std::vector<std::string> lines = log.texts();
  EXPECT_TRUE(HasLineEndingWith(lines, address + " TaskQue New"));
  EXPECT_TRUE(HasLineEndingWith(lines, address + " TaskQue Delete"));
}

TEST(TaskQueueTest, PostsClosuresAndTasksToTheQueue) {
  std::unique_ptr<vrtc::TaskQueueFactory> factory = vrtc::CreateDefaultTaskQueueFactory();
  TaskQueue queue(
      factory->CreateTaskQueue("DecodingQueue", vrtc::TaskQueueFactory::Priority::HIGH));
  // Outside any posted task, the test thread is not the queue.
  EXPECT_FALSE(queue.IsCurrent());
  std::promise<bool> immediate;
  std::promise<bool> delayed;
  queue.PostTask([&] { immediate.set_value(queue.IsCurrent()); });
  queue.PostDelayedTask([&] { delayed.set_value(queue.IsCurrent()); }, 5);
  // get() blocks until the closure has run; IsCurrent() is evaluated inside the closure, so true
  // means it ran on the queue's thread.
  EXPECT_TRUE(immediate.get_future().get());
  EXPECT_TRUE(delayed.get_future().get());
  EXPECT_NE(queue.Get(), nullptr);
}

}  // namespace
}  // namespace rtc
