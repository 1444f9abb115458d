// vrtc::ReportBlockStats: the share of a send stream's packets that remote
// receivers reported lost, over the stream's whole life, from the successive
// RTCP statistics of each sending SSRC.
//
//   vrtc::ReportBlockStats loss;
//   loss.Store(ssrc, rtcp_statistics);   // every RTCP statistics update
//   int percent = loss.FractionLostInPercent();   // -1 before any increment
//
// Not synchronised: the owner locks around it.
#ifndef VIDEO_REPORT_BLOCK_STATS_H_
#define VIDEO_REPORT_BLOCK_STATS_H_

#include <stdint.h>

#include <map>

#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"

namespace vrtc {

class ReportBlockStats {
 public:
  ReportBlockStats();
  ~ReportBlockStats();

  // Adds what the SSRC's extended highest sequence number and cumulative
  // loss grew by since its previous statistics. A first report only becomes
  // the reference; a report that goes backwards (receiver restart, reordered
  // RTCP) adds nothing but becomes the new reference as well.
  void Store(uint32_t ssrc, const RtcpStatistics& statistics);

  // The lost share quantised to 1/255 first, as the RTCP fraction is, then
  // scaled to percent (at most 100); -1 while nothing has been counted.
  int FractionLostInPercent() const;

 private:
  struct Previous {
    uint32_t extended_highest_sequence_number = 0;
    int32_t packets_lost = 0;
  };

  uint32_t num_sequence_numbers_ = 0;
  uint32_t num_lost_sequence_numbers_ = 0;
  std::map<uint32_t, Previous> previous_by_ssrc_;
};

}  // namespace vrtc

#endif  // VIDEO_REPORT_BLOCK_STATS_H_
