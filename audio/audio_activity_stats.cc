/*
 * Hands each 10 ms frame of one audio path to UpdateVoiceActivityBits, together with the frame's
 * index within the current report and pointers to the 64-bit activity word and the active-frame
 * count. Once kFramesPerReport frames have passed, the word is tagged with its path's bit, logged,
 * optionally posted as an event, and then cleared. The frame count restarts at that point, but the
 * active-frame count does not.
 */
#include "audio/audio_activity_stats.h"

#include <stdio.h>

#include <vector>

#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace vrtc {
namespace {

// A Path value outside the enum falls through to the empty name.
const char* PathName(AudioActivityStats::Path path) {
  switch (path) {
    case AudioActivityStats::kDevice:
      return "adm";
    case AudioActivityStats::kSent:
      return "send";
    case AudioActivityStats::kPlayed:
      return "play";
  }
  return "";
}

// Sets one marker bit: 63 for the device, 62 for sent audio, and 60 for every other path.
uint64_t Tagged(AudioActivityStats::Path path, uint64_t activity) {
  const int bit = path == AudioActivityStats::kDevice ? 63
                  : path == AudioActivityStats::kSent ? 62
                                                      : 60;
  return activity | (uint64_t{1} << bit);
}

}  // namespace

AudioActivityStats::AudioActivityStats(Path path, bool with_text, bool post_event)
    : path_(path), with_text_(with_text), post_event_(post_event) {}

std::string AudioActivityStats::EventText(Path path, uint64_t activity) {
  // The decimal word, then the decimal high half of the tagged word. For kSent with no activity
  // the tag is 1 << 62, which gives "0;1073741824".
  return std::to_string(activity) + ";" + std::to_string(Tagged(path, activity) >> 32);
}

std::string AudioActivityStats::ReportLine(Path path, uint64_t activity, bool with_text) {
  const uint64_t tagged = Tagged(path, activity);
  char line[1024];
  if (with_text) {
    snprintf(line, sizeof(line), "[audio stats]%s 10s: L0x%08x-H0x%08x(%s)", PathName(path),
             static_cast<uint32_t>(tagged), static_cast<uint32_t>(tagged >> 32),
             EventText(path, activity).c_str());
  } else {
    snprintf(line, sizeof(line), "[audio stats]%s 10s: L0x%08x-H0x%08x", PathName(path),
             static_cast<uint32_t>(tagged), static_cast<uint32_t>(tagged >> 32));
  }
  return line;
}

std::string AudioActivityStats::Update(size_t samples_per_channel, size_t num_channels,
                                       const int16_t* samples) {
  UpdateVoiceActivityBits(samples_per_channel, num_channels, samples,
                          static_cast<uint64_t>(frames_), &activity_, &active_frames_);
  // frames_ already counts the frame just processed, so the 1000th frame completes the report.
  if (++frames_ < kFramesPerReport) return "";

  const std::string line = ReportLine(path_, activity_, with_text_);
  RTC_LOG(LS_INFO) << line;
  if (post_event_) {
    std::vector<std::string> fields = {"1004", "200001", EventText(path_, activity_), "0"};
    PostRtcEvent("rtcAudioEvent", 0, fields);
  }
  frames_ = 0;
  activity_ = 0;
  return line;
}

}  // namespace vrtc
