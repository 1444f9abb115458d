/*
 * Sends and receives packets over a TCP stream socket, framing each with a 2-byte big-endian
 * length. AsyncTCPSocketBase owns the wrapped socket, connects to its four events in the
 * constructor, and keeps an input and an output buffer, each bounded by the maximum packet size.
 * Reads collect into the input buffer, which is handed to the subclass's ProcessInput; it raises
 * SignalReadPacket for each complete frame and leaves the remainder at the front for the next
 * read. Sends go through the output buffer, and what the socket does not take waits there until a
 * write event flushes it and SignalReadyToSend follows. A listening instance instead accepts on
 * each read event and passes the new socket to HandleIncomingConnection.
 */
#include "rtc_base/async_tcp_socket.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// The smallest free space allowed in the input buffer before it grows; also its starting capacity.
constexpr size_t kMinimumReceiveSpace = 128;
constexpr int kListenBacklog = 5;
constexpr size_t kFrameHeaderSize = 2;

// Example: the bytes 0x01 0x2C give 300.
uint16_t ReadBigEndian16(const char* data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

// AsyncTCPSocketBase --------------------------------------------------------

AsyncSocket* AsyncTCPSocketBase::ConnectSocket(AsyncSocket* socket,
                                               const SocketAddress& bind_address,
                                               const SocketAddress& remote_address) {
  // Deletes the socket on either failure path; it is released only on success.
  std::unique_ptr<AsyncSocket> owned_socket(socket);
  // A nil bind address skips Bind and leaves the choice of local address to Connect.
  if (!bind_address.IsNil() && socket->Bind(bind_address) < 0) {
    RTC_LOG(LS_ERROR) << "Bind() failed with error " << socket->GetError();
    return nullptr;
  }
  // A connect still in progress does not count as failure here; its completion arrives later as a
  // connect event.
  if (socket->Connect(remote_address) < 0) {
    RTC_LOG(LS_ERROR) << "Connect() failed with error " << socket->GetError();
    return nullptr;
  }
  return owned_socket.release();
}

AsyncTCPSocketBase::AsyncTCPSocketBase(AsyncSocket* socket, bool listen, size_t max_packet_size)
    : socket_(socket),
      listen_(listen),
      max_insize_(max_packet_size),
      max_outsize_(max_packet_size) {
  // A listening socket never reads data, so it gets no input buffer.
  if (!listen_) {
    inbuf_.EnsureCapacity(kMinimumReceiveSpace);
  }
  // The handlers below turn the wrapped socket's events into this packet socket's signals, with
  // this object as sender.
  socket_->SignalConnectEvent.connect(this, &AsyncTCPSocketBase::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &AsyncTCPSocketBase::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncTCPSocketBase::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncTCPSocketBase::OnCloseEvent);
  // A failed Listen is only logged. The object is still built, and GetError reports the failure.
  if (listen_ && socket_->Listen(kListenBacklog) < 0) {
    RTC_LOG(LS_ERROR) << "Listen() failed with error " << socket_->GetError();
  }
}

AsyncTCPSocketBase::~AsyncTCPSocketBase() = default;

SocketAddress AsyncTCPSocketBase::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}

SocketAddress AsyncTCPSocketBase::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncTCPSocketBase::Close() {
  return socket_->Close();
}

AsyncPacketSocket::State AsyncTCPSocketBase::GetState() const {
  switch (socket_->GetState()) {
    case Socket::CS_CONNECTED:
      return STATE_CONNECTED;
    case Socket::CS_CONNECTING:
      // A listening socket sits in CS_CONNECTING while it waits for connections, which is reported
      // as STATE_BOUND.
      return listen_ ? STATE_BOUND : STATE_CONNECTING;
    case Socket::CS_CLOSED:
    default:
      return STATE_CLOSED;
  }
}

int AsyncTCPSocketBase::GetOption(Socket::Option option, int* value) {
  return socket_->GetOption(option, value);
}

int AsyncTCPSocketBase::SetOption(Socket::Option option, int value) {
  return socket_->SetOption(option, value);
}

int AsyncTCPSocketBase::GetError() const {
  return socket_->GetError();
}

void AsyncTCPSocketBase::SetError(int error) {
  socket_->SetError(error);
}

