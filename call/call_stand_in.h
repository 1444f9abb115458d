// vrtc::Call and vrtc::CallConfig as the peer-connection layer sees them
// until the call subsystem lands: the configuration a peer-connection factory
// fills for every call it makes, and the few call entries it uses. The call
// subsystem's own header replaces this file.
//
//   vrtc::CallConfig config(event_log);
//   config.bitrate_config.start_bitrate_bps = 300000;
//   std::unique_ptr<vrtc::Call> call(call_factory->CreateCall(config));
//   if (call) mas_manager->RegisterReceiveSideCongestionController(
//       call->GetReceiveSideCongestionController());
#ifndef CALL_CALL_STAND_IN_H_
#define CALL_CALL_STAND_IN_H_

#include <stdint.h>

#include "api/call/multi_stream_adaptive_sub.h"
#include "api/scoped_refptr.h"
#include "api/transport/bitrate_settings.h"
#include "call/audio_state.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {

class FecControllerFactoryInterface;
class NetworkControllerFactoryInterface;
class NetworkStatePredictorFactoryInterface;
class ReceiveSideCongestionController;
class RtcEventLog;
class TaskQueueFactory;

// The pointers are borrowed: their owners outlive the call.
struct CallConfig {
  explicit CallConfig(RtcEventLog* event_log) : event_log(event_log) {}

  RtcEventLog* event_log = nullptr;
  rtc::scoped_refptr<AudioState> audio_state;
  BitrateConstraints bitrate_config;
  FecControllerFactoryInterface* fec_controller_factory = nullptr;
  TaskQueueFactory* task_queue_factory = nullptr;
  NetworkStatePredictorFactoryInterface* network_state_predictor_factory = nullptr;
  NetworkControllerFactoryInterface* network_controller_factory = nullptr;
  rtc::scoped_refptr<AVSyncControllerInterface> av_sync;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager;
};

// Lives on the worker thread.
class Call {
 public:
  virtual ~Call() = default;
  virtual ReceiveSideCongestionController* GetReceiveSideCongestionController() = 0;
  virtual void SetMultiStreamSourceBrObserver(MultiStreamSourceBrObserver* observer) = 0;
  // An RTCP packet any transport read, with its arrival time in µs.
  virtual void DeliverRtcpPacket(rtc::CopyOnWriteBuffer packet, int64_t arrival_time_us) = 0;
  // The network type (rtc::AdapterType) of the selected connection, for the
  // send side's bandwidth estimation.
  virtual void SetAdapterType(int adapter_type) = 0;
  // The application's bitrate wishes (bps), checked by the peer connection.
  virtual void SetClientBitratePreferences(const BitrateSettings& preferences) = 0;
};

}  // namespace vrtc

#endif  // CALL_CALL_STAND_IN_H_
