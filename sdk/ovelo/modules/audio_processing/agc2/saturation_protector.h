// vrtc::ovelo::SaturationProtector: the headroom in dB between the speech
// level and the speech peaks, learnt during speech so that the adaptive
// digital gain leaves room for the peaks. It rises quickly when peaks exceed
// it and falls slowly, within 12..25 dB.
//
//   std::unique_ptr<vrtc::ovelo::SaturationProtector> protector =
//       vrtc::ovelo::CreateSaturationProtector(/*initial_headroom_db=*/20.0f,
//                                              /*adjacent_speech_frames_threshold=*/12);
//   protector->Analyze(speech_probability, peak_dbfs, speech_level_dbfs);
//   float headroom_db = protector->HeadroomDb();
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_SATURATION_PROTECTOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_SATURATION_PROTECTOR_H_

#include <memory>

namespace vrtc {
namespace ovelo {

class SaturationProtector {
 public:
  virtual ~SaturationProtector() = default;
  virtual float HeadroomDb() = 0;
  virtual void Analyze(float speech_probability, float peak_dbfs, float speech_level_dbfs) = 0;
  virtual void Reset() = 0;
};

// The protector comes back already reset.
std::unique_ptr<SaturationProtector> CreateSaturationProtector(float initial_headroom_db,
                                                               int adjacent_speech_frames_threshold);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_SATURATION_PROTECTOR_H_
