// The building blocks of the thread proxies of the peer-connection API.
// A proxy class implements one interface; each operation becomes a call
// object run on the owning thread (signaling, or worker for the operations
// declared with a WORKER macro), and releasing the last reference releases
// the wrapped object on the signaling thread.
//
// A proxy header defines VRTC_PROXY_FILE (the call-site file name) before
// the class and undefines it after:
//
//   #define VRTC_PROXY_FILE "api/media_stream_proxy"
//   VRTC_BEGIN_SIGNALING_PROXY(MediaStream, MediaStreamInterface)
//     VRTC_PROXY_CONSTMETHOD0(std::string, id)
//     VRTC_PROXY_METHOD1(bool, AddTrack, AudioTrackInterface*)
//   VRTC_END_PROXY()
//   #undef VRTC_PROXY_FILE
//
// Types with commas go through an alias declared first in the class body.
#ifndef API_INTERNAL_PROXY_MACROS_H_
#define API_INTERNAL_PROXY_MACROS_H_

#include <utility>

#include "api/proxy.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "rtc_base/location.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

// Builds the call site of a marshalled call from the operation name and one string literal pasted
// from VRTC_PROXY_FILE, a colon and the stringized line. VRTC_PROXY_FILE must therefore be a
// string literal wherever a proxy macro expands. __LINE__ gives the line of the outermost macro
// use in the proxy header, not a line of this file.
#define VRTC_PROXY_SITE(name) ::rtc::Location(name, VRTC_PROXY_FILE ":" RTC_LOCATION_STRINGIZE_(__LINE__))

