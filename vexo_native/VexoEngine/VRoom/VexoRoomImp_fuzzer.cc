// Random room events and join answers through the room context into the room.
#include <stddef.h>
#include <stdint.h>

#include "vexo_native/VexoEngine/test/room_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunRoomFuzzStep(data, size);
  return 0;
}