int AsyncTCPSocketBase::SendTo(const void* data, size_t size, const SocketAddress& address,
                               const PacketOptions& options) {
  // TCP has one peer, so the address only decides whether to send at all; any other address fails
  // without writing.
  if (address == GetRemoteAddress()) {
    return Send(data, size, options);
  }
  SetError(ENOTCONN);
  return -1;
}

int AsyncTCPSocketBase::SendRaw(const void* data, size_t size) {
  // Refuses bytes that would push the buffer past its bound, before anything is appended.
  if (outbuf_.size() + size > max_outsize_) {
    SetError(EMSGSIZE);
    return -1;
  }
  AppendToOutBuffer(data, size);
  return FlushOutBuffer();
}

int AsyncTCPSocketBase::FlushOutBuffer() {
  // Writes the whole buffer in one call; the socket may take only part of it.
  const int result = socket_->Send(outbuf_.data(), outbuf_.size());
  // On zero or an error the buffer is left untouched and the result is passed up as it is.
  if (result <= 0) {
    return result;
  }
  const size_t sent = static_cast<size_t>(result);
  // A count larger than the buffer cannot be matched to its bytes, so nothing is removed.
  if (sent > outbuf_.size()) {
    return -1;
  }
  const size_t left = outbuf_.size() - sent;
  // Example: 10 bytes buffered and 4 sent; the last 6 move to the front and the size becomes 6.
  memmove(outbuf_.data(), outbuf_.data() + sent, left);
  outbuf_.SetSize(left);
  return result;
}

void AsyncTCPSocketBase::AppendToOutBuffer(const void* data, size_t size) {
  outbuf_.AppendData(static_cast<const uint8_t*>(data), size);
}

void AsyncTCPSocketBase::KeepUnconsumedInput(char* data, size_t consumed, size_t* size) {
  *size -= consumed;
  // Example: 9 bytes with 4 consumed leave 5, moved to the front. Nothing moves when no bytes were
  // consumed or all were.
  if (consumed > 0 && *size > 0) {
    memmove(data, data + consumed, *size);
  }
}

void AsyncTCPSocketBase::OnConnectEvent(AsyncSocket* /*socket*/) {
  SignalConnect(this);
}

void AsyncTCPSocketBase::OnReadEvent(AsyncSocket* socket) {
  if (listen_) {
    // On a listening socket, a read event means a connection is waiting.
    AsyncSocket* new_socket = socket->Accept(nullptr);
    if (new_socket == nullptr) {
      // A failed accept is only logged. The listener keeps listening, and the next read event
      // tries again.
      RTC_LOG(LS_SENSITIVE) << "TCP accept failed with error " << socket_->GetError();
      return;
    }
    HandleIncomingConnection(new_socket);
    // Data may have arrived with the connection: read it now rather than
    // wait for a readiness event that was reported before the wrap.
    new_socket->SignalReadEvent(new_socket);
    return;
  }

  // Reads until the socket is drained, because a read that fills all the free space may have left
  // more data behind.
  size_t total_read = 0;
  for (;;) {
    size_t free_size = inbuf_.capacity() - inbuf_.size();
    // Example: capacity 128 and full gives 0 free space, so the capacity doubles to 256. Growth
    // stops at max_insize_.
    if (free_size < kMinimumReceiveSpace && inbuf_.capacity() < max_insize_) {
      inbuf_.EnsureCapacity(std::min(max_insize_, inbuf_.capacity() * 2));
      free_size = inbuf_.capacity() - inbuf_.size();
    }
    const int length = socket_->Recv(inbuf_.data() + inbuf_.size(), free_size, nullptr);
    if (length < 0) {
      // A blocking error only means no more data is waiting, so it is not logged.
      if (!IsBlockingError(socket_->GetError())) {
        RTC_LOG(LS_SENSITIVE) << "Recv() returned error: " << socket_->GetError();
      }
      break;
    }
    total_read += static_cast<size_t>(length);
    inbuf_.SetSize(inbuf_.size() + static_cast<size_t>(length));
    // A short read means the socket is empty for now. Zero means the peer closed or there was no
    // room left.
    if (length == 0 || static_cast<size_t>(length) < free_size) {
      break;
    }
  }
  // Nothing new arrived, so frames already held are not processed again.
  if (total_read == 0) {
    return;
  }

  size_t size = inbuf_.size();
  ProcessInput(reinterpret_cast<char*>(inbuf_.data()), &size);
  // ProcessInput may only shrink the size. A larger value leaves the buffer in an unknown state,
  // so all input is dropped.
  if (size > inbuf_.size()) {
    RTC_LOG(LS_SENSITIVE) << "input buffer overflow";
    inbuf_.Clear();
  } else {
    inbuf_.SetSize(size);
  }
}

