// vrtc::PeerConnectionFactory: the root of the peer-connection layer. It
// holds the network, worker and signaling threads (making the first two and
// adopting the calling thread when the creator gives none), the default
// network manager and packet-socket factory, the factory options and the
// components its creator handed in, and makes peer connections.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.task_queues = vrtc::CreateDefaultTaskQueueFactory();
//   rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory =
//       vrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
//   // `factory` is the thread proxy: every call runs on the signaling thread.
//
// The factory also carries the application's multi-stream subscription calls
// to the one multi-stream manager it shares with all its calls, stamping the
// remote peers' priorities into each stream's record on the way:
//
//   factory->OnNotifyPeerPriority(/*peer_id=*/7, /*peer_priority=*/3, /*downgrade_indication=*/1);
//   factory->OnVideoSsrc2StreamIdNotify(ssrc, info_naming_peer_7, false);  // the manager sees 3 and 1
//
// This build has no peer-connection implementation yet: CreatePeerConnection
// prepares everything a connection is made from (certificate generator, port
// allocator, event log, call) and then fails with the RTCError
// CreatePeerConnectionOrError returns. The AV-sync controller and the
// multi-stream manager come from NewAVSyncController and NewMASManager.
#ifndef PC_PEER_CONNECTION_FACTORY_H_
#define PC_PEER_CONNECTION_FACTORY_H_

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "call/call.h"
#include "pc/channel_manager.h"
#include "rtc_base/network.h"
#include "rtc_base/thread.h"

namespace rtc {
class BasicPacketSocketFactory;
}  // namespace rtc

namespace vrtc {

class PeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  // Makes the default network objects; runs on the signaling thread.
  bool Initialize();

  void SetOptions(const Options& options) override;
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      PeerConnectionDependencies dependencies) override;
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<rtcmedia::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      PeerConnectionObserver* observer) override;
  RtpCapabilities GetRtpSenderCapabilities(rtcmedia::MediaType kind) const override;
  RtpCapabilities GetRtpReceiverCapabilities(rtcmedia::MediaType kind) const override;
  rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string& stream_id) override;
  rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(const rtcmedia::AudioOptions& options) override;
  rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& track_id,
                                                           VideoTrackSourceInterface* source) override;
  rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& track_id,
                                                           AudioSourceInterface* source) override;
  rtc::scoped_refptr<AVSyncControllerInterface> CreateAVSync() override;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMASManager() override;
  bool StartAecDump(FILE* file, int64_t max_size_bytes) override;
  void StopAecDump() override;
  AudioProcessing* GetAudioProcessing() const override;
  AudioDeviceModule* GetAudioDeviceModule() const override;
  void SetMASObserver(MultiStreamAdaptiveSubObserver* observer) override;
  void OnUserPreferredLayersChanged(uint32_t ssrc, MultiStreamInfo info) override;
  void OnUserPauseRemoteStream(uint32_t ssrc) override;
  void OnUserResumeRemoteStream(uint32_t ssrc) override;
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, MultiStreamInfo info, bool is_rtl) override;
  void OnUpdateViewPriority(const std::string& stream_id, int view_priority) override;
  void OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) override;
  int64_t GetWorkerThreadDispathcTime() override;
  int64_t GetNetworkThreadDispathcTime() override;

  // What CreatePeerConnection answers, with the reason when it fails.
  RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>> CreatePeerConnectionOrError(
      const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies);

  rtc::Thread* network_thread() const { return network_thread_; }
  rtc::Thread* worker_thread() const { return worker_thread_; }
  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  const Options& options() const { return options_; }
  // Null before Initialize.
  rtc::BasicNetworkManager* default_network_manager() const { return network_manager_.get(); }
  rtc::BasicPacketSocketFactory* default_socket_factory() const { return socket_factory_.get(); }
  // The components handed in, held for the factory's life.
  // The media engine, held by the channel manager once Initialize ran.
  rtcmedia::MediaEngineInterface* media_engine() const {
    return channel_manager_ ? channel_manager_->media_engine() : media_engine_.get();
  }
  CallFactoryInterface* call_factory() const { return call_factory_.get(); }
  TaskQueueFactory* task_queue_factory() const { return task_queues_.get(); }
  bool mas_enabled() const { return mas_enabled_; }
  // Null unless the dependencies brought one.
  MediaTransportFactory* media_transport_factory() const { return media_transport_source_.get(); }
  // Null before Initialize.
  rtcmedia::ChannelManager* channel_manager() const { return channel_manager_.get(); }

  // Makes the call of one connection with `event_log`; worker thread. Null
  // without a media engine or a call factory, or when the call factory
  // makes none.
  std::unique_ptr<Call> CreateCall(RtcEventLog* event_log);

 protected:
  explicit PeerConnectionFactory(PeerConnectionFactoryDependencies dependencies);
  ~PeerConnectionFactory() override;

  // The makers behind CreateAVSync (worker thread given) and
  // CreateMASManager (worker, then signaling thread; made on the worker
  // thread). Tests put recording ones in.
  virtual rtc::scoped_refptr<AVSyncControllerInterface> NewAVSyncController(rtc::Thread* worker_thread);
  virtual rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> NewMASManager(rtc::Thread* worker_thread,
                                                                            rtc::Thread* signaling_thread);

 private:
  struct PeerPriority {
    int peer_priority = 0;
    int downgrade_indication = 0;
  };

  // Copies the priority recorded for `info`'s peer into it, if any.
  void StampPeerPriority(MultiStreamInfo* info) const;

  // Declared in the order they are destroyed last to first.
  rtc::scoped_refptr<AVSyncControllerInterface> av_sync_;
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> mas_manager_;
  bool signaling_thread_wrapped_ = false;
  rtc::Thread* network_thread_ = nullptr;
  rtc::Thread* worker_thread_ = nullptr;
  rtc::Thread* signaling_thread_ = nullptr;
  std::unique_ptr<rtc::Thread> own_network_thread_;
  std::unique_ptr<rtc::Thread> own_worker_thread_;
  std::unique_ptr<TaskQueueFactory> task_queues_;
  Options options_;
  std::unique_ptr<rtcmedia::ChannelManager> channel_manager_;
  std::unique_ptr<rtc::BasicNetworkManager> network_manager_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> socket_factory_;
  std::unique_ptr<rtcmedia::MediaEngineInterface> media_engine_;
  std::unique_ptr<CallFactoryInterface> call_factory_;
  std::unique_ptr<RtcEventLogFactoryInterface> event_log_source_;
  std::unique_ptr<FecControllerFactoryInterface> fec_controller_source_;
  std::unique_ptr<NetworkStatePredictorFactoryInterface> network_state_predictor_source_;
  std::unique_ptr<NetworkControllerFactoryInterface> network_controller_source_;
  std::unique_ptr<MediaTransportFactory> media_transport_source_;
  bool mas_enabled_ = false;
  // Remote peer id → what OnNotifyPeerPriority last said of it. Written and
  // read on the signaling thread, or on the worker thread while the
  // signaling thread waits for it.
  std::unordered_map<uint32_t, PeerPriority> peer_priorities_;
};

// The start bitrates of every call from the parameter text of the trial
// "VRTC-PcFactoryDefaultBitrates" ("min:30kbps,start:300kbps,max:2000kbps";
// absent keys keep 30000, 300000 and 2000000 bps), each saturated to 32 bits.
BitrateConstraints CallBitratesFromTrial(const std::string& trial_value);

// Makes the factory, initialises it on its signaling thread (blocking) and
// returns it wrapped in its thread proxy; null when initialisation failed.
rtc::scoped_refptr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies);

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_FACTORY_H_
