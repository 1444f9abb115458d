// Byte-order-aware reader and writer of integers and raw strings, for the
// binary formats of the network stack (STUN and TURN messages, the SOCKS5
// greeting, data-channel control messages).
//
// Network order is big-endian; host order takes values as the machine stores
// them.
//
//   rtc::ByteBufferWriter writer;              // network order
//   writer.WriteUInt16(kBindingRequest);
//   writer.WriteUInt16(length);
//   writer.WriteString(transaction_id);
//   socket->Send(writer.Data(), writer.Length());
//
//   rtc::ByteBufferReader reader(packet, packet_size);
//   uint16_t type;
//   if (!reader.ReadUInt16(&type)) return false;
//
// A reader never copies the bytes it reads from; the caller keeps them alive.
// Neither class is locked.
#ifndef RTC_BASE_BYTE_BUFFER_H_
#define RTC_BASE_BYTE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "rtc_base/buffer.h"

namespace rtc {

class ByteBuffer {
 public:
  enum ByteOrder : int32_t {
    ORDER_NETWORK = 0,  // big-endian
    ORDER_HOST = 1,     // the machine's own order
  };

  explicit ByteBuffer(ByteOrder byte_order) : byte_order_(byte_order) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  ByteOrder Order() const { return byte_order_; }

 private:
  ByteOrder byte_order_;
};

class ByteBufferWriter : public ByteBuffer {
 public:
  // Network order with room for 4096 bytes.
  ByteBufferWriter();
  explicit ByteBufferWriter(ByteOrder byte_order);
  // `length` bytes at `bytes` become the initial content; with null `bytes`
  // only `length` bytes of capacity are reserved.
  ByteBufferWriter(const char* bytes, size_t length);
  ByteBufferWriter(const char* bytes, size_t length, ByteOrder byte_order);

  const char* Data() const { return buffer_.data<char>(); }
  size_t Length() const { return buffer_.size(); }
  size_t Capacity() const { return buffer_.capacity(); }
  const Buffer& buffer() const { return buffer_; }

  // Appends in the writer's byte order.
  void WriteUInt8(uint8_t val);
  void WriteUInt16(uint16_t val);
  void WriteUInt32(uint32_t val);
  void WriteUInt64(uint64_t val);

  // Appends raw bytes.
  void WriteString(const std::string& val);
  void WriteBytes(const char* val, size_t len);

  // Empties the content; the storage stays.
  void Clear() { buffer_.Clear(); }

 private:
  void Construct(const char* bytes, size_t length);

  Buffer buffer_;
};

class ByteBufferReader : public ByteBuffer {
 public:
  // Reads `len` bytes at `bytes` in network order.
  ByteBufferReader(const char* bytes, size_t len);
  ByteBufferReader(const char* bytes, size_t len, ByteOrder byte_order);
  // Reads what `writer` has written so far, in its byte order.
  explicit ByteBufferReader(const ByteBufferWriter& writer);

  // The unread bytes.
  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }

  // Each read returns false, without moving, when `val` is null or fewer
  // bytes remain than it needs.
  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);
  bool ReadUInt64(uint64_t* val);
  bool ReadBytes(char* val, size_t len);
  bool ReadString(std::string* val, size_t len);

  // Skips `size` bytes; false, without moving, when fewer remain.
  bool Consume(size_t size);

 private:
  const char* bytes_;
  size_t start_;
  size_t end_;
};

}  // namespace rtc

#endif  // RTC_BASE_BYTE_BUFFER_H_