void AsyncTCPSocketBase::OnWriteEvent(AsyncSocket* /*socket*/) {
  // Sends the rest of an earlier packet first. Ready-to-send is raised only once the buffer has
  // fully drained.
  if (!IsOutBufferEmpty()) {
    FlushOutBuffer();
  }
  if (IsOutBufferEmpty()) {
    SignalReadyToSend(this);
  }
}

void AsyncTCPSocketBase::OnCloseEvent(AsyncSocket* /*socket*/, int error) {
  SignalClose(this, error);
}

// AsyncTCPSocket ------------------------------------------------------------

AsyncTCPSocket* AsyncTCPSocket::Create(AsyncSocket* socket, const SocketAddress& bind_address,
                                       const SocketAddress& remote_address) {
  AsyncSocket* connecting = ConnectSocket(socket, bind_address, remote_address);
  if (connecting == nullptr) {
    return nullptr;
  }
  return new AsyncTCPSocket(connecting, /*listen=*/false);
}

AsyncTCPSocket::AsyncTCPSocket(AsyncSocket* socket, bool listen)
    : AsyncTCPSocketBase(socket, listen, kMaxPacketSize) {}

AsyncTCPSocket::~AsyncTCPSocket() = default;

int AsyncTCPSocket::Send(const void* data, size_t size, const PacketOptions& options) {
  // The length must fit the 2-byte prefix, so the payload can be at most 65535 bytes.
  if (size > kMaxPacketPayload) {
    SetError(EMSGSIZE);
    return -1;
  }
  // An earlier packet is still being written. Dropping this one while
  // reporting it sent would lose it silently; the caller waits for
  // SignalReadyToSend instead.
  if (!IsOutBufferEmpty()) {
    SetError(EWOULDBLOCK);
    return -1;
  }

  // Example: a 300-byte packet gets the prefix 0x01 0x2C.
  const uint8_t header[kFrameHeaderSize] = {static_cast<uint8_t>(size >> 8),
                                            static_cast<uint8_t>(size & 0xFF)};
  AppendToOutBuffer(header, sizeof(header));
  AppendToOutBuffer(data, size);

  const int result = FlushOutBuffer();
  // The buffer was empty before this packet, so clearing it removes only this frame.
  if (result <= 0) {
    // Nothing of it went out: drop the packet rather than leave half a
    // decision in the buffer.
    ClearOutBuffer();
    return result;
  }

  // The packet counts as sent once the socket has taken at least part of its frame.
  SentPacket sent_packet(options.packet_id, MonotonicMillis(), options.info_signaled_after_sent);
  CopySocketInformationToPacketInfo(size, *this, &sent_packet.info);
  SignalSentPacket(this, sent_packet);
  // The rest of a partly written frame follows when the socket is writable.
  return static_cast<int>(size);
}

void AsyncTCPSocket::ProcessInput(char* data, size_t* size) {
  // The peer's address is asked for only once, the first time input is processed.
  if (remote_address_.IsNil()) remote_address_ = GetRemoteAddress();
  const SocketAddress& remote_address = remote_address_;
  size_t consumed = 0;
  // Walks frames by offset; each pass needs a whole prefix and then the whole payload it
  // announces. Example: 00 02 'a' 'b' 00 05 'x' 'y' 'z' gives the packet "ab", then stops with 5
  // bytes left, because the second frame needs 7.
  while (*size - consumed >= kFrameHeaderSize) {
    const size_t payload_size = ReadBigEndian16(data + consumed);
    if (*size - consumed < kFrameHeaderSize + payload_size) {
      break;
    }
    SignalReadPacket(this, data + consumed + kFrameHeaderSize, payload_size, remote_address,
                     MonotonicMicros());
    consumed += kFrameHeaderSize + payload_size;
  }
  KeepUnconsumedInput(data, consumed, size);
}

void AsyncTCPSocket::HandleIncomingConnection(AsyncSocket* socket) {
  // The accepted connection is wrapped as a new non-listening socket and handed to the listeners
  // of SignalNewConnection.
  SignalNewConnection(this, new AsyncTCPSocket(socket, /*listen=*/false));
}

}  // namespace rtc
