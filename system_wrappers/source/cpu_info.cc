#include "system_wrappers/include/cpu_info.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace cpu_info_internal {

long AllowedProcessors() {
  // The mask is sized for the kernel's CPU count; a machine with more CPUs
  // than a guess answers EINVAL, so the guess doubles until it fits.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (result == 0 && count > 0) return count;
    if (result != 0 && error == EINVAL) continue;
    break;
  }
  return sysconf(_SC_NPROCESSORS_ONLN);
}

int32_t CoresFromSystemAnswer(long online_processors) {
  int32_t number_of_cores = static_cast<int32_t>(online_processors);
  if (online_processors < 0) {
    RTC_LOG(LS_ERROR) << "Failed to get number of cores";
    number_of_cores = 1;
  }
  RTC_LOG(LS_INFO) << "Available number of cores: " << number_of_cores;
  RTC_CHECK(number_of_cores > 0);
  return number_of_cores;
}

}  // namespace cpu_info_internal

int32_t CpuInfo::NumberOfCores() {
  static const int32_t number_of_cores =
      cpu_info_internal::CoresFromSystemAnswer(cpu_info_internal::AllowedProcessors());
  return number_of_cores;
}

}  // namespace vrtc
