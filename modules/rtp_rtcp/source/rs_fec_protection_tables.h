// The protection tables of the Reed-Solomon FEC controllers: loss level (in
// 1/256 units) and RTT band to a protection factor in percent. One copy
// serves the video controller (vrtc::FecControllerRS), the audio FEC sender
// and the audio FEC controller, whose loss table is band 2 shifted by one.
//
//   int band = vrtc::rs_fec_tables::RttBand(rtt_ms);          // 0..3
//   int factor = vrtc::rs_fec_tables::FactorSetA(band, loss);  // loss >= 1
//   int r = vrtc::rs_fec_tables::AudioLossFactor(loss);        // loss < 144
#ifndef MODULES_RTP_RTCP_SOURCE_RS_FEC_PROTECTION_TABLES_H_
#define MODULES_RTP_RTCP_SOURCE_RS_FEC_PROTECTION_TABLES_H_

#include <stdint.h>

namespace vrtc {
namespace rs_fec_tables {

// 0 above 150 ms, 1 for 101..150, 2 for 51..100, 3 at or below 50 ms.
int RttBand(int64_t rtt_ms);

// Number of loss levels in the set-A table of `band` (131, 135, 144, 158).
int SetALength(int band);
// The set-A factor at loss level `loss_level` (1-based); 200 beyond the
// table, 0 for levels below 1.
int FactorSetA(int band, int loss_level);
// The set-B factor (optimisation mode 2 and above); 100 beyond level 100.
int FactorSetB(int band, int loss_level);

// Entries of the audio loss table.
constexpr int kAudioLossTableSize = 144;
// The audio loss table at `loss` (0..143; 0 below, 200 beyond): set A's
// band 2 at loss level loss + 1. It is one table, not two: the audio FEC
// sender and the audio FEC controller both read it here, and the video
// controller reads the same entries through FactorSetA(2, loss + 1).
int AudioLossFactor(int loss);

}  // namespace rs_fec_tables
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RS_FEC_PROTECTION_TABLES_H_
