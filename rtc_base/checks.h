// Fatal checks.
//
// A failed check prints the fixed report
//
//   # Fatal error in: <file>, line <line>
//   # last system error: <errno>
//   # Check failed: <condition> (<a> vs. <b>)
//   # <message>
//
// to the Android log (tag "rtc") and standard error, pauses one second and
// aborts. There is no recovery path. The audio engine library builds this
// header into its own namespace, where the report is written at once
// (rtc_base/system/library_namespace.h).
//
//   RTC_CHECK(socket >= 0) << "no socket";
//   RTC_CHECK_EQ(written, size);
//   RTC_DCHECK_LT(index, count);        // only in debug builds
//   RTC_FATAL() << "unreachable state " << state;
#ifndef RTC_BASE_CHECKS_H_
#define RTC_BASE_CHECKS_H_

#include <type_traits>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/system/library_namespace.h"

#if !defined(NDEBUG)
#define RTC_DCHECK_IS_ON 1
#else
#define RTC_DCHECK_IS_ON 0
#endif

namespace NORVANE_NAMESPACE(rtc) {

// Prints the report and aborts. `fmt` lists the value types (see EmitLog);
// when its first element is kLogMetadata it marks a comparison whose first two
// values are the compared operands.
[[noreturn]] void FatalCheckFailed(const char* file, int line, const char* condition,
                                   const LogArgType* fmt, ...);

// The same report with `message` as the condition and no values.
[[noreturn]] void FatalMessage(const char* file, int line, const char* message);

namespace check_internal {

// Pause between the report and abort(); one second unless a test shortens it.
void SetFatalPauseMsForTesting(int ms);

class FatalCall final {
 public:
  FatalCall(const char* file, int line, const char* condition, bool comparison)
      : file_(file), line_(line), condition_(condition), comparison_(comparison) {}

  template <typename... Ts>
  [[noreturn]] void operator&(const log_internal::LogStreamer<Ts...>& streamer) {
    auto emit = [this](const LogArgType* types, auto... values) {
      constexpr size_t kCount = sizeof...(values) + 2;
      LogArgType marked[kCount];
      size_t n = 0;
      if (comparison_) marked[n++] = LogArgType::kLogMetadata;
      for (size_t i = 0; i < sizeof...(values); ++i) marked[n++] = types[i];
      marked[n] = LogArgType::kEnd;
      FatalCheckFailed(file_, line_, condition_, marked, values...);
    };
    streamer.Call(emit);
    __builtin_unreachable();
  }

 private:
  const char* file_;
  int line_;
  const char* condition_;
  bool comparison_;
};

// Comparisons that are correct across signed and unsigned integers.
template <typename A, typename B>
constexpr bool SafeEq(const A& a, const B& b) {
  if constexpr (std::is_integral<A>::value && std::is_integral<B>::value &&
                std::is_signed<A>::value != std::is_signed<B>::value) {
    if constexpr (std::is_signed<A>::value) {
      return a >= 0 && static_cast<std::make_unsigned_t<A>>(a) == b;
    } else {
      return b >= 0 && a == static_cast<std::make_unsigned_t<B>>(b);
    }
  } else {
    return a == b;
  }
}
template <typename A, typename B>
constexpr bool SafeLt(const A& a, const B& b) {
  if constexpr (std::is_integral<A>::value && std::is_integral<B>::value &&
                std::is_signed<A>::value != std::is_signed<B>::value) {
    if constexpr (std::is_signed<A>::value) {
      return a < 0 || static_cast<std::make_unsigned_t<A>>(a) < b;
    } else {
      return b >= 0 && a < static_cast<std::make_unsigned_t<B>>(b);
    }
  } else {
    return a < b;
  }
}
template <typename A, typename B>
constexpr bool SafeNe(const A& a, const B& b) { return !SafeEq(a, b); }
template <typename A, typename B>
constexpr bool SafeLe(const A& a, const B& b) { return !SafeLt(b, a); }
template <typename A, typename B>
constexpr bool SafeGt(const A& a, const B& b) { return SafeLt(b, a); }
template <typename A, typename B>
constexpr bool SafeGe(const A& a, const B& b) { return !SafeLt(a, b); }

// Operands are evaluated once and kept for the report.
template <typename A, typename B>
struct CheckOperands {
  A lhs;
  B rhs;
};
template <typename A, typename B>
CheckOperands<std::decay_t<A>, std::decay_t<B>> MakeCheckOperands(A&& a, B&& b) {
  return {std::forward<A>(a), std::forward<B>(b)};
}

}  // namespace check_internal
}  // namespace rtc

