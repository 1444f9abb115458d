/*
 * Wraps a kernel ICMP datagram descriptor in the socket server's AsyncSocket and adapts it to the
 * AsyncPacketSocket interface. Create opens, configures and binds the descriptor, and returns the
 * wrapper only after all three steps succeed. Reads arrive through the wrapped socket's read
 * event. They pass through one 64 KiB buffer that belongs to the object, and then go out through
 * SignalReadPacket. Sends go straight to the wrapped socket and are always reported through
 * SignalSentPacket.
 */
#include "rtc_base/async_icmp_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "rtc_base/logging.h"
#include "rtc_base/physical_socket_server.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {

AsyncICMPSocket* AsyncICMPSocket::Create(const SocketAddress& bind_address,
                                         PhysicalSocketServer* server) {
  // Fails with EACCES when the process's group is outside net.ipv4.ping_group_range.
  const int descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (descriptor < 0) {
    // errno is saved before logging, so that the logging calls cannot change the value that gets
    // reported.
    const int error = errno;
    RTC_LOG(LS_ERROR) << "icmp socket failed: " << error << " " << strerror(error);
    return nullptr;
  }

  timeval timeout = {};
  timeout.tv_sec = static_cast<time_t>(VexoGlobalConfig::GetInstance()->PingRemoteTimeout);
  timeout.tv_usec = 0;
  // The time-out is taken once, when the socket is created. Later changes to the configuration
  // affect only sockets created after them.
  setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

  AsyncSocket* wrapped = server->WrapSocket(descriptor);
  if (wrapped == nullptr) {
    const int error = errno;
    // Nothing owns the descriptor yet, so it must be closed here.
    close(descriptor);
    RTC_LOG(LS_ERROR) << "Icmp WrapSocket failed: " << error << " " << strerror(error);
    return nullptr;
  }
  if (wrapped->Bind(bind_address) != 0) {
    const int error = wrapped->GetError();
    // The wrapped socket owns the descriptor now, so deleting it is enough. The error is read
    // before that.
    delete wrapped;
    RTC_LOG(LS_ERROR) << "Icmp bind failed: " << error << " " << strerror(error)
                      << " BindAddress: " << bind_address.ToString();
    return nullptr;
  }
  return new AsyncICMPSocket(wrapped);
}

AsyncICMPSocket::AsyncICMPSocket(AsyncSocket* socket)
    : socket_(socket), buffer_(new char[kReceiveBufferSize]), buffer_size_(kReceiveBufferSize) {
  socket_->SignalReadEvent.connect(this, &AsyncICMPSocket::OnReadEvent);
}

AsyncICMPSocket::~AsyncICMPSocket() = default;

SocketAddress AsyncICMPSocket::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}

SocketAddress AsyncICMPSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncICMPSocket::Send(const void* /*data*/, size_t /*size*/,
                          const PacketOptions& /*options*/) {
  return -1;
}

int AsyncICMPSocket::SendTo(const void* data, size_t size, const SocketAddress& address,
                            const PacketOptions& options) {
  // The send time is stamped before the send. The signal below fires whether or not the send
  // worked, and a failure stays in the wrapped socket rather than in error_.
  SentPacket sent_packet(options.packet_id, MonotonicMillis(), options.info_signaled_after_sent);
  CopySocketInformationToPacketInfo(size, *this, &sent_packet.info);
  const int result = socket_->SendTo(data, size, address);
  SignalSentPacket(this, sent_packet);
  return result;
}

int AsyncICMPSocket::Close() {
  return socket_->Close();
}

AsyncPacketSocket::State AsyncICMPSocket::GetState() const {
  return STATE_BOUND;
}

int AsyncICMPSocket::GetOption(Socket::Option option, int* value) {
  return socket_->GetOption(option, value);
}

int AsyncICMPSocket::SetOption(Socket::Option option, int value) {
  return socket_->SetOption(option, value);
}

int AsyncICMPSocket::GetError() const {
  return error_;
}

void AsyncICMPSocket::SetError(int error) {
  error_ = error;
}

void AsyncICMPSocket::OnReadEvent(AsyncSocket* socket) {
  SocketAddress remote_address;
  int64_t timestamp = -1;
  // Each read reuses buffer_. The data passed to SignalReadPacket is valid only while the signal
  // runs.
  const int length = socket->RecvFrom(buffer_.get(), buffer_size_, &remote_address, &timestamp);
  if (length < 0) {
    RTC_LOG(LS_INFO) << "AsyncICMPSocket[" << GetLocalAddress().ToSensitiveString()
                     << "] receive failed with error " << socket->GetError();
    return;
  }
  // When the wrapped socket supplies no receive time, the monotonic clock at this moment is used
  // in its place.
  if (timestamp == -1) {
    timestamp = MonotonicMicros();
  }
  SignalReadPacket(this, buffer_.get(), static_cast<size_t>(length), remote_address, timestamp);
}

}  // namespace rtc
