/*
 * Checks the stream base and the adapter with two helpers. FifoStream is an in-memory stream whose
 * per-write chunk and total capacity drive WriteAll into its success and blocking paths.
 * EventRecorder logs each raised event with the thread it arrived on and can set an Event, so a
 * test can wait for delivery from a worker thread. Posting tests either run a started worker and
 * wait on that Event, or leave a thread unstarted and pull the queued message with Get to inspect
 * it directly.
 */
#include "rtc_base/stream.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

// An in-memory pipe end: reads what was put in, accepts at most
// `chunk` bytes per write and at most `capacity` bytes in all, then blocks.
class FifoStream : public StreamInterface {
 public:
  FifoStream(size_t chunk, size_t capacity) : chunk_(chunk), capacity_(capacity) {}
  // Counts destruction into the counter given by set_destroyed_counter, or into unused_counter_ by
  // default, so the pointer always points somewhere valid.
  ~FifoStream() override { ++*destroyed_; }

  StreamState GetState() const override { return state_; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* /*error*/) override {
    // An empty buffer blocks while the stream is open and ends the stream once it is closed; the
    // adapter test relies on this after Close.
    if (data_.empty()) return state_ == SS_CLOSED ? SR_EOS : SR_BLOCK;
    size_t n = std::min(buffer_len, data_.size());
    memcpy(buffer, data_.data(), n);
    data_.erase(0, n);
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override {
    // Counted before the state check, so rejected writes count too.
    ++write_calls;
    if (state_ != SS_OPEN) {
      // A fixed code that the tests expect WriteAll to pass back through `error`.
      if (error) *error = 32;
      return SR_ERROR;
    }
    // Each write takes the least of the request, the chunk and the remaining room; with room 0 it
    // blocks.
    size_t room = capacity_ - data_.size();
    if (room == 0) return SR_BLOCK;
    size_t n = std::min({data_len, chunk_, room});
    data_.append(static_cast<const char*>(data), n);
    if (written) *written = n;
    return SR_SUCCESS;
  }
  void Close() override { state_ = SS_CLOSED; }
  bool Flush() override {
    ++flushes;
    return true;
  }

  void set_state(StreamState state) { state_ = state; }
  void set_destroyed_counter(int* counter) { destroyed_ = counter; }
  const std::string& data() const { return data_; }

  int write_calls = 0;
  int flushes = 0;

 private:
  const size_t chunk_;
  const size_t capacity_;
  StreamState state_ = SS_OPEN;
  std::string data_;
  int unused_counter_ = 0;
  int* destroyed_ = &unused_counter_;
};

struct RecordedEvent {
  StreamInterface* stream;
  int events;
  int error;
  Thread* thread;
};

class EventRecorder : public sigslot::has_slots<> {
 public:
  void OnEvent(StreamInterface* stream, int events, int error) {
    received.push_back({stream, events, error, Thread::Current()});
    // Set after recording, so a waiter that wakes sees the new entry.
    if (done) done->Set();
  }
  std::vector<RecordedEvent> received;
  rtc::Event* done = nullptr;
};

TEST(StreamTest, WriteAllContinuesUntilEverythingIsWritten) {
  FifoStream stream(/*chunk=*/3, /*capacity=*/100);
  size_t written = 0;
  EXPECT_EQ(stream.WriteAll("abcdefghij", 10, &written, nullptr), SR_SUCCESS);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(stream.write_calls, 4);  // 3 + 3 + 3 + 1.
  EXPECT_EQ(stream.data(), "abcdefghij");
}

TEST(StreamTest, WriteAllStopsAtTheFirstUnsuccessfulWrite) {
  FifoStream stream(/*chunk=*/4, /*capacity=*/6);
  size_t written = 0;
  // 4 bytes go in, then only 2 fit under capacity 6, then room is 0 and the third Write blocks;
  // the 6 bytes already written are still reported.
  EXPECT_EQ(stream.WriteAll("abcdefghij", 10, &written, nullptr), SR_BLOCK);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(stream.data(), "abcdef");

  FifoStream closed(4, 100);
  closed.set_state(SS_CLOSED);
  int error = 0;
  written = 99;
  EXPECT_EQ(closed.WriteAll("abc", 3, &written, &error), SR_ERROR);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(error, 32);
  // Nothing to write is success without calling Write at all.
  EXPECT_EQ(closed.WriteAll("", 0, nullptr, nullptr), SR_SUCCESS);
  // One call, from the "abc" attempt, which stopped at its first SR_ERROR.
  EXPECT_EQ(closed.write_calls, 1);
}

TEST(StreamTest, BaseFlushFailsAndOptionStartsAt14) {
  class Minimal : public StreamInterface {
   public:
    StreamState GetState() const override { return SS_CLOSED; }
    StreamResult Read(void*, size_t, size_t*, int*) override { return SR_EOS; }
    StreamResult Write(const void*, size_t, size_t*, int*) override {
      return SR_ERROR;
    }
    void Close() override {}
  };
  Minimal stream;
  EXPECT_FALSE(stream.Flush());
  // Each call returns the value stored by the call before, starting from kDefaultOption.
  EXPECT_EQ(stream.SetOption(9), 14);
  EXPECT_EQ(stream.SetOption(3), 9);
  EXPECT_EQ(stream.SetOption(3), 3);
}

TEST(StreamTest, PostedEventIsRaisedOnTheTargetThreadLater) {
  std::unique_ptr<Thread> worker = Thread::Create();
  ASSERT_TRUE(worker->Start());
  FifoStream stream(4, 100);
  EventRecorder recorder;
  rtc::Event done;
  recorder.done = &done;
  stream.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);

