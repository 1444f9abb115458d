/*
 * Provides fake ports and allocators for ICE tests. RecordingPort never touches the network: its
 * sends are stored in `sent` and a second socket is simulated. LastPing and AnswerLastPing turn
 * the newest recorded binding request into a signed response that is fed back to the connection.
 * RecordingSession creates one RecordingPort per layout entry and reports each one ready during
 * StartGettingPorts. LoopbackSession instead creates a real UDPPort and reports it only once its
 * address completes. Both sessions own and delete their ports, and the allocators build sessions
 * through factory lambdas that copy their arguments.
 */
#include "p2p/base/fake_ports_for_testing.h"

#include "p2p/base/stun_port.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/thread.h"

namespace rtcmedia {

RecordingPort::RecordingPort(rtc::Thread* thread, rtc::Network* network, const std::string& ufrag,
                             const std::string& pwd)
    : Port(thread, LOCAL_PORT_TYPE, nullptr, network, 0, 0, ufrag, pwd) {}

void RecordingPort::AddHostAddress(const rtc::SocketAddress& address) {
  // The address is passed as both the first and second argument, with an empty third, registering
  // one local UDP candidate.
  AddAddress(address, address, rtc::SocketAddress(), "udp", "", "", LOCAL_PORT_TYPE, 126, 0, "",
             true);
}

bool RecordingPort::SupportsProtocol(const std::string& protocol) const {
  // Either every protocol is accepted, or only the one named by protocol_.
  return supports_any_protocol_ || protocol == ProtoToString(protocol_);
}

Connection* RecordingPort::CreateConnection(const Candidate& remote, CandidateOrigin) {
  // Every connection this port creates gets the same connection_id_.
  auto* connection = new ProxyConnection(this, 0, connection_id_, remote);
  AddOrReplaceConnection(connection);
  return connection;
}

int RecordingPort::SendTo(const void* data, size_t size, const rtc::SocketAddress&,
                          const rtc::PacketOptions&, bool) {
  // With keep_last_only_, the newest send overwrites the last entry, so the list stops growing
  // once it holds one; otherwise each send is appended. Every send reports full success.
  if (keep_last_only_ && !sent.empty()) {
    sent.back().assign(static_cast<const char*>(data), size);
  } else {
    sent.emplace_back(static_cast<const char*>(data), size);
  }
  return static_cast<int>(size);
}

bool RecordingPort::OpenSecondSocket() {
  // SignalSecondSocketReady fires synchronously inside this call.
  if (!second_socket_supported_) return false;
  second_open_ = true;
  SignalSecondSocketReady(this);
  return true;
}

int RecordingPort::SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress&,
                                        const rtc::PacketOptions&, bool) {
  // Fails with -1 until OpenSecondSocket has succeeded.
  if (!second_open_) return -1;
  second_sent.emplace_back(static_cast<const char*>(data), size);
  return static_cast<int>(size);
}

bool RecordingPort::ChangeToSecondSocket() {
  // Closes the simulated second socket and reports whether it had been open, so an immediate
  // second call returns false.
  const bool was_open = second_open_;
  second_open_ = false;
  return was_open;
}

// Scans from the newest send and returns the first that parses as a STUN binding request, or null
// if none does. A fresh message is used for each attempt, so a failed parse leaves nothing behind.
std::unique_ptr<IceMessage> RecordingPort::LastPing() const {
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
    auto message = std::make_unique<IceMessage>();
    rtc::ByteBufferReader reader(it->data(), it->size());
    if (message->Read(&reader) && message->type() == STUN_BINDING_REQUEST) return message;
  }
  return nullptr;
}

// Returns false when the connection's port is not a RecordingPort or has recorded no binding
// request.
bool AnswerLastPing(Connection* connection, const std::string& remote_password) {
  auto* port = dynamic_cast<RecordingPort*>(connection->port());
  if (port == nullptr) return false;
  std::unique_ptr<IceMessage> ping = port->LastPing();
  if (ping == nullptr) return false;
  IceMessage response;
  // The response reuses the request's transaction ID so the connection can match it to its ping.
  response.SetTransactionID(ping->transaction_id());
  response.SetType(STUN_BINDING_RESPONSE);
  response.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, connection->local_candidate().address()));
  // Integrity is computed with the remote password and is added before the fingerprint, which must
  // be the last attribute.
  response.AddMessageIntegrity(remote_password);
  response.AddFingerprint();
  rtc::ByteBufferWriter out;
  response.Write(&out);
  // Delivered synchronously, as if it had arrived from the network.
  connection->OnReadPacket(out.Data(), out.Length(), 0);
  return true;
}

