// rtc::AsyncSocket: a socket that tells its owner, through signals, when it
// can be read, written, has connected or has closed; and
// rtc::AsyncSocketAdapter, the base of sockets that wrap another one (proxies,
// TLS) and pass its events on as their own.
//
//   class Client : public sigslot::has_slots<> {
//    public:
//     void Start(rtc::AsyncSocket* socket) {
//       socket->SignalConnectEvent.connect(this, &Client::OnConnect);
//       socket->SignalReadEvent.connect(this, &Client::OnRead);
//       socket->SignalCloseEvent.connect(this, &Client::OnClose);
//       socket->Connect(server_address);   // 0: wait for OnConnect
//     }
//     void OnRead(rtc::AsyncSocket* socket) {
//       char buffer[2048];
//       int64_t received_us;
//       int n = socket->Recv(buffer, sizeof(buffer), &received_us);
//       ...  // n < 0 with a blocking error: wait for the next read event
//     }
//     ...
//   };
//
// Each event is announced once; the owner asks for the next one by calling
// the operation again (Recv re-arms reading, Send re-arms writing when it could
// not send everything, Accept re-arms accepting).
//
// The read and write signals carry their own lock, so a slot may be attached
// or detached from another thread while the socket's thread raises them; such
// a slot must not connect to or disconnect from the signal that is calling it.
// The connect and close signals are for the socket's own thread; a slot may
// disconnect itself while they are raised.
#ifndef RTC_BASE_ASYNC_SOCKET_H_
#define RTC_BASE_ASYNC_SOCKET_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {

class AsyncSocket : public Socket {
 public:
  AsyncSocket();
  ~AsyncSocket() override;

  // Ready to read, or (on a listening socket) to accept.
  sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, AsyncSocket*> SignalReadEvent;
  // Ready to write.
  sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, AsyncSocket*> SignalWriteEvent;
  // A connect in progress completed.
  sigslot::signal<AsyncSocket*> SignalConnectEvent;
  // The connection ended; the int is the error (0 for an orderly end).
  sigslot::signal<AsyncSocket*, int> SignalCloseEvent;
};

// Forwards every operation to the wrapped socket and re-raises its events as
// its own. Derived adapters override the operations and the On*Event hooks
// they change. Owns the wrapped socket; built on null, it raises nothing and
// must not be used for I/O.
class AsyncSocketAdapter : public AsyncSocket, public sigslot::has_slots<> {
 public:
  explicit AsyncSocketAdapter(AsyncSocket* socket);
  ~AsyncSocketAdapter() override;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb, int64_t* timestamp) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) override;
  int Listen(int backlog) override;
  AsyncSocket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int GetOption(Option opt, int* value) override;
  int SetOption(Option opt, int value) override;

 protected:
  virtual void OnConnectEvent(AsyncSocket* socket);
  virtual void OnReadEvent(AsyncSocket* socket);
  virtual void OnWriteEvent(AsyncSocket* socket);
  virtual void OnCloseEvent(AsyncSocket* socket, int err);

  AsyncSocket* socket_;

 private:
  // The signals need plain member functions; these dispatch to the virtual
  // hooks so that derived adapters see the events.
  void HandleConnectEvent(AsyncSocket* socket) { OnConnectEvent(socket); }
  void HandleReadEvent(AsyncSocket* socket) { OnReadEvent(socket); }
  void HandleWriteEvent(AsyncSocket* socket) { OnWriteEvent(socket); }
  void HandleCloseEvent(AsyncSocket* socket, int err) { OnCloseEvent(socket, err); }
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_SOCKET_H_
