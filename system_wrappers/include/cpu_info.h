// The number of processor cores this process may run on, asked of the
// system once per process. Thread counts (the encoders' worker threads) are
// derived from it, so it counts the CPUs of the affinity mask, not every
// online one: a process held to two CPUs (`taskset -c 0,1`, a container's
// cpuset) that started a thread per online core would crowd them.
//
//   int32_t cores = vrtc::CpuInfo::NumberOfCores();   // at least 1
#ifndef SYSTEM_WRAPPERS_INCLUDE_CPU_INFO_H_
#define SYSTEM_WRAPPERS_INCLUDE_CPU_INFO_H_

#include <stdint.h>

namespace vrtc {

class CpuInfo {
 public:
  // The CPUs of the calling thread's affinity mask at the first call (which
  // logs the count; the online processors where the mask cannot be read);
  // later calls return the same value. Falls back to 1 when the system
  // cannot tell.
  static int32_t NumberOfCores();
};

namespace cpu_info_internal {
// The CPUs the calling thread may run on; the online processors when the
// mask cannot be read (-1 when neither answer is known).
long AllowedProcessors();
// Turns the system's answer into the core count, logging it: a negative
// answer (a failed query) counts as 1, and 0 stops the program.
int32_t CoresFromSystemAnswer(long online_processors);
}  // namespace cpu_info_internal

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_CPU_INFO_H_
