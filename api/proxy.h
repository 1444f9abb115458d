// Marshalling of peer-connection API calls onto the thread that owns the
// object (signalling or worker thread).
//
// A proxy wraps each call in a method-call object (a MessageHandler that runs
// the real method and keeps its result) and hands it to SynchronousMethodCall,
// which runs it on the target thread and blocks the caller until it has run.
// A call made on the target thread itself runs inline, so a proxy used from
// its own thread never waits.
//
//   vrtc::MethodCall<Connection, bool, int> call(impl, &Connection::SetBitrate,
//                                                std::move(bps));
//   bool ok = call.Marshal(RTC_FROM_HERE, signaling_thread);
//
// A call to a thread that is quitting is refused without posting, and a call
// whose message is cleared unrun (its thread stopped or was destroyed first)
// returns too: either way the method did not run, the caller gets the result
// type's default value and an error is logged. A call whose target thread
// lives on but never gets to the message blocks for ever; after three seconds
// the wait logs a probable dead lock (rtc::Event).
#ifndef API_PROXY_H_
#define API_PROXY_H_

#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/types/optional.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/thread.h"

namespace vrtc {

namespace internal {

// The blocking hand-over of one call. Lives on the calling thread's stack for
// the duration of the call.
class SynchronousMethodCall : public rtc::MessageData,
                              public rtc::MessageHandler {
 public:
  // `proxy` runs the real method in its OnMessage; not owned.
  explicit SynchronousMethodCall(rtc::MessageHandler* proxy);
  ~SynchronousMethodCall() override;

  // Runs the proxy's handler on `t` and returns once it has run (true), or
  // once it is certain not to run (false, logged as an error): `t` was
  // quitting, or dropped the message unrun.
  bool Invoke(const rtc::Location& posted_from, rtc::Thread* t);

 private:
  void OnMessage(rtc::Message* msg) override;

  rtc::Event e_;
  rtc::MessageHandler* proxy_;
  bool ran_ = false;  // written on the target thread before e_ is set
};

// Holds a method's result until the caller takes it.
template <typename R>
class ReturnType {
 public:
  template <typename C, typename M, typename... Args>
  void Invoke(C* c, M m, Args&&... args) {
    r_.emplace((c->*m)(std::forward<Args>(args)...));
  }
  // The default value when the method never ran.
  R moved_result() { return r_ ? std::move(*r_) : R(); }

 private:
  absl::optional<R> r_;
};

template <>
class ReturnType<void> {
 public:
  template <typename C, typename M, typename... Args>
  void Invoke(C* c, M m, Args&&... args) {
    (c->*m)(std::forward<Args>(args)...);
  }
  void moved_result() {}
};

}  // namespace internal

// A call of a non-const method `m` of `c` with `args`, run on another thread.
template <typename C, typename R, typename... Args>
class MethodCall : public rtc::MessageHandler {
 public:
  using Method = R (C::*)(Args...);
  MethodCall(C* c, Method m, Args&&... args)
      : c_(c), m_(m), args_(std::forward_as_tuple(std::forward<Args>(args)...)) {}

  R Marshal(const rtc::Location& posted_from, rtc::Thread* t) {
    internal::SynchronousMethodCall(this).Invoke(posted_from, t);
    return r_.moved_result();
  }

 private:
  void OnMessage(rtc::Message*) override {
    Run(std::index_sequence_for<Args...>());
  }
  template <size_t... Is>
  void Run(std::index_sequence<Is...>) {
    r_.Invoke(c_, m_, std::move(std::get<Is>(args_))...);
  }

  C* c_;
  Method m_;
  internal::ReturnType<R> r_;
  std::tuple<Args&&...> args_;
};

// As MethodCall, for a const method.
template <typename C, typename R, typename... Args>
class ConstMethodCall : public rtc::MessageHandler {
 public:
  using Method = R (C::*)(Args...) const;
  ConstMethodCall(const C* c, Method m, Args&&... args)
      : c_(c), m_(m), args_(std::forward_as_tuple(std::forward<Args>(args)...)) {}

  R Marshal(const rtc::Location& posted_from, rtc::Thread* t) {
    internal::SynchronousMethodCall(this).Invoke(posted_from, t);
    return r_.moved_result();
  }

 private:
  void OnMessage(rtc::Message*) override {
    Run(std::index_sequence_for<Args...>());
  }
  template <size_t... Is>
  void Run(std::index_sequence<Is...>) {
    r_.Invoke(c_, m_, std::move(std::get<Is>(args_))...);
  }

  const C* c_;
  Method m_;
  internal::ReturnType<R> r_;
  std::tuple<Args&&...> args_;
};

}  // namespace vrtc

#endif  // API_PROXY_H_
