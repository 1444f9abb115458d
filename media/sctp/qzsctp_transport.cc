/*
 * Adapts a QZSctp handler to the data-channel transport interface. Packets from the attached
 * packet transport reach the handler through OnReadPacket, the handler's outgoing packets leave
 * through OnSendPacket, and delivered frames and acknowledgements come back as listener callbacks
 * that raise this transport's signals. Start creates the handler on the network thread and posts a
 * self-repeating tick that drives the handler, sends periodic delay reports and raises
 * ready-to-send again after a refused send. ConnectRemote is called once, by whichever of Start
 * and the first writable signal comes second, through the shared started_ and writable_seen_
 * flags.
 */
#include "media/sctp/qzsctp_transport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"

namespace rtcmedia {
namespace {

// Message ids OnMessage uses to tell the periodic tick from a posted closing-complete notice.
enum { MSG_TICK = 1, MSG_CLOSING_COMPLETE = 2 };
constexpr int kTickMs = 20;
// With weak tick only the first tick is delayed to 100 ms; every later tick is kTickMs apart.
constexpr int kWeakFirstTickMs = 100;
// A delay report goes out once more than this many milliseconds have passed since the last one, or
// 15 s with weak tick.
constexpr int64_t kReportMs = 5000;
constexpr int64_t kWeakReportMs = 15000;

}  // namespace

// Both config flags are read once here. last_report_ starts at construction time, so the first
// report period ends one interval later. With a null transport no signal is connected until
// AttachDtlsTransport.
QzSctpTransport::QzSctpTransport(rtc::Thread* network_thread,
                                 rtc::PacketTransportInternal* transport,
                                 const VexoGlobalConfig* config, const rtc::MonotonicClock* clock)
    : network_thread_(network_thread),
      config_(config != nullptr ? config : VexoGlobalConfig::GetInstance()),
      clock_(clock) {
  RTC_LOG(LS_INFO) << "[DebugSCTP]QZSctpTransport:" << this << " Create";
  weak_tick_ = config_->QzsctpTicketWeak;
  signal_trace_ = config_->QzsctpLogSignalTrace;
  last_report_ = clock_->NowMillis();
  if (transport != nullptr) {
    transport_ = transport;
    ConnectTransportSignals();
  }
}

// Clear drops any pending tick or closing message for this object from the thread's queue, so none
// is delivered after destruction; the handler is torn down on the network thread, with its
// listener detached first.
QzSctpTransport::~QzSctpTransport() {
  network_thread_->Clear(this);
  DisconnectTransportSignals();
  if (handler_) {
    RTC_CHECK(network_thread_->IsCurrent());
    handler_->DetachListener();
    handler_.reset();
  }
}

void QzSctpTransport::ConnectTransportSignals() {
  if (transport_ == nullptr) return;
  RTC_LOG(LS_INFO) << "[DebugSCTP]QZSctpTransport:" << this
                   << " ConnectTransportSignals:" << transport_;
  transport_->SignalWritableState.connect(this, &QzSctpTransport::OnWritableState);
  transport_->SignalReadPacket.connect(this, &QzSctpTransport::OnReadPacket);
}

void QzSctpTransport::DisconnectTransportSignals() {
  if (transport_ == nullptr) return;
  RTC_LOG(LS_INFO) << "[DebugSCTP]QZSctpTransport:" << this
                   << " DisconnectTransportSignals:" << transport_;
  transport_->SignalWritableState.disconnect(this);
  transport_->SignalReadPacket.disconnect(this);
}

// Disconnects from the old transport before switching, so only the new one feeds this transport; a
// null transport leaves it unconnected.
void QzSctpTransport::AttachDtlsTransport(rtc::PacketTransportInternal* transport) {
  DisconnectTransportSignals();
  transport_ = transport;
  ConnectTransportSignals();
}

bool QzSctpTransport::Start(int, int, int) {
  // Everything of the transport, the started flag included, lives on the
  // network thread: another caller waits there for the work to be done.
  network_thread_->Invoke<void>(RTC_FROM_HERE, [this] {
    // A repeated Start changes nothing and keeps the same handler.
    if (started_) return;
    handler_.reset();
    handler_ = std::make_unique<QZSctp::Handler>(this, clock_);
    // If the transport turned writable before Start, that signal found no handler, so the
    // connection starts here instead.
    if (writable_seen_) handler_->ConnectRemote();
    started_ = true;
    network_thread_->PostDelayed(RTC_FROM_HERE, weak_tick_ ? kWeakFirstTickMs : kTickMs, this,
                                 MSG_TICK);
  });
  return true;
}

// Accepts any stream id without doing anything.
bool QzSctpTransport::AddStream(int) { return true; }
bool QzSctpTransport::RemoveStream(int sid) {
  // Streams need no closing handshake here, but the channel above waits for
  // the closing to complete before it reports itself closed; it hears so on
  // a later turn, never inside its own call.
  network_thread_->Post(RTC_FROM_HERE, this, MSG_CLOSING_COMPLETE,
                        new rtc::TypedMessageData<int>(sid));
  return true;
}

bool QzSctpTransport::SendData(const SendDataParams& params,
                               const rtc::CopyOnWriteBuffer& payload, SendDataResult* result) {
  // Before Start there is no handler, which is reported as an error rather than as blocked.
  if (!handler_) {
    if (result != nullptr) *result = SDR_ERROR;
    return false;
  }
  if (payload.size() > static_cast<size_t>(kMaxMessageSize)) {
    // Never deliverable, so not "blocked": waiting would not help.
    if (result != nullptr) *result = SDR_ERROR;
    RTC_LOG(LS_WARNING) << "[QzSCTP] Send Sid:" << params.sid << " Failed: size "
                        << payload.size() << " more than max" << kMaxMessageSize;
    return false;
  }
  // first_seq is used only for the trace log; a negative sid never reaches the handler.
  uint16_t first_seq = 0;
  const bool accepted =
      params.sid >= 0 &&
      handler_->SendFrame(static_cast<uint32_t>(params.sid), params.type, params.ordered,
                          params.reliable, payload.cdata(), payload.size(), &first_seq);
  if (!accepted) {
    // Marks the refusal so that a later tick raises ready-to-send again.
    blocked_ = true;
    if (result != nullptr) *result = SDR_BLOCK;
    RTC_LOG(LS_WARNING) << "[QzSCTP] Send Sid:" << params.sid << " Failed";
    return false;
  }
  ++messages_sent_;
  if (result != nullptr) *result = SDR_SUCCESS;
  if (signal_trace_) {
    RTC_LOG(LS_INFO) << "[QzSCTP] Send Sid:" << params.sid << " Success Seq:" << first_seq;
  }
  return true;
}

void QzSctpTransport::OnMessage(rtc::Message* message) {
  if (message->message_id == MSG_CLOSING_COMPLETE) {
    // The posted stream id is ours to free once delivered.
    std::unique_ptr<rtc::TypedMessageData<int>> sid(
        static_cast<rtc::TypedMessageData<int>*>(message->pdata));
    message->pdata = nullptr;
    SignalClosingComplete(sid->data());
    return;
  }
  // Other message ids are ignored, and once the handler is gone the tick is not posted again,
  // which ends the loop.
  if (message->message_id != MSG_TICK || !handler_) return;
  handler_->Tick();
  const int64_t now = clock_->NowMillis();
  // With the 5000 ms interval, a tick 5020 ms after the last report triggers one, since the test
  // is strictly greater.
  if (now - last_report_ > (weak_tick_ ? kWeakReportMs : kReportMs)) ReportDelays(now);
  // Ready-to-send is raised again only after a refused send, only once the association has come
  // up, and only while the handler is connected or timed out; clearing blocked_ makes it one
  // signal per refusal.
  if (blocked_ && ready_ &&
      (handler_->status() == QZSctp::Handler::kConnected ||
       handler_->status() == QZSctp::Handler::kTimedOut)) {
    blocked_ = false;
    SignalReadyToSend();
  }
  // Ticks after the first are always kTickMs apart, weak tick or not.
  if (started_) network_thread_->PostDelayed(RTC_FROM_HERE, kTickMs, this, MSG_TICK);
}

// Integer mean over the period: delays of 10, 20 and 31 ms give a total of 61 and an average of
// 20, so the fields carry "20" and "20-31-3". The counters and the period start are reset whether
// or not anything was reported.
void QzSctpTransport::ReportDelays(int64_t now) {
  if (period_acked_ > 0) {
    const int64_t average = period_delay_ / period_acked_;
    RTC_LOG(LS_INFO) << "[QzSCTP] Signal AvgDelay:" << average << " Size:" << period_acked_
                     << " TotalDelay:" << period_delay_;
    std::vector<std::string> fields = {
        "100009", std::to_string(average),
        std::to_string(average) + "-" + std::to_string(period_max_delay_) + "-" +
            std::to_string(period_acked_),
        "1004"};
    PostRtcEvent("rtcEvent", 0, fields);
  }
  last_report_ = now;
  period_acked_ = 0;
  period_delay_ = 0;
  period_max_delay_ = 0;
}

void QzSctpTransport::OnSendPacket(const uint8_t* data, size_t size, int64_t) {
  // Packets the handler emits while there is no transport, or while it is not writable, are
  // dropped here; the send result is ignored as well.
  if (transport_ == nullptr || !transport_->writable()) return;
  rtc::PacketOptions options;
  options.packet_type = rtc::kPacketTypeSctp;
  transport_->SendPacket(reinterpret_cast<const char*>(data), size, options, 0);
}

// Copies the frame's bytes into a new buffer for the signal and maps the frame's type, first
// sequence number and timestamp onto the inbound parameters.
void QzSctpTransport::OnRecvFrame(uint32_t stream_id, const uint8_t* data, size_t size,
                                  const QZSctp::FrameParams& frame) {
  InboundDataParams params;
  params.sid = static_cast<int>(stream_id);
  params.type = static_cast<DataMessageType>(frame.message_type);
  params.seq_num = frame.first_seq;
  params.timestamp = static_cast<int>(frame.timestamp);
  if (signal_trace_) {
    RTC_LOG(LS_INFO) << "[QzSCTP] Recv Sid:" << stream_id << " Success Seq:" << frame.first_seq;
  }
  SignalMessageReceived(params, rtc::CopyOnWriteBuffer(data, size));
}

void QzSctpTransport::OnRemoteRecvSuccess(uint32_t stream_id, uint16_t first_seq,
                                          uint16_t last_seq, int64_t delay_ms) {
  if (signal_trace_) {
    RTC_LOG(LS_INFO) << "[QzSCTP] Send Remote Recv Success Sid:" << stream_id
                     << " Seq:" << first_seq << "-" << last_seq << " Delay:" << delay_ms;
  }
  // Each callback counts as one acknowledged message, whatever the span from first_seq to
  // last_seq; total_ack_delay_ keeps growing, while the period sums are reset by ReportDelays.
  ++messages_acked_;
  total_ack_delay_ += delay_ms;
  ++period_acked_;
  period_delay_ += delay_ms;
  period_max_delay_ = std::max(period_max_delay_, delay_ms);
}

void QzSctpTransport::OnHandlerConnected() {
  // Only the first connection raises ready-to-send and association-up; ready_ is not cleared
  // anywhere in this file, so later calls do nothing.
  if (ready_) return;
  ready_ = true;
  SignalReadyToSend();
  SignalAssociationUp();
}

QZSctp::HandlerConfig QzSctpTransport::GetHandlerConfig() {
  QZSctp::HandlerConfig config;
  config.cc_type = 0;
  config.send_cache_limit = kSendCacheLimit;
  config.packet_log = config_->QzsctpOpenDebugLog;
  config.weak_tick = weak_tick_;
  config.timeout_retrans = config_->QzsctpEnableTimeOutRetrans;
  // A negative or huge setting would mean no copies or a flood of them.
  const int64_t copies = config_->QzsctpRetransResendTime;
  // Clamped to 0..kMaxExtraCopies: -5 gives 0, 2 stays 2, and a huge value gives the maximum,
  // which the unit test expects to be 3.
  config.extra_copies = static_cast<uint32_t>(
      std::max<int64_t>(0, std::min<int64_t>(copies, QZSctp::kMaxExtraCopies)));
  return config;
}

void QzSctpTransport::OnWritableState(rtc::PacketTransportInternal* transport) {
  RTC_LOG(LS_INFO) << "[DebugSCTP]QZSctpTransport:" << this << " OnWritableState:" << transport
                   << " writable:" << transport->writable();
  // Only the first writable signal counts; later losses and returns of writability do not
  // reconnect. If Start has not run yet, Start connects instead.
  if (writable_seen_ || !transport->writable()) return;
  writable_seen_ = true;
  if (handler_) handler_->ConnectRemote();
}

void QzSctpTransport::OnReadPacket(rtc::PacketTransportInternal*, const char* data, size_t size,
                                   const int64_t&, int flags) {
  // Packets flagged as SRTP bypass are not QZSctp traffic, and packets that arrive before Start
  // have no handler to take them.
  if ((flags & rtc::PF_SRTP_BYPASS) != 0 || !handler_) return;
  handler_->ReceivePacket(reinterpret_cast<const uint8_t*>(data), size);
}

}  // namespace rtcmedia
