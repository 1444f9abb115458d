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
#include "api/rtc_error.h"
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

// What a call answers when its method never ran (its thread stopped): the
// result type's default value, except for error results (below).
template <typename R>
struct UnrunResult {
  static R Make() { return R(); }
};

// A call whose thread stopped before it ran reports that, instead of the
// success a default error record would claim.
template <>
struct UnrunResult<RTCError> {
  static RTCError Make() {
    return RTCError(RTCErrorType::INTERNAL_ERROR, "the call did not run: its thread stopped");
  }
};

template <typename T>
struct UnrunResult<RTCErrorOr<T>> {
  static RTCErrorOr<T> Make() { return UnrunResult<RTCError>::Make(); }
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
  R moved_result() {
    if (r_) return std::move(*r_);
    return UnrunResult<R>::Make();
  }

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

// The call objects by number of arguments, as the proxies name them.
template <typename C, typename R>
using MethodCall0 = MethodCall<C, R>;
template <typename C, typename R, typename T1>
using MethodCall1 = MethodCall<C, R, T1>;
template <typename C, typename R, typename T1, typename T2>
using MethodCall2 = MethodCall<C, R, T1, T2>;
template <typename C, typename R, typename T1, typename T2, typename T3>
using MethodCall3 = MethodCall<C, R, T1, T2, T3>;
template <typename C, typename R, typename T1, typename T2, typename T3, typename T4>
using MethodCall4 = MethodCall<C, R, T1, T2, T3, T4>;
template <typename C, typename R>
using ConstMethodCall0 = ConstMethodCall<C, R>;
template <typename C, typename R, typename T1>
using ConstMethodCall1 = ConstMethodCall<C, R, T1>;

}  // namespace vrtc

#endif  // API_PROXY_H_
