/*
 * Reads the calling thread's kernel id through the raw gettid syscall, and renames the calling
 * thread through prctl.
 */
#include "rtc_base/platform_thread_types.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rtc {
namespace ovelo {

int32_t CurrentThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

void SetCurrentThreadName(const char* name) {
  prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);  // NOLINT
}

}  // namespace ovelo
}  // namespace rtc
