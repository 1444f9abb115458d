// A one-shot worker thread that reports back to the thread that started it.
//
// Derive, implement DoWork (runs on the worker thread), Start() it from a
// thread with a message loop, and listen to SignalWorkDone (emitted on the
// starting thread). The object deletes itself: call Destroy() instead of
// delete, at any time.
//
//   class Lookup : public rtc::SignalThread {
//    protected:
//     void DoWork() override { result_ = Resolve(host_); }
//   };
//
//   Lookup* lookup = new Lookup(host);
//   lookup->SignalWorkDone.connect(this, &Client::OnLookupDone);
//   lookup->Start();
//   ...
//   void Client::OnLookupDone(rtc::SignalThread* thread) {
//     ... read the result ...
//     thread->Destroy(/*wait=*/false);
//   }
//
// Destroy(false) while the work runs lets it finish unreported and frees the
// object once the work-done message reaches the starting thread; Destroy(true)
// waits for the work and frees the object before returning.
#ifndef RTC_BASE_SIGNAL_THREAD_H_
#define RTC_BASE_SIGNAL_THREAD_H_

#include <string>

#include "rtc_base/message_handler.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "rtc_base/thread.h"

namespace rtc {

class SignalThread : public sigslot::has_slots<>, protected MessageHandler {
 public:
  SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Names the worker thread (before Start).
  bool SetName(const std::string& name, const void* object);

  // Runs DoWork on the worker; allowed when new or complete.
  void Start();

  // Ends the caller's ownership; see the file comment.
  void Destroy(bool wait);

  // Emitted on the starting thread once the work is done, unless destroyed.
  sigslot::signal<SignalThread*> SignalWorkDone;

  enum { ST_MSG_WORKER_DONE, ST_MSG_FIRST_AVAILABLE };

 protected:
  ~SignalThread() override;

  Thread* worker() { return &worker_; }

  // On the starting thread, before the worker starts.
  virtual void OnWorkStart() {}
  // On the worker thread.
  virtual void DoWork() = 0;
  // Whether DoWork should go on: false once Destroy stopped the work.
  bool ContinueWork() { return !worker_.IsQuitting(); }
  // On the calling thread of Destroy, when the work is being stopped.
  virtual void OnWorkStop() {}
  // On the starting thread, before SignalWorkDone.
  virtual void OnWorkDone() {}

  void OnMessage(Message* msg) override;

 private:
  enum State {
    kInit,      // new, not started
    kRunning,   // the work runs
    kComplete,  // the work is done and was reported
    kStopping,  // destroyed while the work runs
  };

  class Worker : public Thread {
   public:
    explicit Worker(SignalThread* parent);
    ~Worker() override;
    void Run() override;
    bool IsProcessingMessages() override;

   private:
    SignalThread* const parent_;
  };

  // Holds the lock and a reference for one operation; the last reference to
  // go deletes the object.
  class EnterExit {
   public:
    explicit EnterExit(SignalThread* thread) : thread_(thread) {
      thread_->cs_.Enter();
      ++thread_->refcount_;
    }
    ~EnterExit() {
      const bool last = --thread_->refcount_ == 0;
      thread_->cs_.Leave();
      if (last) delete thread_;
    }
    EnterExit(const EnterExit&) = delete;
    EnterExit& operator=(const EnterExit&) = delete;

   private:
    SignalThread* const thread_;
  };

  void Run();
  void OnMainThreadDestroyed();

  Thread* main_;
  Worker worker_;
  RecursiveLock cs_;
  State state_ = kInit;
  int refcount_ = 1;
};

}  // namespace rtc

#endif  // RTC_BASE_SIGNAL_THREAD_H_