// Opens the class; `c_` is the wrapped object.
#define VRTC_PROXY_CLASS_HEAD(name, iface)                                          \
  template <class INTERNAL_CLASS>                                                   \
  class name##ProxyWithInternal : public iface {                                    \
   protected:                                                                       \
    using C = INTERNAL_CLASS;                                                       \
    using Self = name##ProxyWithInternal;                                           \
    ~name##ProxyWithInternal() override {                                           \
      /* The wrapped object belongs to the signaling thread, whichever thread */   \
      /* dropped the proxy. */                                                      \
      ::vrtc::MethodCall0<Self, void> call(this, &Self::ReleaseTarget);             \
      call.Marshal(VRTC_PROXY_SITE("~" #name "ProxyWithInternal"), signaling_thread_); \
    }                                                                               \
                                                                                    \
   private:                                                                         \
    void ReleaseTarget() { c_ = nullptr; }                                          \
                                                                                    \
   public:                                                                          \
    /* The wrapped object, for the layer's own code; never marshals. */            \
    C* wrapped_object() const { return c_.get(); }

// Opens a proxy whose every operation runs on the signaling thread. The constructor is protected,
// so Create is the only way to build one: it wraps the class in RefCountedObject and returns the
// first reference, while `c_` keeps a reference to the target for the proxy's whole life. The
// destructor from the class head reads `signaling_thread_` declared here. The block ends on
// public: so the operation macros that follow are public.
#define VRTC_BEGIN_SIGNALING_PROXY(name, iface)                                              \
  VRTC_PROXY_CLASS_HEAD(name, iface)                                                         \
  static ::rtc::scoped_refptr<Self> Create(::rtc::Thread* signaling_thread, C* c) {          \
    return new ::rtc::RefCountedObject<Self>(signaling_thread, c);                           \
  }                                                                                          \
                                                                                             \
 protected:                                                                                  \
  name##ProxyWithInternal(::rtc::Thread* signaling_thread, C* c)                             \
      : signaling_thread_(signaling_thread), c_(c) {}                                        \
                                                                                             \
 private:                                                                                    \
  ::rtc::Thread* const signaling_thread_;                                                    \
  ::rtc::scoped_refptr<C> c_;                                                                \
                                                                                             \
 public:

// Like the signaling-only form but also keeps `worker_thread_`. The WORKER operation macros name
// that field, so they compile only inside a proxy opened with this macro. Both thread pointers are
// fixed at construction.
#define VRTC_BEGIN_PROXY(name, iface)                                                        \
  VRTC_PROXY_CLASS_HEAD(name, iface)                                                         \
  static ::rtc::scoped_refptr<Self> Create(::rtc::Thread* signaling_thread,                  \
                                           ::rtc::Thread* worker_thread, C* c) {             \
    return new ::rtc::RefCountedObject<Self>(signaling_thread, worker_thread, c);            \
  }                                                                                          \
                                                                                             \
 protected:                                                                                  \
  name##ProxyWithInternal(::rtc::Thread* signaling_thread, ::rtc::Thread* worker_thread, C* c) \
      : signaling_thread_(signaling_thread), worker_thread_(worker_thread), c_(c) {}         \
                                                                                             \
 private:                                                                                    \
  ::rtc::Thread* const signaling_thread_;                                                    \
  ::rtc::Thread* const worker_thread_;                                                       \
  ::rtc::scoped_refptr<C> c_;                                                                \
                                                                                             \
 public:

// Closes the class template; a concrete proxy is name##ProxyWithInternal<Impl>, built through its
// Create.
#define VRTC_END_PROXY() };

// Strips one pair of parentheses. The call type is passed parenthesised so that the commas in its
// template arguments do not split it into several macro arguments; VRTC_PROXY_UNPAREN_ (X) then
// yields X.
#define VRTC_PROXY_UNPAREN_(...) __VA_ARGS__
// Declares a call object on the stack, bound to the raw target pointer, the member pointer
// &C::method and the already moved arguments. It returns what Marshal brings back from running it
// on `thread`. The ## before __VA_ARGS__ drops the trailing comma in the zero-argument forms.
#define VRTC_PROXY_CALL_(thread, call_type, r, method, ...)                       \
  VRTC_PROXY_UNPAREN_ call_type call(c_.get(), &C::method, ##__VA_ARGS__);        \
  return call.Marshal(VRTC_PROXY_SITE(#method), thread);

// Each form overrides the interface operation with the same name and signature; `thread` is the
// field name signaling_thread_ or worker_thread_, pasted into the body.
#define VRTC_PROXY_METHOD0_ON(thread, r, method) \
  r method() override { VRTC_PROXY_CALL_(thread, (::vrtc::MethodCall0<C, r>), r, method) }
#define VRTC_PROXY_CONSTMETHOD0_ON(thread, r, method) \
  r method() const override { VRTC_PROXY_CALL_(thread, (::vrtc::ConstMethodCall0<C, r>), r, method) }
// Parameters are taken by value and moved into the call object, so `t1` must be the exact
// parameter type the interface declares.
#define VRTC_PROXY_METHOD1_ON(thread, r, method, t1) \
  r method(t1 a1) override { VRTC_PROXY_CALL_(thread, (::vrtc::MethodCall1<C, r, t1>), r, method, std::move(a1)) }
#define VRTC_PROXY_CONSTMETHOD1_ON(thread, r, method, t1)                                   \
  r method(t1 a1) const override {                                                          \
    VRTC_PROXY_CALL_(thread, (::vrtc::ConstMethodCall1<C, r, t1>), r, method, std::move(a1)) \
  }
#define VRTC_PROXY_METHOD2_ON(thread, r, method, t1, t2)                                                   \
  r method(t1 a1, t2 a2) override {                                                                        \
    VRTC_PROXY_CALL_(thread, (::vrtc::MethodCall2<C, r, t1, t2>), r, method, std::move(a1), std::move(a2)) \
  }
#define VRTC_PROXY_METHOD3_ON(thread, r, method, t1, t2, t3)                                         \
  r method(t1 a1, t2 a2, t3 a3) override {                                                           \
    VRTC_PROXY_CALL_(thread, (::vrtc::MethodCall3<C, r, t1, t2, t3>), r, method, std::move(a1),      \
                     std::move(a2), std::move(a3))                                                   \
  }
#define VRTC_PROXY_METHOD4_ON(thread, r, method, t1, t2, t3, t4)                                     \
  r method(t1 a1, t2 a2, t3 a3, t4 a4) override {                                                    \
    VRTC_PROXY_CALL_(thread, (::vrtc::MethodCall4<C, r, t1, t2, t3, t4>), r, method, std::move(a1),  \
                     std::move(a2), std::move(a3), std::move(a4))                                    \
  }

// Operations a second base declares (observer registration of the notifier
// base, frame sinks of the video-source base) are called on that base of the
// target, as its own table has them.
#define VRTC_PROXY_BASE_METHOD1_ON(thread, base, r, method, t1)                                      \
  r method(t1 a1) override {                                                                         \
    ::vrtc::MethodCall1<base, r, t1> call(static_cast<base*>(c_.get()), &base::method, std::move(a1)); \
    return call.Marshal(VRTC_PROXY_SITE(#method), thread);                                           \
  }
// Two-argument form of the base-qualified call. The static_cast picks the `base` subobject so that
// the member pointer &base::method and the object it runs on have matching types.
#define VRTC_PROXY_BASE_METHOD2_ON(thread, base, r, method, t1, t2)                                   \
  r method(t1 a1, t2 a2) override {                                                                  \
    ::vrtc::MethodCall2<base, r, t1, t2> call(static_cast<base*>(c_.get()), &base::method, std::move(a1), \
                                              std::move(a2));                                        \
    return call.Marshal(VRTC_PROXY_SITE(#method), thread);                                           \
  }
// Observer registration always runs on the signaling thread through NotifierInterface, whichever
// thread calls it.
#define VRTC_PROXY_NOTIFIER_METHODS()                                                                  \
  VRTC_PROXY_BASE_METHOD1_ON(signaling_thread_, ::vrtc::NotifierInterface, void, RegisterObserver,     \
                             ::vrtc::ObserverInterface*)                                               \
  VRTC_PROXY_BASE_METHOD1_ON(signaling_thread_, ::vrtc::NotifierInterface, void, UnregisterObserver,   \
                             ::vrtc::ObserverInterface*)

// The unqualified forms marshal to the signaling thread, so they work in both kinds of proxy.
#define VRTC_PROXY_METHOD0(r, method) VRTC_PROXY_METHOD0_ON(signaling_thread_, r, method)
#define VRTC_PROXY_CONSTMETHOD0(r, method) VRTC_PROXY_CONSTMETHOD0_ON(signaling_thread_, r, method)
#define VRTC_PROXY_METHOD1(r, method, t1) VRTC_PROXY_METHOD1_ON(signaling_thread_, r, method, t1)
#define VRTC_PROXY_CONSTMETHOD1(r, method, t1) VRTC_PROXY_CONSTMETHOD1_ON(signaling_thread_, r, method, t1)
#define VRTC_PROXY_METHOD2(r, method, t1, t2) VRTC_PROXY_METHOD2_ON(signaling_thread_, r, method, t1, t2)
#define VRTC_PROXY_METHOD3(r, method, t1, t2, t3) VRTC_PROXY_METHOD3_ON(signaling_thread_, r, method, t1, t2, t3)
#define VRTC_PROXY_METHOD4(r, method, t1, t2, t3, t4) \
  VRTC_PROXY_METHOD4_ON(signaling_thread_, r, method, t1, t2, t3, t4)

// Worker-thread forms exist only for zero to two arguments and have no const variant. An operation
// that needs more must be written with the _ON macros and worker_thread_.
#define VRTC_PROXY_WORKER_METHOD0(r, method) VRTC_PROXY_METHOD0_ON(worker_thread_, r, method)
#define VRTC_PROXY_WORKER_METHOD1(r, method, t1) VRTC_PROXY_METHOD1_ON(worker_thread_, r, method, t1)
#define VRTC_PROXY_WORKER_METHOD2(r, method, t1, t2) VRTC_PROXY_METHOD2_ON(worker_thread_, r, method, t1, t2)

#endif  // API_INTERNAL_PROXY_MACROS_H_
