/*
 * Frames STUN and TURN channel-data messages on a TCP stream by their own length fields.
 * GetExpectedLength reads the 16-bit big-endian length at offset 2 and adds either the 20-byte
 * STUN header or the 4-byte channel-data header, plus padding up to a 4-byte boundary for channel
 * data. Send accepts only a buffer exactly one message long and appends the padding. ProcessInput
 * signals each complete message without its padding and moves a partial tail to the start of the
 * buffer for the next read.
 */
#include "p2p/base/async_stun_tcp_socket.h"

#include <errno.h>
#include <string.h>

#include "rtc_base/time_utils.h"

namespace rtcmedia {

namespace {

constexpr size_t kStunHeaderSize = 20;
constexpr size_t kChannelDataHeaderSize = 4;
constexpr size_t kPacketLenOffset = 2;
constexpr size_t kTurnChannelDataAlignment = 4;

// Channel-data messages start with a channel number whose top two bits are not both zero, so this
// bit test alone picks the header size.
bool IsStunMessage(uint8_t first_byte) { return (first_byte & 0xC0) == 0; }

}  // namespace

size_t AsyncStunTCPSocket::GetExpectedLength(const void* data, size_t len, int* pad_bytes) {
  *pad_bytes = 0;
  if (len < kChannelDataHeaderSize) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Example: a channel-data message with bytes 2..3 of 0x00 0x05 gives expected 9; 9 % 4 is 1, so
  // pad_bytes is 3 and the message takes 12 bytes on the stream.
  const size_t body = (static_cast<size_t>(bytes[kPacketLenOffset]) << 8) |
                      bytes[kPacketLenOffset + 1];
  if (IsStunMessage(bytes[0])) return body + kStunHeaderSize;
  const size_t expected = body + kChannelDataHeaderSize;
  if (expected % kTurnChannelDataAlignment != 0) {
    *pad_bytes = static_cast<int>(kTurnChannelDataAlignment - expected % kTurnChannelDataAlignment);
  }
  return expected;
}

AsyncStunTCPSocket* AsyncStunTCPSocket::Create(rtc::AsyncSocket* socket,
                                               const rtc::SocketAddress& bind_address,
                                               const rtc::SocketAddress& remote_address) {
  rtc::AsyncSocket* connected = ConnectSocket(socket, bind_address, remote_address);
  return connected != nullptr ? new AsyncStunTCPSocket(connected, false) : nullptr;
}

AsyncStunTCPSocket::AsyncStunTCPSocket(rtc::AsyncSocket* socket, bool listen)
    : rtc::AsyncTCPSocketBase(socket, listen, kMaxPacketSize) {}

AsyncStunTCPSocket::~AsyncStunTCPSocket() = default;

int AsyncStunTCPSocket::Send(const void* data, size_t size, const rtc::PacketOptions& options) {
  if (size < kChannelDataHeaderSize || size > kMaxPacketSize) {
    SetError(EMSGSIZE);
    return -1;
  }
  // Earlier output still pending: this message is dropped.
  if (!IsOutBufferEmpty()) return static_cast<int>(size);

  int pad_bytes = 0;
  const size_t expected = GetExpectedLength(data, size, &pad_bytes);
  // A buffer holding less or more than one framed message is refused, so the stream never carries
  // a partial message or two messages under one length.
  if (expected != size) return -1;

  AppendToOutBuffer(data, size);
  if (pad_bytes > 0) {
    static const char kPadding[kTurnChannelDataAlignment] = {0, 0, 0, 0};
    AppendToOutBuffer(kPadding, static_cast<size_t>(pad_bytes));
  }
  const int res = FlushOutBuffer();
  // On a failed flush the message and its padding are discarded so they cannot go out ahead of a
  // later message.
  if (res <= 0) {
    ClearOutBuffer();
    return res;
  }
  SignalSentPacket(this, rtc::SentPacket(options.packet_id, rtc::MonotonicMillis()));
  // Whatever was not written yet goes out when the socket can write.
  return static_cast<int>(size);
}

void AsyncStunTCPSocket::ProcessInput(char* data, size_t* size) {
  const rtc::SocketAddress remote_address = GetRemoteAddress();
  // Walks the messages by offset and moves what is left over once.
  size_t consumed = 0;
  while (*size - consumed >= kChannelDataHeaderSize) {
    int pad_bytes = 0;
    const size_t expected = GetExpectedLength(data + consumed, *size - consumed, &pad_bytes);
    const size_t framed = expected + static_cast<size_t>(pad_bytes);
    // Waits for the padding as well, so `consumed` always lands on the start of the next message.
    if (*size - consumed < framed) break;
    SignalReadPacket(this, data + consumed, expected, remote_address, rtc::MonotonicMicros());
    consumed += framed;
  }
  *size -= consumed;
  // memmove because the kept tail and the buffer start may overlap.
  if (consumed > 0 && *size > 0) memmove(data, data + consumed, *size);
}

void AsyncStunTCPSocket::HandleIncomingConnection(rtc::AsyncSocket* socket) {
  // Each accepted connection gets its own STUN-framed socket in non-listening mode.
  SignalNewConnection(this, new AsyncStunTCPSocket(socket, false));
}

}  // namespace rtcmedia
