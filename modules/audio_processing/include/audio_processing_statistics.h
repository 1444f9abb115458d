// vrtc::AudioProcessingStats: what the audio processing module reports about
// its work, each figure optional (absent when not measured). The processing
// subsystem fills in the figures it measures; until then the record carries
// none.
//
//   vrtc::AudioSendStream::Stats stats = stream->GetStats();
//   vrtc::AudioProcessingStats apm = stats.apm_statistics;
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_

namespace vrtc {

struct AudioProcessingStats {};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_STATISTICS_H_
