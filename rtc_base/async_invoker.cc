#include "rtc_base/async_invoker.h"

#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"

namespace rtc {

AsyncClosure::AsyncClosure(AsyncInvoker* invoker)
    : invoker_(invoker), invocation_complete_(invoker->invocation_complete_) {
  invoker_->pending_invocations_.fetch_add(1);
}

AsyncClosure::~AsyncClosure() {
  // After the decrement the invoker may be gone; only the shared event is
  // touched from here on.
  invoker_->pending_invocations_.fetch_sub(1);
  invocation_complete_->Set();
}

AsyncInvoker::AsyncInvoker() : invocation_complete_(new RefCountedObject<Event>()) {}

AsyncInvoker::~AsyncInvoker() {
  destroying_.store(true);
  MessageQueueRegistry::ClearHandler(this);
  // Closures that already left their queue are running (or about to); each
  // sets the event when it is destroyed.
  while (pending_invocations_.load() > 0) {
    // A running closure may have posted back to this thread meanwhile.
    if (Thread* current = Thread::Current()) current->Clear(this);
    invocation_complete_->Wait(Event::kForever);
  }
}

void AsyncInvoker::OnMessage(Message* msg) {
  auto* data = static_cast<ScopedMessageData<AsyncClosure>*>(msg->pdata);
  data->data().Execute();
  delete data;
}

void AsyncInvoker::Clear() { MessageQueueRegistry::ClearHandler(this); }

void AsyncInvoker::DoInvoke(const Location& posted_from, Thread* thread,
                            std::unique_ptr<AsyncClosure> closure, uint32_t id) {
  if (destroying_.load()) {
    RTC_LOG(LS_WARNING) << "Tried to invoke while destroying the invoker.";
    return;
  }
  thread->Post(posted_from, this, id, new ScopedMessageData<AsyncClosure>(std::move(closure)));
}

void AsyncInvoker::DoInvokeDelayed(const Location& posted_from, Thread* thread,
                                   std::unique_ptr<AsyncClosure> closure, uint32_t delay_ms,
                                   uint32_t id) {
  if (destroying_.load()) {
    RTC_LOG(LS_WARNING) << "Tried to invoke while destroying the invoker.";
    return;
  }
  thread->PostDelayed(posted_from, static_cast<int>(delay_ms), this, id,
                      new ScopedMessageData<AsyncClosure>(std::move(closure)));
}

}  // namespace rtc
