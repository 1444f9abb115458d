/*
 * Keeps the SCTP transport object's state and information under one mutex, so they can be read
 * from any thread, while every use of the internal transport is sent to the thread that built the
 * object and waited for there. Attaching a DTLS transport moves new to connecting. A failed start
 * or Close moves to closed. The association-up signal records the channel count and moves to
 * connected. Each real state change is passed to the single observer outside the mutex.
 */
#include "pc/sctp_transport.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {

SctpTransport::SctpTransport(std::unique_ptr<rtcmedia::SctpTransportInternal> internal)
    : owner_thread_(rtc::Thread::Current()), internal_(std::move(internal)) {
  if (internal_) internal_->SignalAssociationUp.connect(this, &SctpTransport::OnAssociationUp);
}

SctpTransport::~SctpTransport() {
  // The last reference may go on any thread; the internal transport is
  // destroyed where it runs.
  RunOnOwnerThread([this] { internal_.reset(); });
}

// With no owner thread recorded, the work runs inline. Invoke blocks until the work is done, which
// is why the lambdas here may capture by reference.
void SctpTransport::RunOnOwnerThread(const std::function<void()>& work) {
  if (owner_thread_ == nullptr || owner_thread_->IsCurrent())
    work();
  else
    owner_thread_->Invoke<void>(RTC_FROM_HERE, work);
}

rtc::scoped_refptr<DtlsTransportInterface> SctpTransport::GetDtlsTransport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dtls_transport_;
}

SctpTransportInformation SctpTransport::GetInformation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_;
}

void SctpTransport::SetObserver(SctpTransportObserverInterface* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void SctpTransport::ClearObserver() {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = nullptr;
}

void SctpTransport::AttachDtlsTransport(rtc::scoped_refptr<DtlsTransportInterface> transport) {
  RunOnOwnerThread([this, &transport] {
    SctpTransportState next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dtls_transport_ = transport;
      if (internal_) {
        internal_->AttachDtlsTransport(transport ? transport->internal_packet_transport()
                                                 : nullptr);
      }
      next = info_.state();
      // Only a new state moves on. Attaching again, or detaching with null, keeps the current
      // state.
      if (transport && next == SctpTransportState::kNew) next = SctpTransportState::kConnecting;
    }
    // UpdateState takes the mutex itself, so it must run after the lock above is released.
    UpdateState(next);
  });
}

void SctpTransport::Start(int local_port, int remote_port, int max_message_size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The size is recorded before it is pushed down, so it stays even when Start fails.
    info_ = SctpTransportInformation(info_.state(), info_.dtls_transport(),
                                     static_cast<double>(max_message_size), info_.MaxChannels());
  }
  auto run = [this, local_port, remote_port, max_message_size] {
    // After Close internal_ is null, so a later Start also ends in closed.
    if (!internal_ || !internal_->Start(local_port, remote_port, max_message_size)) {
      RTC_LOG(LS_WARNING) << "Failed to push down SCTP parameters, closing.";
      UpdateState(SctpTransportState::kClosed);
    }
  };
  RunOnOwnerThread(run);
}

void SctpTransport::Close() {
  RunOnOwnerThread([this] {
    std::unique_ptr<rtcmedia::SctpTransportInternal> closing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dtls_transport_ = nullptr;
      closing = std::move(internal_);
    }
    // Destroyed outside the mutex: its last signals may read the information.
    closing.reset();
    // A second Close finds nothing to destroy and, with the state already closed, notifies no one.
    UpdateState(SctpTransportState::kClosed);
  });
}

void SctpTransport::OnAssociationUp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (internal_ && internal_->GetMaxOutboundStreams() && internal_->GetMaxInboundStreams()) {
      // For example, 1024 outbound and 65535 inbound streams give 1024 channels. Without both
      // counts, MaxChannels keeps its earlier value.
      const int channels =
          std::min(*internal_->GetMaxOutboundStreams(), *internal_->GetMaxInboundStreams());
      info_ = SctpTransportInformation(info_.state(), info_.dtls_transport(),
                                       info_.MaxMessageSize(), channels);
    }
  }
  UpdateState(SctpTransportState::kConnected);
}

void SctpTransport::UpdateState(SctpTransportState state) {
  SctpTransportObserverInterface* observer = nullptr;
  SctpTransportInformation copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool changed = state != info_.state();
    // Rebuilt on every call, so the DTLS transport in the information is refreshed even when the
    // state is unchanged.
    info_ = SctpTransportInformation(state, dtls_transport_, info_.MaxMessageSize(),
                                     info_.MaxChannels());
    if (!changed || observer_ == nullptr) return;
    observer = observer_;
    copy = info_;
  }
  // Called outside the mutex with a copy, so the observer may call back into GetInformation.
  observer->OnStateChange(copy);
}

}  // namespace vrtc
