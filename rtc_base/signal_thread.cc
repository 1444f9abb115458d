#include "rtc_base/signal_thread.h"

#include <memory>

#include "rtc_base/null_socket_server.h"

namespace rtc {

SignalThread::SignalThread() : main_(Thread::Current()), worker_(this) {
  if (main_ != nullptr) {
    main_->SignalQueueDestroyed.connect(this, &SignalThread::OnMainThreadDestroyed);
  }
  worker_.SetName("SignalThread", this);
}

SignalThread::~SignalThread() = default;

bool SignalThread::SetName(const std::string& name, const void* object) {
  EnterExit ee(this);
  return worker_.SetName(name, object);
}

void SignalThread::Start() {
  EnterExit ee(this);
  if (state_ == kInit || state_ == kComplete) {
    state_ = kRunning;
    OnWorkStart();
    worker_.Start();
  }
}

void SignalThread::Destroy(bool wait) {
  EnterExit ee(this);
  if (state_ == kInit || state_ == kComplete) {
    --refcount_;
  } else if (state_ == kRunning) {
    state_ = kStopping;
    // Ask the work to end (ContinueWork turns false); the worker loop itself
    // never runs, so no message is lost.
    worker_.Quit();
    OnWorkStop();
    if (wait) {
      // The worker takes the lock when it finishes; let it.
      cs_.Leave();
      worker_.Stop();
      cs_.Enter();
      --refcount_;
    }
  }
}

void SignalThread::OnMessage(Message* msg) {
  EnterExit ee(this);
  if (msg->message_id != ST_MSG_WORKER_DONE) return;
  OnWorkDone();
  if (state_ == kStopping) {
    --refcount_;
  } else if (state_ == kRunning) {
    state_ = kComplete;
    // Joined here, so the thread can be started again.
    worker_.Stop();
    SignalWorkDone(this);
  }
}

void SignalThread::Run() {
  DoWork();
  EnterExit ee(this);
  if (main_ != nullptr) main_->Post(RTC_FROM_HERE_WITH_FUNCTION("Run"), this, ST_MSG_WORKER_DONE);
}

void SignalThread::OnMainThreadDestroyed() {
  EnterExit ee(this);
  main_ = nullptr;
}

SignalThread::Worker::Worker(SignalThread* parent)
    : Thread(std::make_unique<NullSocketServer>(), /*do_init=*/false), parent_(parent) {
  DoInit();
}

SignalThread::Worker::~Worker() {
  Stop();
  // Leave the queue registry before any base destructor rewrites the object's
  // virtual table: another thread clearing a destroyed handler's messages
  // calls Clear() on every registered queue.
  DoDestroy();
}

void SignalThread::Worker::Run() { parent_->Run(); }

bool SignalThread::Worker::IsProcessingMessages() { return false; }

}  // namespace rtc
