// The multi-stream adaptive subscription manager and the AV-sync controller
// as a peer-connection factory holds them: counted references it creates once
// and shares with every call. The manager's operations are the ones the
// factory forwards the application's subscription calls to; the call
// subsystem implements them.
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

class ReceiveSideCongestionController;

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

// Told the bitrate each subscribed source is received at; a call hands its
// figures to the manager through this.
class MultiStreamSourceBrObserver {
 public:
  virtual ~MultiStreamSourceBrObserver() = default;
};

// Every operation but OnUpdateViewPriority runs on the worker thread.
class MultiStreamAdaptiveSubInterface : public rtc::RefCountInterface, public MultiStreamSourceBrObserver {
 public:
  virtual void SetObserver(MultiStreamAdaptiveSubObserver* observer) = 0;
  virtual void RegisterReceiveSideCongestionController(ReceiveSideCongestionController* controller) = 0;
  virtual void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) = 0;
  virtual void OnUserPauseRemoteStream(uint32_t ssrc) = 0;
  virtual void OnUserResumeRemoteStream(uint32_t ssrc) = 0;
  virtual void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) = 0;
  virtual void OnUpdateViewPriority(const std::string& stream_id, int view_priority) = 0;

 protected:
  ~MultiStreamAdaptiveSubInterface() override = default;
};

class AVSyncControllerInterface : public rtc::RefCountInterface {
 protected:
  ~AVSyncControllerInterface() override = default;
};

}  // namespace vrtc

#endif  // API_CALL_MULTI_STREAM_ADAPTIVE_SUB_H_