  stream.PostEvent(worker.get(), SE_OPEN | SE_WRITE, 0);
  // Waiting after each post means the second event is posted only once the first has been
  // delivered.
  ASSERT_TRUE(done.Wait(5000));
  stream.PostEvent(worker.get(), SE_CLOSE, 104);
  ASSERT_TRUE(done.Wait(5000));
  // The worker is stopped before `received` is read, so it can no longer append while the test
  // reads.
  worker->Stop();

  ASSERT_EQ(recorder.received.size(), 2u);
  EXPECT_EQ(recorder.received[0].stream, &stream);
  EXPECT_EQ(recorder.received[0].events, SE_OPEN | SE_WRITE);
  EXPECT_EQ(recorder.received[0].error, 0);
  EXPECT_EQ(recorder.received[0].thread, worker.get());
  EXPECT_EQ(recorder.received[1].events, SE_CLOSE);
  EXPECT_EQ(recorder.received[1].error, 104);
}

TEST(StreamTest, PostEventWithoutAThreadPostsToTheCurrentOne) {
  std::unique_ptr<Thread> worker = Thread::Create();
  ASSERT_TRUE(worker->Start());
  FifoStream stream(4, 100);
  EventRecorder recorder;
  rtc::Event done;
  recorder.done = &done;
  stream.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);

  bool raised_inside_the_call = true;
  // Posting from inside a worker task makes Thread::Current() the worker, so the event must come
  // back on that thread.
  worker->PostTask(RTC_FROM_HERE, [&] {
    stream.PostEvent(SE_READ, 0);
    // Not delivered inside the call that posted it.
    raised_inside_the_call = !recorder.received.empty();
  });
  ASSERT_TRUE(done.Wait(5000));
  worker->Stop();
  EXPECT_FALSE(raised_inside_the_call);
  ASSERT_EQ(recorder.received.size(), 1u);
  EXPECT_EQ(recorder.received[0].events, SE_READ);
  EXPECT_EQ(recorder.received[0].thread, worker.get());
}

TEST(StreamTest, PostedEventCarriesItsOwnLocationAndId) {
  std::unique_ptr<Thread> thread = Thread::Create();  // Not started.
  FifoStream stream(4, 100);
  // Nothing dispatches on an unstarted thread, so Get with a zero wait finds the message still
  // queued.
  stream.PostEvent(thread.get(), SE_READ, 7);
  Message msg;
  ASSERT_TRUE(thread->Get(&msg, 0));
  EXPECT_EQ(msg.phandler, &stream);
  EXPECT_EQ(msg.message_id, 0xF1F1u);
  EXPECT_EQ(msg.posted_from.ToString(),
            "PostEvent@../../rtc_base/stream.cc:49");
  // The data is still owned by the message here; OnMessage below deletes it.
  auto* data = static_cast<StreamEventData*>(msg.pdata);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->events, SE_READ);
  EXPECT_EQ(data->error, 7);

  EventRecorder recorder;
  stream.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);
  stream.OnMessage(&msg);  // Raises the signal and frees the data.
  ASSERT_EQ(recorder.received.size(), 1u);
  EXPECT_EQ(recorder.received[0].error, 7);

  Message other;
  other.message_id = 5;
  stream.OnMessage(&other);  // Ignored.
  EXPECT_EQ(recorder.received.size(), 1u);
}

