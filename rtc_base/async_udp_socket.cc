/*
 * Wraps an AsyncSocket as a bound datagram AsyncPacketSocket. Create binds first and only then
 * constructs, and the constructor routes the inner socket's read and write readiness to
 * OnReadEvent and OnWriteEvent, which re-emit them as SignalReadPacket and SignalReadyToSend. Each
 * Send or SendTo builds its SentPacket report, picks a DSCP from the packet type through the
 * process-wide config, sends, and then emits SignalSentPacket whatever the result was.
 * current_dscp_ caches the code point last set successfully through SetOption, so unchanged values
 * cost no call, and GetOption resyncs it when the socket reports something else.
 */
#include "rtc_base/async_udp_socket.h"

#include <sys/socket.h>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"

namespace rtc {

AsyncUDPSocket* AsyncUDPSocket::Create(AsyncSocket* socket, const SocketAddress& bind_address) {
  // Taking ownership before Bind means the unique_ptr deletes the socket on the failure return, so
  // the caller never has to free it.
  std::unique_ptr<AsyncSocket> owned_socket(socket);
  if (socket->Bind(bind_address) < 0) {
    RTC_LOG(LS_ERROR) << "Bind() failed with error " << socket->GetError();
    return nullptr;
  }
  return new AsyncUDPSocket(owned_socket.release());
}

AsyncUDPSocket* AsyncUDPSocket::Create(SocketFactory* factory,
                                       const SocketAddress& bind_address) {
  // The socket's address family follows bind_address, so an IPv6 bind address yields an IPv6
  // datagram socket.
  AsyncSocket* socket = factory->CreateAsyncSocket(bind_address.family(), SOCK_DGRAM);
  if (socket == nullptr) {
    return nullptr;
  }
  return Create(socket, bind_address);
}

// The receive buffer is allocated once here and reused for every datagram; 65536 bytes holds the
// largest IPv4 UDP payload of 65507 bytes.
AsyncUDPSocket::AsyncUDPSocket(AsyncSocket* socket)
    : socket_(socket),
      buffer_(new char[kReceiveBufferSize]),
      buffer_size_(kReceiveBufferSize) {
  socket_->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncUDPSocket::OnWriteEvent);
}

AsyncUDPSocket::~AsyncUDPSocket() = default;

SocketAddress AsyncUDPSocket::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}

SocketAddress AsyncUDPSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

SentPacket AsyncUDPSocket::MakeSentPacket(size_t size, const PacketOptions& options) const {
  // The send time is taken before the send itself, so it does not include the time spent in the
  // system call.
  SentPacket sent_packet(options.packet_id, MonotonicMillis(), options.info_signaled_after_sent);
  CopySocketInformationToPacketInfo(size, *this, &sent_packet.info);
  return sent_packet;
}

int AsyncUDPSocket::Send(const void* data, size_t size, const PacketOptions& options) {
  const SentPacket sent_packet = MakeSentPacket(size, options);
  ApplyDscpForPacketType(options.packet_type);
  // The DSCP is applied before this call so that this datagram already carries the code point for
  // its own packet type.
  const int result = socket_->Send(data, size);
  // The report is emitted even when result is -1, so listeners see every attempted packet and not
  // only the successful ones.
  SignalSentPacket(this, sent_packet);
  return result;
}

int AsyncUDPSocket::SendTo(const void* data, size_t size, const SocketAddress& address,
                           const PacketOptions& options) {
  const SentPacket sent_packet = MakeSentPacket(size, options);
  ApplyDscpForPacketType(options.packet_type);
  const int result = socket_->SendTo(data, size, address);
  SignalSentPacket(this, sent_packet);
  return result;
}

void AsyncUDPSocket::ApplyDscpForPacketType(int packet_type) {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // When marking is off the socket option is never touched, so current_dscp_ keeps whatever it
  // last held.
  if (!config->DscpEnabled) {
    return;
  }
  int64_t dscp;
  // The ranges rely on the packet type constants being ordered so that each traffic class is
  // contiguous, for example every audio type lies between AudioRtp and AudioFec.
  if (packet_type >= kPacketTypeAudioRtp && packet_type <= kPacketTypeAudioFec) {
    dscp = config->DscpAudio;
  } else if (packet_type >= kPacketTypeVideoRtp && packet_type <= kPacketTypeVideoFec) {
    dscp = config->DscpVideo;
  } else if (packet_type >= kPacketTypeRtcp && packet_type <= kPacketTypeDtls) {
    dscp = config->DscpControl;
  } else if (packet_type == kPacketTypeSctp) {
    dscp = config->DscpDataChannel;
  } else {
    dscp = config->DscpDefault;
  }
  // Comparing against the cache first means a run of same-class packets issues no setsockopt;
  // SetOption updates the cache only on success, so a failed change is retried on the next packet.
  if (dscp != current_dscp_) {
    SetOption(Socket::OPT_DSCP, static_cast<int>(dscp));
  }
}

int AsyncUDPSocket::Close() {
  return socket_->Close();
}

AsyncPacketSocket::State AsyncUDPSocket::GetState() const {
  // A datagram socket has no connecting phase, so this reports bound unconditionally, even after
  // Close.
  return STATE_BOUND;
}

int AsyncUDPSocket::GetOption(Socket::Option option, int* value) {
  const int result = socket_->GetOption(option, value);
  // A value that differs from the cache means the option was changed by something other than
  // SetOption; the cache adopts the real value so that the next ApplyDscpForPacketType compares
  // against the truth.
  if (option == Socket::OPT_DSCP && result == 0 && *value != current_dscp_) {
    RTC_LOG(LS_ERROR) << "unexpected DSCP value, " << current_dscp_ << " != " << *value;
    current_dscp_ = *value;
  }
  return result;
}

int AsyncUDPSocket::SetOption(Socket::Option option, int value) {
  const int result = socket_->SetOption(option, value);
  if (option == Socket::OPT_DSCP && result == 0) {
    current_dscp_ = value;
  }
  return result;
}

int AsyncUDPSocket::GetError() const {
  return socket_->GetError();
}

void AsyncUDPSocket::SetError(int error) {
  socket_->SetError(error);
}

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  SocketAddress remote_address;
  // -1 marks that RecvFrom supplied no receive time, in which case the local monotonic clock fills
  // it in below.
  int64_t timestamp = -1;
  const int length = socket->RecvFrom(buffer_.get(), buffer_size_, &remote_address, &timestamp);
  if (length < 0) {
    // Also EWOULDBLOCK: the next readiness tries again.
    RTC_LOG(LS_INFO) << "AsyncUDPSocket[" << GetLocalAddress().ToSensitiveString()
                     << "] receive failed with error " << socket->GetError();
    return;
  }
  if (timestamp == -1) {
    timestamp = MonotonicMicros();
  }
  // The data points into buffer_ and is only valid during this signal, because the next read
  // overwrites it.
  SignalReadPacket(this, buffer_.get(), static_cast<size_t>(length), remote_address, timestamp);
}

void AsyncUDPSocket::OnWriteEvent(AsyncSocket* /*socket*/) {
  SignalReadyToSend(this);
}

}  // namespace rtc
