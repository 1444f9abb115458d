// test::IvfFrames: the frames of an IVF file (the container ffmpeg writes
// for VP8/VP9 clips), for tests that feed encoded clips through the send
// path. A truncated last frame is left out.
//
//   const std::vector<std::vector<uint8_t>> frames = test::IvfFrames(ReadFile(clip));
#ifndef TEST_IVF_FILE_H_
#define TEST_IVF_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test {

inline std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  if (file.size() < 32) return frames;
  // Header length at bytes 6-7; each frame: 4-byte size, 8-byte timestamp.
  size_t offset = file[6] | (file[7] << 8);
  while (offset + 12 <= file.size()) {
    const size_t size = file[offset] | (file[offset + 1] << 8) | (file[offset + 2] << 16) |
                        (static_cast<size_t>(file[offset + 3]) << 24);
    offset += 12;
    if (size > file.size() - offset) break;
    frames.emplace_back(file.begin() + offset, file.begin() + offset + size);
    offset += size;
  }
  return frames;
}

}  // namespace test

#endif  // TEST_IVF_FILE_H_
