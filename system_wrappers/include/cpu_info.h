// The number of processor cores, asked of the system once per process.
//
//   int32_t cores = vrtc::CpuInfo::NumberOfCores();   // at least 1
#ifndef SYSTEM_WRAPPERS_INCLUDE_CPU_INFO_H_
#define SYSTEM_WRAPPERS_INCLUDE_CPU_INFO_H_

#include <stdint.h>

namespace vrtc {

class CpuInfo {
 public:
  // The online processors at the first call (which logs the count); later
  // calls return the same value. Falls back to 1 when the system cannot tell.
  static int32_t NumberOfCores();
};

namespace cpu_info_internal {
// Turns the system's answer into the core count, logging it: a negative
// answer (a failed query) counts as 1, and 0 stops the program.
int32_t CoresFromSystemAnswer(long online_processors);
}  // namespace cpu_info_internal

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_CPU_INFO_H_
