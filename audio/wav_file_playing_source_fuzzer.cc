// The WAV playing source on arbitrary files: whatever rate and channel count a
// header claims, playout must neither overrun a frame nor crash. The bytes go
// into an in-memory file opened by name.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/audio/audio_frame.h"
#include "audio/wav_file_playing_source.h"
#include "rtc_base/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const int fd = memfd_create("wav", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  vrtc::WavFilePlayingSource source;
  int ends = 0;
  source.startPlay(path, [&ends](int) { ++ends; });
  vrtc::AudioFrame frame;
  // Enough frames to reach the end of any input of this size.
  for (size_t i = 0; i < 8 && (i == 0 || source.playing()); ++i) {
    for (int rate : {48000, 16000}) source.GetAudioFrameWithInfo(rate, &frame);
  }
  source.stopPlay();
  close(fd);
  return ends <= 1 ? 0 : (__builtin_trap(), 0);
}
