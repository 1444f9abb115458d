#include "system_wrappers/include/cpu_info.h"

#include <unistd.h>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace cpu_info_internal {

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
      cpu_info_internal::CoresFromSystemAnswer(sysconf(_SC_NPROCESSORS_ONLN));
  return number_of_cores;
}

}  // namespace vrtc