void FakeSessionBase::StopGettingPorts() {
  getting_ = false;
  stopped_ = true;
}

std::vector<Candidate> FakeSessionBase::ReadyCandidates() const {
  std::vector<Candidate> all;
  // Candidates are concatenated in the order their ports became ready.
  for (PortInterface* port : ready_) {
    all.insert(all.end(), port->Candidates().begin(), port->Candidates().end());
  }
  return all;
}

RecordingSession::RecordingSession(const std::string& content_name, int component,
                                   const std::string& ufrag, const std::string& pwd,
                                   PortLayout layout, const rtc::MonotonicClock* clock)
    : FakeSessionBase(content_name, component, ufrag, pwd, 0),
      layout_(std::move(layout)),
      clock_(clock) {}

RecordingSession::~RecordingSession() {
  for (RecordingPort* port : ports_) delete port;
}

void RecordingSession::StartGettingPorts() {
  getting_ = true;
  // Each entry pairs a network with a host address; every port is created, marked ready and
  // signalled within this call, in layout order.
  for (const auto& entry : layout_) {
    auto* port = new RecordingPort(rtc::Thread::Current(), entry.first, ice_ufrag(), ice_pwd());
    if (clock_ != nullptr) port->SetClockForTesting(clock_);
    port->set_component(component());
    port->set_generation(generation());
    port->AddHostAddress(entry.second);
    ports_.push_back(port);
    ready_.push_back(port);
    SignalPortReady(this, port);
  }
}

RecordingAllocator::RecordingAllocator(PortLayout layout, const rtc::MonotonicClock* clock)
    : FakePortAllocator([layout, clock](const std::string& content_name, int component,
                                        const std::string& ufrag, const std::string& pwd) {
        // The lambda holds its own copy of the layout, so each session receives a copy of it.
        return new RecordingSession(content_name, component, ufrag, pwd, layout, clock);
      }) {}

LoopbackSession::LoopbackSession(const std::string& content_name, int component,
                                 const std::string& ufrag, const std::string& pwd,
                                 rtc::PacketSocketFactory* factory, rtc::Network* network,
                                 const rtc::MonotonicClock* clock)
    : FakeSessionBase(content_name, component, ufrag, pwd, 0),
      factory_(factory),
      network_(network),
      clock_(clock) {}

LoopbackSession::~LoopbackSession() {
  for (UDPPort* port : ports_) delete port;
}

void LoopbackSession::StartGettingPorts() {
  getting_ = true;
  UDPPort* port = UDPPort::Create(rtc::Thread::Current(), factory_, network_, 0, 0, ice_ufrag(),
                                  ice_pwd(), "", false);
  // A failed creation aborts the test.
  RTC_CHECK(port != nullptr);
  if (clock_ != nullptr) port->SetClockForTesting(clock_);
  port->set_component(component());
  port->set_generation(generation());
  port->set_content_name(content_name());
  port->SignalPortComplete.connect(this, &LoopbackSession::OnPortComplete);
  ports_.push_back(port);
  // Readiness is reported later, from OnPortComplete, not here.
  port->PrepareAddress();
}

void LoopbackSession::OnPortComplete(Port* port) {
  ready_.push_back(port);
  SignalPortReady(this, port);
  SignalCandidatesReady(this, port->Candidates());
  // done_ is set before SignalCandidatesAllocationDone, so listeners already see the session as
  // finished.
  done_ = true;
  SignalCandidatesAllocationDone(this);
}

LoopbackAllocator::LoopbackAllocator(rtc::PacketSocketFactory* factory, rtc::Network* network,
                                     const rtc::MonotonicClock* clock)
    : FakePortAllocator([factory, network, clock](const std::string& content_name, int component,
                                                  const std::string& ufrag,
                                                  const std::string& pwd) {
        return new LoopbackSession(content_name, component, ufrag, pwd, factory, network, clock);
      }) {}

}  // namespace rtcmedia
