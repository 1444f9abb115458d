// The 64-bit string hash that places a device in its configuration bucket.
//
// This is CityHash64 (no seed) exactly as its first release series (1.0.x)
// computes it. The device bucket must stay the same for a device across SDK
// releases and platforms, so neither a later CityHash release (their short-
// string hashes differ) nor any container's hash can stand in for it.
//
//   uint64_t h = vexo::client::config_manager::internal::CityHash64V1(text.data(), text.size());
#ifndef VEXO_CLIENT_CONFIG_INTERNAL_CITY_HASH_V1_H_
#define VEXO_CLIENT_CONFIG_INTERNAL_CITY_HASH_V1_H_

#include <stddef.h>
#include <stdint.h>

namespace vexo {
namespace client {
namespace config_manager {
namespace internal {

uint64_t CityHash64V1(const char* data, size_t length);

}  // namespace internal
}  // namespace config_manager
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_CONFIG_INTERNAL_CITY_HASH_V1_H_
