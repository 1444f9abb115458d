/*
 * Puts emulated network links between a wrapped call and the wire, one per direction, and builds
 * each link only when its configuration is accepted. For outgoing packets, each send stream
 * created while a send pipe exists gets a transport adapter in place of its own transport. The
 * adapter hands packets to the send pipe, which holds them until their emulated arrival time, then
 * calls the stream's real transport, and keeps re-running itself on its own task queue while
 * packets wait. For incoming packets, Receiver() hands out this object, whose DeliverPacket feeds
 * the receive pipe, and that pipe passes due packets to the wrapped call's receiver. Every other
 * call goes straight to the wrapped call.
 */
#include "call/degraded_call.h"

#include <string>
#include <utility>

#include "api/task_queue/task_queue_factory.h"
#include "rtc_base/logging.h"
#include "rtc_base/network/sent_packet.h"

namespace vrtc {
namespace {

// The emulated link of one direction, or null (logged) when the simulated
// network refuses the configuration: the direction then stays undisturbed.
std::unique_ptr<SimulatedNetwork> MakeNetwork(const BuiltInNetworkBehaviorConfig& config,
                                              const char* direction) {
  std::string error;
  // Every direction of every call is created with the same seed.
  std::unique_ptr<SimulatedNetwork> network = SimulatedNetwork::Create(config, /*random_seed=*/1, &error);
  if (!network) {
    RTC_LOG(LS_ERROR) << "DegradedCall: " << direction << " network not emulated: " << error;
  }
  return network;
}

}  // namespace

// The pipe and the wake-up scheduling share one clock, and the queue lives exactly as long as this
// object.
DegradedCall::FakeNetworkPipeOnTaskQueue::FakeNetworkPipeOnTaskQueue(
    TaskQueueFactory* task_queue_factory, Clock* clock,
    std::unique_ptr<NetworkBehaviorInterface> network_behavior)
    : clock_(clock),
      pipe_(clock, std::move(network_behavior)),
      task_queue_(task_queue_factory->CreateTaskQueue("DegradedSendQueue",
                                                      TaskQueueFactory::Priority::NORMAL)) {}

DegradedCall::FakeNetworkPipeOnTaskQueue::~FakeNetworkPipeOnTaskQueue() = default;

void DegradedCall::FakeNetworkPipeOnTaskQueue::SendRtp(const uint8_t* packet, size_t length,
                                                       const PacketOptions& options,
                                                       Transport* transport) {
  // Enqueueing and the first Process both run on the sender's thread. Process delivers whatever is
  // already due and arranges a later run for the rest.
  pipe_.SendRtp(packet, length, options, transport);
  Process();
}

void DegradedCall::FakeNetworkPipeOnTaskQueue::SendRtcp(const uint8_t* packet, size_t length,
                                                        Transport* transport) {
  pipe_.SendRtcp(packet, length, transport);
  Process();
}

// Example: a packet held 20 ms is sent while no wake-up is pending. The posted task reads 1000 on
// the clock and schedules a run at 1020. A packet due at 1010 then posts an earlier run at 1010. A
// packet due at 1030 posts nothing, because the pending run schedules again when it fires.
bool DegradedCall::FakeNetworkPipeOnTaskQueue::Process() {
  pipe_.Process();
  // This is empty when the behaviour holds nothing. In that case no run is scheduled and Process
  // returns false.
  const absl::optional<int64_t> time_to_next = pipe_.MsUntilNextProcess();
  if (!time_to_next) return false;
  const int64_t delay_ms = *time_to_next;
  task_queue_.PostTask([this, delay_ms] {
    // The target is the delay added to the clock as read when this task runs on the queue.
    const int64_t next_process_ms = delay_ms + clock_->NowMs();
    // Only a target earlier than the pending one posts a new run. A later target is left to the
    // pending run, whose Process schedules again.
    if (!next_process_ms_ || next_process_ms < *next_process_ms_) {
      next_process_ms_ = next_process_ms;
      // The delay is clamped at zero before the cast to uint32_t, so a negative value can't become
      // a huge wait.
      task_queue_.PostDelayedTask(
          [this] {
            // This wake-up is spent: forget it before processing, or the
            // next packet's later wake-up compares against it, is never
            // scheduled, and the packets behind wait for another send.
            next_process_ms_.reset();
            Process();
          },
          static_cast<uint32_t>(delay_ms < 0 ? 0 : delay_ms));
    }
  });
  return true;
}

// Registering the real transport is what lets the pipe deliver to it. Registrations are counted,
// so streams sharing one transport each hold their own reference.
DegradedCall::FakeNetworkPipeTransportAdapter::FakeNetworkPipeTransportAdapter(
    FakeNetworkPipeOnTaskQueue* pipe, Call* call, Clock* clock, Transport* real_transport)
    : network_pipe_(pipe), call_(call), clock_(clock), real_transport_(real_transport) {
  network_pipe_->AddTransportRef(real_transport_);
}

// After this, packets still queued for this transport are discarded when they come due instead of
// reaching it.
DegradedCall::FakeNetworkPipeTransportAdapter::~FakeNetworkPipeTransportAdapter() {
  network_pipe_->RemoveTransportRef(real_transport_);
}

bool DegradedCall::FakeNetworkPipeTransportAdapter::SendRtp(const uint8_t* packet, size_t length,
                                                            const PacketOptions& options) {
  // Whether the pipe accepted or dropped the packet isn't passed back, so the stream is told the
  // send succeeded either way.
  network_pipe_->SendRtp(packet, length, options, real_transport_);
  // An id of -1 has nothing to report. Otherwise the wrapped call hears of the send at the time of
  // sending, not at the emulated arrival. The report goes to the wrapped call directly, because
  // DegradedCall::OnSentPacket ignores reports while a send pipe exists.
  if (options.packet_id != -1) {
    rtc::SentPacket sent_packet;
    sent_packet.packet_id = options.packet_id;
    sent_packet.send_time_ms = clock_->NowMs();
    sent_packet.info.included_in_feedback = options.included_in_feedback;
    sent_packet.info.included_in_allocation = options.included_in_allocation;
    sent_packet.info.packet_type = rtc::PacketInfoPacketType::kData;
    sent_packet.info.packet_size_bytes = length;
    call_->OnSentPacket(sent_packet);
  }
  return true;
}

bool DegradedCall::FakeNetworkPipeTransportAdapter::SendRtcp(const uint8_t* packet, size_t length) {
  network_pipe_->SendRtcp(packet, length, real_transport_);
  return true;
}

// send_config_ and receive_config_ are set only when their pipe is made, so a check of
// send_config_ elsewhere also means send_pipe_ is non-null.
DegradedCall::DegradedCall(std::unique_ptr<Call> call,
                           const absl::optional<BuiltInNetworkBehaviorConfig>& send_config,
                           const absl::optional<BuiltInNetworkBehaviorConfig>& receive_config,
                           TaskQueueFactory* task_queue_factory, Clock* clock)
    : clock_(clock != nullptr ? clock : Clock::SystemInstance()),
      call_(std::move(call)),
      task_queue_factory_(task_queue_factory) {
  if (receive_config) {
    if (std::unique_ptr<SimulatedNetwork> network = MakeNetwork(*receive_config, "receive")) {
      receive_config_ = receive_config;
      receive_pipe_ = std::make_unique<FakeNetworkPipe>(clock_, std::move(network));
      // The wrapped call's receiver is captured once, here. Due packets reach it from the pipe's
      // Process.
      receive_pipe_->SetPacketReceiver(call_->Receiver());
    }
  }
  // The send pipe needs a task queue factory for its wake-ups. Without one, the send configuration
  // is logged and ignored.
  if (send_config && task_queue_factory_ != nullptr) {
    if (std::unique_ptr<SimulatedNetwork> network = MakeNetwork(*send_config, "send")) {
      send_config_ = send_config;
      send_pipe_ = std::make_unique<FakeNetworkPipeOnTaskQueue>(task_queue_factory_, clock_,
                                                                std::move(network));
    }
  } else if (send_config) {
    RTC_LOG(LS_ERROR) << "DegradedCall: send network not emulated: no task queue factory";
  }
}

// Adapters go before the send pipe, because their destructors remove their transport references
// from it. The send pipe, and with it its task queue, goes last of these. The wrapped call, a
// member declared earlier, outlives them all.
DegradedCall::~DegradedCall() {
  receive_pipe_.reset();
  video_send_transport_adapters_.clear();
  audio_send_transport_adapters_.clear();
  send_pipe_.reset();
}

AudioSendStream* DegradedCall::CreateAudioSendStream(const AudioSendStream::Config& config) {
  if (!send_config_) return call_->CreateAudioSendStream(config);
  // The adapter is made first so the stream's config can carry its address. If the wrapped call
  // returns null, the adapter is destroyed on return and its reference is dropped.
  auto adapter = std::make_unique<FakeNetworkPipeTransportAdapter>(send_pipe_.get(), call_.get(),
                                                                   clock_, config.send_transport);
  AudioSendStream::Config degraded_config = config;
  degraded_config.send_transport = adapter.get();
  AudioSendStream* stream = call_->CreateAudioSendStream(degraded_config);
  // Adapters are keyed by stream so that DestroyAudioSendStream can free the matching one.
  if (stream != nullptr) audio_send_transport_adapters_[stream] = std::move(adapter);
  return stream;
}

// The stream is destroyed before its adapter, so it can't send through an adapter that has already
// been freed.
void DegradedCall::DestroyAudioSendStream(AudioSendStream* send_stream) {
  call_->DestroyAudioSendStream(send_stream);
  audio_send_transport_adapters_.erase(send_stream);
}

AudioReceiveStream* DegradedCall::CreateAudioReceiveStream(const AudioReceiveStream::Config& config) {
  return call_->CreateAudioReceiveStream(config);
}

void DegradedCall::DestroyAudioReceiveStream(AudioReceiveStream* receive_stream) {
  call_->DestroyAudioReceiveStream(receive_stream);
}

VideoSendStream* DegradedCall::CreateVideoSendStream(VideoSendStream::Config config,
                                                     VideoEncoderConfig encoder_config) {
  if (!send_config_) return call_->CreateVideoSendStream(std::move(config), std::move(encoder_config));
  // This is the same wrapping as for audio: the adapter stands in for the config's transport and
  // is kept, keyed by stream, only when creation succeeds.
  auto adapter = std::make_unique<FakeNetworkPipeTransportAdapter>(send_pipe_.get(), call_.get(),
                                                                   clock_, config.send_transport);
  config.send_transport = adapter.get();
  VideoSendStream* stream = call_->CreateVideoSendStream(std::move(config), std::move(encoder_config));
  if (stream != nullptr) video_send_transport_adapters_[stream] = std::move(adapter);
  return stream;
}

VideoSendStream* DegradedCall::CreateVideoSendStream(VideoSendStream::Config config,
                                                     VideoEncoderConfig encoder_config,
                                                     std::unique_ptr<FecController> fec_controller) {
  if (!send_config_) {
    return call_->CreateVideoSendStream(std::move(config), std::move(encoder_config),
                                        std::move(fec_controller));
  }
  // This is the same wrapping as the overload above; the FEC controller is passed through
  // untouched.
  auto adapter = std::make_unique<FakeNetworkPipeTransportAdapter>(send_pipe_.get(), call_.get(),
                                                                   clock_, config.send_transport);
  config.send_transport = adapter.get();
  VideoSendStream* stream = call_->CreateVideoSendStream(std::move(config), std::move(encoder_config),
                                                         std::move(fec_controller));
  if (stream != nullptr) video_send_transport_adapters_[stream] = std::move(adapter);
  return stream;
}

void DegradedCall::DestroyVideoSendStream(VideoSendStream* send_stream) {
  // The stream goes first, then its adapter, as for audio.
  call_->DestroyVideoSendStream(send_stream);
  video_send_transport_adapters_.erase(send_stream);
}

VideoReceiveStream* DegradedCall::CreateVideoReceiveStream(VideoReceiveStream::Config config) {
  return call_->CreateVideoReceiveStream(std::move(config));
}

void DegradedCall::DestroyVideoReceiveStream(VideoReceiveStream* receive_stream) {
  call_->DestroyVideoReceiveStream(receive_stream);
}

FlexfecReceiveStream* DegradedCall::CreateFlexfecReceiveStream(const FlexfecReceiveStream::Config& config) {
  return call_->CreateFlexfecReceiveStream(config);
}

void DegradedCall::DestroyFlexfecReceiveStream(FlexfecReceiveStream* receive_stream) {
  call_->DestroyFlexfecReceiveStream(receive_stream);
}

RSfecReceiveStream* DegradedCall::CreateRSfecReceiveStream(const FlexfecReceiveStream::Config& config) {
  return call_->CreateRSfecReceiveStream(config);
}

void DegradedCall::DestroyRSfecReceiveStream(RSfecReceiveStream* receive_stream) {
  call_->DestroyRSfecReceiveStream(receive_stream);
}

RQfecReceiveStream* DegradedCall::CreateRQfecReceiveStream(const FlexfecReceiveStream::Config& config) {
  return call_->CreateRQfecReceiveStream(config);
}

void DegradedCall::DestroyRQfecReceiveStream(RQfecReceiveStream* receive_stream) {
  call_->DestroyRQfecReceiveStream(receive_stream);
}

PacketReceiver* DegradedCall::Receiver() {
  // DeliverPacket uses receive_pipe_ without a check, so this object is handed out as the receiver
  // only when that pipe exists.
  if (receive_pipe_) return this;
  return call_->Receiver();
}

RtpTransportControllerSendInterface* DegradedCall::GetTransportControllerSend() {
  return call_->GetTransportControllerSend();
}

Call::Stats DegradedCall::GetStats(bool with_transport_loss) {
  return call_->GetStats(with_transport_loss);
}

void DegradedCall::SignalChannelNetworkState(MediaType media, NetworkState state) {
  call_->SignalChannelNetworkState(media, state);
}

void DegradedCall::OnAudioTransportOverheadChanged(int transport_overhead_per_packet) {
  call_->OnAudioTransportOverheadChanged(transport_overhead_per_packet);
}

void DegradedCall::OnSentPacket(const rtc::SentPacket& sent_packet) {
  // With a send pipe the adapters report the emulated sends themselves.
  if (send_config_) return;
  call_->OnSentPacket(sent_packet);
}

PacketReceiver::DeliveryStatus DegradedCall::DeliverPacket(MediaType media_type,
                                                           rtc::CopyOnWriteBuffer packet,
                                                           int64_t packet_time_us) {
  // The status says only whether the behaviour accepted the packet. The wrapped call's own status
  // is never returned, because delivery may happen later.
  const DeliveryStatus status =
      receive_pipe_->DeliverPacket(media_type, std::move(packet), packet_time_us);
  // Packets already due go to the wrapped call now. Packets held longer wait until a later
  // delivery runs the pipe again.
  receive_pipe_->Process();
  return status;
}

}  // namespace vrtc
