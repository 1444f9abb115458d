// The iSAC codec instance behind vrtc::IsacFloat: one block without pointers
// to other allocations. Exposed for the codec's own tests.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_INTERNAL_ISAC_INSTANCE_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_INTERNAL_ISAC_INSTANCE_H_

#include <cstdint>

#include "modules/audio_coding/codecs/isac/bands/band_coders.h"
#include "modules/audio_coding/codecs/isac/bands/transform.h"
#include "modules/audio_coding/codecs/isac/rate_control/bandwidth_estimator.h"
#include "modules/audio_coding/codecs/isac/rate_control/rate_model.h"

namespace vrtc {

// Bits of IsacFloatInstance::init_flags.
constexpr int16_t kIsacDecoderInitialised = 1;
constexpr int16_t kIsacEncoderInitialised = 2;

struct IsacFloatInstance {
  IsacLowerBandEncoderState lower_encoder;
  IsacLowerBandDecoderState lower_decoder;
  IsacUpperBandEncoderState upper_encoder;
  IsacUpperBandDecoderState upper_decoder;
  IsacBandwidthEstimator bandwidth_estimator;
  IsacRateModel rate_model;
  double max_delay_ms;
  int16_t coding_mode;  // 0 adaptive, 1 instantaneous
  int32_t bottleneck_bps;
  int32_t analysis_qmf_state1[6];
  int32_t analysis_qmf_state2[6];
  int32_t synthesis_qmf_state1[6];
  int32_t synthesis_qmf_state2[6];
  int16_t error_code;
  int bandwidth_khz;  // 8, 12 or 16: coded audio bandwidth
  int encoder_rate_khz;
  int decoder_rate_khz;
  int16_t init_flags;
  // 2 after a frame decoded without upper band, counted down while a 12 kHz
  // upper band reappears (its first frames are silenced).
  int16_t reset_counter_8khz;
  int16_t max_rate_bytes_per_30ms;
  int16_t max_payload_bytes;
  uint16_t input_sample_rate_hz;
  // What SendIndex gave for the packet being coded.
  int16_t send_bandwidth_index;
  int16_t send_jitter_flag;
  IsacTransformTables transform_tables;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_MAIN_INTERNAL_ISAC_INSTANCE_H_
