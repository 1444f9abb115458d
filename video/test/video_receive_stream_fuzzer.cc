/*
 * libFuzzer entry point running each input through the shared receive-stream target.
 */
#include <stddef.h>
#include <stdint.h>

#include "video/test/video_receive_stream_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::RunVideoReceiveStream(data, size);
  return 0;
}
