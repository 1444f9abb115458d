#include "p2p/base/connection.h"

#include "p2p/base/port.h"
#include "rtc_base/checks.h"

namespace rtcmedia {

Connection::Connection(Port* port, size_t local_candidate_index, const Candidate& remote_candidate)
    : port_(port),
      local_candidate_index_(local_candidate_index),
      remote_candidate_(remote_candidate) {}

Connection::~Connection() = default;

const Candidate& Connection::local_candidate() const {
  RTC_DCHECK(local_candidate_index_ < port_->Candidates().size());
  return port_->Candidates()[local_candidate_index_];
}

void Connection::Destroy() {
  SignalDestroyed(this);
  delete this;
}

void Connection::NotifyReadyToSend() { SignalReadyToSend(this); }

void Connection::OnSentPingResponse(uint32_t /*reduced_transaction_id*/) {
  ++sent_ping_responses_;
}

std::string Connection::ToString() const {
  return "Conn[" + port_->ToString() + "->" + remote_candidate_.address().ToString() + "]";
}

}  // namespace rtcmedia