TEST(StreamTest, DestroyedStreamNeverReceivesItsPendingEvents) {
  std::unique_ptr<Thread> thread = Thread::Create();  // Not started.
  {
    FifoStream stream(4, 100);
    // The stream is destroyed with its event still queued; the test expects this to take the
    // message out of the queue.
    stream.PostEvent(thread.get(), SE_READ, 0);
  }
  Message msg;
  EXPECT_FALSE(thread->Get(&msg, 0));
}

TEST(StreamAdapterTest, ForwardsCallsAndReRaisesEventsAsItsOwn) {
  int destroyed = 0;
  auto* inner = new FifoStream(100, 100);
  inner->set_destroyed_counter(&destroyed);
  {
    // Owned by default, so the adapter's destructor deletes `inner`, which the counter confirms
    // after the block.
    StreamAdapterInterface adapter(inner);  // Owns `inner`.
    EventRecorder recorder;
    adapter.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);

    EXPECT_EQ(adapter.GetState(), SS_OPEN);
    size_t n = 0;
    EXPECT_EQ(adapter.Write("ping", 4, &n, nullptr), SR_SUCCESS);
    EXPECT_EQ(n, 4u);
    char buf[8];
    EXPECT_EQ(adapter.Read(buf, sizeof(buf), &n, nullptr), SR_SUCCESS);
    EXPECT_EQ(std::string(buf, n), "ping");
    EXPECT_TRUE(adapter.Flush());
    EXPECT_EQ(inner->flushes, 1);
    // The option is the adapter's own; it does not reach the wrapped stream.
    EXPECT_EQ(adapter.SetOption(9), 14);
    EXPECT_EQ(inner->SetOption(1), 14);

    // Raised by hand on the wrapped stream; the recorder, connected only to the adapter, must
    // receive it with the adapter as source.
    inner->SignalEvent(inner, SE_READ | SE_WRITE, 0);
    ASSERT_EQ(recorder.received.size(), 1u);
    EXPECT_EQ(recorder.received[0].stream, &adapter);
    EXPECT_EQ(recorder.received[0].events, SE_READ | SE_WRITE);

    adapter.Close();
    EXPECT_EQ(inner->GetState(), SS_CLOSED);
    EXPECT_EQ(adapter.GetState(), SS_CLOSED);
    // Read passes through to the closed, empty FifoStream, which answers SR_EOS.
    EXPECT_EQ(adapter.Read(buf, sizeof(buf), &n, nullptr), SR_EOS);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(StreamAdapterTest, UnownedOrDetachedStreamSurvivesTheAdapter) {
  int destroyed = 0;
  FifoStream borrowed(100, 100);
  borrowed.set_destroyed_counter(&destroyed);
  { StreamAdapterInterface adapter(&borrowed, /*owned=*/false); }
  EXPECT_EQ(destroyed, 0);

  auto* owned = new FifoStream(100, 100);
  owned->set_destroyed_counter(&destroyed);
  std::unique_ptr<StreamInterface> taken_back;
  {
    StreamAdapterInterface adapter(owned);
    EventRecorder recorder;
    adapter.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);
    // Detach hands ownership back. The adapter keeps owned_ true but has no stream, so its
    // destructor deletes nothing.
    taken_back.reset(adapter.Detach());
    // Detached: the old stream's events no longer reach the adapter.
    owned->SignalEvent(owned, SE_READ, 0);
    EXPECT_TRUE(recorder.received.empty());
  }
  EXPECT_EQ(destroyed, 0);
  taken_back.reset();
  // Only releasing `taken_back` destroys the stream.
  EXPECT_EQ(destroyed, 1);
}

TEST(StreamAdapterTest, AttachReplacesAndDeletesAnOwnedStream) {
  int destroyed = 0;
  auto* first = new FifoStream(100, 100);
  first->set_destroyed_counter(&destroyed);
  FifoStream second(100, 100);
  StreamAdapterInterface adapter(first);
  EventRecorder recorder;
  adapter.SignalEvent.connect(&recorder, &EventRecorder::OnEvent);
  // Attach deletes the owned `first` and connects to `second`, whose events then reach the
  // adapter's listeners.
  adapter.Attach(&second, /*owned=*/false);
  EXPECT_EQ(destroyed, 1);
  second.SignalEvent(&second, SE_WRITE, 0);
  ASSERT_EQ(recorder.received.size(), 1u);
  EXPECT_EQ(recorder.received[0].stream, &adapter);
  EXPECT_EQ(adapter.Write("x", 1, nullptr, nullptr), SR_SUCCESS);
  // The write reached the newly attached stream.
  EXPECT_EQ(second.data(), "x");
}

}  // namespace
}  // namespace rtc
