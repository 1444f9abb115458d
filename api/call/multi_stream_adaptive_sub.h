// The multi-stream adaptive subscription manager and the AV-sync controller
// as a peer-connection factory holds them: counted references it creates once
// and shares with every call. Only the owning bases exist here; the call
// subsystem that implements them adds their operations.
//
//   vrtc::MultiStreamInfo info;
//   info.peer_id = 7;
//   info.stream_id = "camera";
//   factory->OnUserPreferredLayersChanged(ssrc, info);
#ifndef API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_
#define API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_

#include <stdint.h>

#include <string>

#include "rtc_base/ref_count.h"

namespace vrtc {

// What the application says about one subscribed remote stream.
struct MultiStreamInfo {
  uint32_t peer_id = 0;
  int32_t peer_priority = 0;
  int32_t downgrade_indication = 0;
  std::string stream_id;
  int32_t sub_model = 0;
  int32_t multi_stream_type = 0;
};

// Receives the manager's layer decisions.
class MultiStreamAdaptiveSubObserver {
 public:
  virtual ~MultiStreamAdaptiveSubObserver() = default;
};

class MultiStreamAdaptiveSubInterface : public rtc::RefCountInterface {
 protected:
  ~MultiStreamAdaptiveSubInterface() override = default;
};

class AVSyncControllerInterface : public rtc::RefCountInterface {
 protected:
  ~AVSyncControllerInterface() override = default;
};

}  // namespace vrtc

#endif  // API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_
