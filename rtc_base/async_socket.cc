/*
 * Gives AsyncSocket its out-of-line constructor and destructor and implements AsyncSocketAdapter,
 * which forwards each socket call unchanged to socket_ and relays the wrapped socket's four
 * events. Each event reaches a private Handle* slot and goes through a virtual On* hook. The
 * default hook re-raises the event with the adapter as its sender.
 */
#include "rtc_base/async_socket.h"

namespace rtc {

AsyncSocket::AsyncSocket() = default;
AsyncSocket::~AsyncSocket() = default;

AsyncSocketAdapter::AsyncSocketAdapter(AsyncSocket* socket) : socket_(socket) {
  // A null socket gets no slots, so the adapter raises no events; every forwarding call below
  // still dereferences socket_.
  if (socket_ != nullptr) {
    socket_->SignalConnectEvent.connect(this, &AsyncSocketAdapter::HandleConnectEvent);
    socket_->SignalReadEvent.connect(this, &AsyncSocketAdapter::HandleReadEvent);
    socket_->SignalWriteEvent.connect(this, &AsyncSocketAdapter::HandleWriteEvent);
    socket_->SignalCloseEvent.connect(this, &AsyncSocketAdapter::HandleCloseEvent);
  }
}

AsyncSocketAdapter::~AsyncSocketAdapter() {
  // The adapter owns the wrapped socket and frees it here; disconnect_all then detaches this
  // adapter from any signals still connected to it.
  delete socket_;
  socket_ = nullptr;
  disconnect_all();
}

SocketAddress AsyncSocketAdapter::GetLocalAddress() const { return socket_->GetLocalAddress(); }

SocketAddress AsyncSocketAdapter::GetRemoteAddress() const { return socket_->GetRemoteAddress(); }

int AsyncSocketAdapter::Bind(const SocketAddress& addr) { return socket_->Bind(addr); }

int AsyncSocketAdapter::Connect(const SocketAddress& addr) { return socket_->Connect(addr); }

int AsyncSocketAdapter::Send(const void* pv, size_t cb) { return socket_->Send(pv, cb); }

int AsyncSocketAdapter::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  return socket_->SendTo(pv, cb, addr);
}

int AsyncSocketAdapter::Recv(void* pv, size_t cb, int64_t* timestamp) {
  return socket_->Recv(pv, cb, timestamp);
}

int AsyncSocketAdapter::RecvFrom(void* pv, size_t cb, SocketAddress* paddr, int64_t* timestamp) {
  return socket_->RecvFrom(pv, cb, paddr, timestamp);
}

int AsyncSocketAdapter::Listen(int backlog) { return socket_->Listen(backlog); }

AsyncSocket* AsyncSocketAdapter::Accept(SocketAddress* paddr) { return socket_->Accept(paddr); }

int AsyncSocketAdapter::Close() { return socket_->Close(); }

int AsyncSocketAdapter::GetError() const { return socket_->GetError(); }

void AsyncSocketAdapter::SetError(int error) { socket_->SetError(error); }

Socket::ConnState AsyncSocketAdapter::GetState() const { return socket_->GetState(); }

int AsyncSocketAdapter::GetOption(Option opt, int* value) { return socket_->GetOption(opt, value); }

int AsyncSocketAdapter::SetOption(Option opt, int value) { return socket_->SetOption(opt, value); }

// The adapter names itself as the sender, so listeners never see the wrapped socket; a derived
// adapter that overrides this hook decides whether the event goes on at all.
void AsyncSocketAdapter::OnConnectEvent(AsyncSocket* /*socket*/) { SignalConnectEvent(this); }

void AsyncSocketAdapter::OnReadEvent(AsyncSocket* /*socket*/) { SignalReadEvent(this); }

void AsyncSocketAdapter::OnWriteEvent(AsyncSocket* /*socket*/) { SignalWriteEvent(this); }

void AsyncSocketAdapter::OnCloseEvent(AsyncSocket* /*socket*/, int err) {
  SignalCloseEvent(this, err);
}

}  // namespace rtc