// The namespace of the check machinery in the including library's build.
#define RTC_CHECKS_NS_ ::NORVANE_NAMESPACE(rtc)

#define RTC_CHECK(condition)                                                       \
  (condition) ? static_cast<void>(0)                                               \
              : RTC_CHECKS_NS_::check_internal::FatalCall(__FILE__, __LINE__,      \
                                                          #condition, false) &     \
                    RTC_CHECKS_NS_::log_internal::LogStreamer<>()

#define RTC_CHECK_OP_(name, op, val1, val2)                                        \
  switch (0)                                                                       \
  case 0:                                                                          \
  default:                                                                         \
    if (auto rtc_check_operands_ =                                                 \
            RTC_CHECKS_NS_::check_internal::MakeCheckOperands((val1), (val2));     \
        RTC_CHECKS_NS_::check_internal::Safe##name(rtc_check_operands_.lhs,        \
                                                   rtc_check_operands_.rhs))       \
      ;                                                                            \
    else                                                                           \
      RTC_CHECKS_NS_::check_internal::FatalCall(__FILE__, __LINE__,                \
                                                #val1 " " #op " " #val2, true) &   \
          RTC_CHECKS_NS_::log_internal::LogStreamer<>() << rtc_check_operands_.lhs \
                                                        << rtc_check_operands_.rhs

#define RTC_CHECK_EQ(a, b) RTC_CHECK_OP_(Eq, ==, a, b)
#define RTC_CHECK_NE(a, b) RTC_CHECK_OP_(Ne, !=, a, b)
#define RTC_CHECK_LE(a, b) RTC_CHECK_OP_(Le, <=, a, b)
#define RTC_CHECK_LT(a, b) RTC_CHECK_OP_(Lt, <, a, b)
#define RTC_CHECK_GE(a, b) RTC_CHECK_OP_(Ge, >=, a, b)
#define RTC_CHECK_GT(a, b) RTC_CHECK_OP_(Gt, >, a, b)

#define RTC_FATAL()                                                                   \
  RTC_CHECKS_NS_::check_internal::FatalCall(__FILE__, __LINE__, "FATAL()", false) &   \
      RTC_CHECKS_NS_::log_internal::LogStreamer<>()

// Compiles the condition and the streamed values without evaluating them.
#define RTC_EAT_STREAM_PARAMETERS_(ignored)                                   \
  (true ? true : ((void)(ignored), true))                                     \
      ? static_cast<void>(0)                                                  \
      : RTC_CHECKS_NS_::log_internal::LogCall() &                             \
            RTC_CHECKS_NS_::log_internal::LogStreamer<>()

#if RTC_DCHECK_IS_ON
#define RTC_DCHECK(condition) RTC_CHECK(condition)
#define RTC_DCHECK_EQ(a, b) RTC_CHECK_EQ(a, b)
#define RTC_DCHECK_NE(a, b) RTC_CHECK_NE(a, b)
#define RTC_DCHECK_LE(a, b) RTC_CHECK_LE(a, b)
#define RTC_DCHECK_LT(a, b) RTC_CHECK_LT(a, b)
#define RTC_DCHECK_GE(a, b) RTC_CHECK_GE(a, b)
#define RTC_DCHECK_GT(a, b) RTC_CHECK_GT(a, b)
#define RTC_NOTREACHED() RTC_FATAL() << "unreachable code"
#else
#define RTC_DCHECK(condition) RTC_EAT_STREAM_PARAMETERS_(condition)
#define RTC_DCHECK_EQ(a, b) RTC_EAT_STREAM_PARAMETERS_(RTC_CHECKS_NS_::check_internal::SafeEq((a), (b)))
#define RTC_DCHECK_NE(a, b) RTC_EAT_STREAM_PARAMETERS_(RTC_CHECKS_NS_::check_internal::SafeNe((a), (b)))
#define RTC_DCHECK_LE(a, b) RTC_EAT_STREAM_PARAMETERS_(RTC_CHECKS_NS_::check_internal::SafeLe((a), (b)))
#define RTC_DCHECK_LT(a, b) RTC_EAT_STREAM_PARAMETERS_(RTC_CHECKS_NS_::check_internal::SafeLt((a), (b)))
#define RTC_DCHECK_GE(a, b) RTC_EAT_STREAM_PARAMETERS_(RTC_CHECKS_NS_::check_internal::SafeGe((a), (b)))
#define RTC_DCHECK_GT(a, b) RTC_EAT_STREAM_PARAMETERS_(RTC_CHECKS_NS_::check_internal::SafeGt((a), (b)))
#define RTC_NOTREACHED() RTC_EAT_STREAM_PARAMETERS_(0)
#endif

#endif  // RTC_BASE_CHECKS_H_
