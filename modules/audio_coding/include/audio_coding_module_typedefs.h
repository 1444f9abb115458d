// Records the audio coding module and its receiver hand to the audio
// channels: the flat receive statistics the receive channel logs and reports,
// and the counts of how each 10 ms playout frame was produced.
//
//   vrtc::AcmNetworkStatistics stats;
//   receiver.GetNetworkStatistics(&stats);
//   if (stats.jitterPeaksFound) ...
//
// The field names are also the keys of the records' text forms, which the
// receive channel writes. Plain records without code: the audio engine's
// receiver counts its pulls in AudioDecodingCallStats too.
#ifndef MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_TYPEDEFS_H_
#define MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_TYPEDEFS_H_

#include <stdint.h>

namespace vrtc {

// What the receive channel reports of its jitter buffer, from the jitter
// buffer's network, lifetime and operations records in one flat record.
// Rates are Q14 fractions (16384 = 1.0).
struct AcmNetworkStatistics {
  uint16_t currentBufferSize = 0;
  uint16_t preferredBufferSize = 0;
  bool jitterPeaksFound = false;
  uint64_t totalSamplesReceived = 0;
  uint64_t concealedSamples = 0;
  uint64_t silentConcealedSamples = 0;
  uint64_t concealmentEvents = 0;
  uint64_t jitterBufferDelayMs = 0;
  uint64_t jitterBufferEmittedCount = 0;
  uint64_t insertedSamplesForDeceleration = 0;
  uint64_t removedSamplesForAcceleration = 0;
  uint64_t neteqVersion = 0;
  uint64_t fecPacketsReceived = 0;
  uint64_t fecPacketsDiscarded = 0;
  uint64_t inbandfecPacketsReceived = 0;
  uint64_t inbandfecPacketsDiscarded = 0;
  uint64_t dredPacketsReceived = 0;
  uint64_t dredPacketsDiscarded = 0;
  uint16_t currentPacketLossRate = 0;
  uint16_t currentExpandRate = 0;
  uint16_t currentSpeechExpandRate = 0;
  uint16_t currentPreemptiveRate = 0;
  uint16_t currentAccelerateRate = 0;
  uint16_t currentSecondaryDecodedRate = 0;
  uint16_t currentSecondaryDiscardedRate = 0;
  uint16_t currentSecondaryInbandFecDecodedRate = 0;
  uint16_t currentSecondaryInbandFecDiscardedRate = 0;
  uint16_t currentSecondaryDredDecodedRate = 0;
  uint16_t currentSecondaryDredDiscardedRate = 0;
  int32_t meanWaitingTimeMs = 0;
  int32_t medianWaitingTimeMs = 0;
  int32_t minWaitingTimeMs = 0;
  int32_t maxWaitingTimeMs = 0;
  uint64_t addedSamples = 0;
  uint64_t packetBufferFlushes = 0;
  uint64_t delayedPacketOutageSamples = 0;
  uint64_t relativePacketArrivalDelayMs = 0;
  int32_t interruptionCount = 0;
  int32_t totalInterruptionDurationMs = 0;
};

// How the receiver's 10 ms playout frames were produced, counted per call.
struct AudioDecodingCallStats {
  int32_t calls_to_silence_generator = 0;  // kept for the report; never counted
  int32_t calls_to_neteq = 0;
  int32_t decoded_normal = 0;
  int32_t decoded_neteq_plc = 0;
  int32_t decoded_codec_plc = 0;
  int32_t decoded_cng = 0;
  int32_t decoded_plc_cng = 0;
  int32_t decoded_muted_output = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_INCLUDE_AUDIO_CODING_MODULE_TYPEDEFS_H_
