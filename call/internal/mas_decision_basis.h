// One remote video stream's decision record in the adaptive subscription
// manager: what the room client said about it, the layers the user, the
// downlink and the device each allow, and the manager's own mute state.
// Queued observer calls carry copies, so a record may go away meanwhile.
//
//   vrtc::MASDecisionBasis basis;
//   basis.user_spatial = 3;
//   RTC_LOG(LS_INFO) << basis.ToString(now_ms, /*with_stats=*/false);
#ifndef CALL_INTERNAL_MAS_DECISION_BASIS_H_
#define CALL_INTERNAL_MAS_DECISION_BASIS_H_

#include <stdint.h>

#include <string>

#include "api/call/multi_stream_adaptive_sub.h"

namespace vrtc {

class MASVideoStream;
class ReceiveSideCongestionController;

enum MASPeerPriority : int32_t {
  kUndefined = 0,
  kAllowAudioOnly = 1,
  kAllowVideoFullDegradation = 2,
  kAllowVideoDegradation = 3,
  kAllowNoneDegradation = 4,
};

enum MASViewType : int32_t {
  kEqualView = 0,
  kMainView = 1,
  kSideView = 2,
  kScreenView = 3,
};

// The value's name as logs print it; "Unknown" outside the table.
const char* MASPeerPriorityName(int32_t priority);
const char* MASViewTypeName(int32_t view_type);

struct MASDecisionBasis {
  MASDecisionBasis();

  // One line for the log; `with_stats` adds the stream's block ratio and
  // receiving bitrate.
  std::string ToString(int64_t now_ms, bool with_stats) const;

  MultiStreamInfo info;
  MASVideoStream* figures = nullptr;                  // the stream; not owned
  ReceiveSideCongestionController* controller = nullptr;  // not owned
  int32_t view_type = kMainView;
  int32_t current_layer = 1;
  int32_t bwe_spatial = 1;
  int32_t bwe_temporal = 3;
  int32_t perf_spatial = 3;
  int32_t perf_temporal = 3;
  int32_t decided_spatial = 1;
  int32_t decided_temporal = 3;
  int32_t user_spatial = 1;
  int32_t user_temporal = 3;
  bool user_paused = false;
  bool muted_by_bandwidth = false;
  bool muted_by_performance = false;
  bool muted = false;
  bool rtl_mode = false;
  int64_t last_operated_ms = 0;
  int64_t last_send_side_feedback_ms = 0;
  uint8_t send_side_fraction_lost = 0;
  uint16_t send_side_rtt_ms = 0;

  // The registry's order keys, copied from the stream when the record is
  // (re-)inserted so that the order never changes under the registry.
  bool key_is_screen = false;
  int32_t key_view_priority = 0;
  uint32_t ssrc = 0;
};

}  // namespace vrtc

#endif  // CALL_INTERNAL_MAS_DECISION_BASIS_H_
