// rtcmedia::Connection: one candidate pair, a local candidate of a port and
// a remote candidate, through which a port sends and receives. A port keys
// its connections by remote address and is told when one goes away.
//
// This is the part of the connection that ports rely on: the pair itself,
// destruction with its signal, ready-to-send and state-change notification,
// the write state and the ping-response count. The connectivity-check logic
// builds on it.
//
//   Connection* connection = port->CreateConnection(remote, ORIGIN_MESSAGE);
//   connection->SignalDestroyed.connect(this, &Channel::OnConnectionDestroyed);
//   connection->Destroy();   // tells the port, then deletes itself
#ifndef P2P_BASE_CONNECTION_H_
#define P2P_BASE_CONNECTION_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "api/candidate.h"
#include "p2p/base/connection_info.h"
#include "rtc_base/sigslot.h"

namespace rtcmedia {

class Port;

class Connection : public sigslot::has_slots<> {
 public:
  enum WriteState {
    STATE_WRITABLE = 0,
    STATE_WRITE_UNRELIABLE = 1,
    STATE_WRITE_INIT = 2,
    STATE_WRITE_TIMEOUT = 3,
  };

  // `port` must outlive the connection; the connection uses the port's
  // candidate at `local_candidate_index`.
  Connection(Port* port, size_t local_candidate_index, const Candidate& remote_candidate);
  ~Connection() override;

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Port* port() const { return port_; }
  const Candidate& local_candidate() const;
  const Candidate& remote_candidate() const { return remote_candidate_; }

  WriteState write_state() const { return write_state_; }
  void set_write_state(WriteState state) { write_state_ = state; }

  // Emits SignalDestroyed (the port forgets the connection) and deletes the
  // connection.
  virtual void Destroy();
  // The port's socket can send again.
  virtual void NotifyReadyToSend();
  // The port answered one of this connection's binding requests.
  virtual void OnSentPingResponse(uint32_t reduced_transaction_id);

  uint64_t sent_ping_responses() const { return sent_ping_responses_; }

  std::string ToString() const;

  sigslot::signal<Connection*> SignalDestroyed;
  // (connection, reason).
  sigslot::signal<Connection*, const std::string&> SignalStateChanged;
  sigslot::signal<Connection*> SignalReadyToSend;

 private:
  Port* const port_;
  const size_t local_candidate_index_;
  Candidate remote_candidate_;
  WriteState write_state_ = STATE_WRITE_INIT;
  uint64_t sent_ping_responses_ = 0;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_CONNECTION_H_
