/*
 * Implements the byte writer and reader. The writer appends raw bytes to an owned Buffer. It
 * converts integers to big-endian first when the order is ORDER_NETWORK and writes them in host
 * order otherwise. The reader walks a borrowed byte range by advancing start_ and converts values
 * back the same way. Each read checks the request against Length() and leaves the position
 * unchanged on failure.
 */
#include "rtc_base/byte_buffer.h"

#include <endian.h>
#include <string.h>

namespace rtc {
namespace {

// Bytes reserved by writers that are constructed without initial data.
constexpr size_t kDefaultCapacity = 4096;

}  // namespace

ByteBufferWriter::ByteBufferWriter() : ByteBufferWriter(ORDER_NETWORK) {}

ByteBufferWriter::ByteBufferWriter(ByteOrder byte_order) : ByteBuffer(byte_order) {
  // Reserves kDefaultCapacity bytes without writing any, because bytes is null.
  Construct(nullptr, kDefaultCapacity);
}

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t length)
    : ByteBufferWriter(bytes, length, ORDER_NETWORK) {}

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t length, ByteOrder byte_order)
    : ByteBuffer(byte_order) {
  Construct(bytes, length);
}

void ByteBufferWriter::Construct(const char* bytes, size_t length) {
  // Reserves exactly length bytes. With null bytes nothing is appended, so length only sets the
  // capacity.
  buffer_.EnsureCapacity(length);
  if (bytes) buffer_.AppendData(bytes, length);
}

void ByteBufferWriter::WriteUInt8(uint8_t val) { WriteBytes(reinterpret_cast<const char*>(&val), 1); }

void ByteBufferWriter::WriteUInt16(uint16_t val) {
  const uint16_t v = (Order() == ORDER_NETWORK) ? htobe16(val) : val;
  WriteBytes(reinterpret_cast<const char*>(&v), 2);
}

void ByteBufferWriter::WriteUInt32(uint32_t val) {
  const uint32_t v = (Order() == ORDER_NETWORK) ? htobe32(val) : val;
  WriteBytes(reinterpret_cast<const char*>(&v), 4);
}

void ByteBufferWriter::WriteUInt64(uint64_t val) {
  const uint64_t v = (Order() == ORDER_NETWORK) ? htobe64(val) : val;
  WriteBytes(reinterpret_cast<const char*>(&v), 8);
}

void ByteBufferWriter::WriteString(const std::string& val) {
  WriteBytes(val.data(), val.size());
}

void ByteBufferWriter::WriteBytes(const char* val, size_t len) {
  // AppendData grows with headroom, so a long run of small writes reallocates only now and then.
  buffer_.AppendData(val, len);
}

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len)
    : ByteBufferReader(bytes, len, ORDER_NETWORK) {}

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len, ByteOrder byte_order)
    : ByteBuffer(byte_order), bytes_(bytes), start_(0), end_(len) {}

// Stores the pointer writer.Data() returns without copying the bytes, so those bytes must outlive
// this reader.
ByteBufferReader::ByteBufferReader(const ByteBufferWriter& writer)
    : ByteBufferReader(writer.Data(), writer.Length(), writer.Order()) {}

bool ByteBufferReader::ReadUInt8(uint8_t* val) {
  return val && ReadBytes(reinterpret_cast<char*>(val), 1);
}

bool ByteBufferReader::ReadUInt16(uint16_t* val) {
  uint16_t v;
  // A null output or too little input fails before any conversion, and start_ has not moved.
  if (!val || !ReadBytes(reinterpret_cast<char*>(&v), 2)) return false;
  *val = (Order() == ORDER_NETWORK) ? be16toh(v) : v;
  return true;
}

bool ByteBufferReader::ReadUInt32(uint32_t* val) {
  uint32_t v;
  if (!val || !ReadBytes(reinterpret_cast<char*>(&v), 4)) return false;
  *val = (Order() == ORDER_NETWORK) ? be32toh(v) : v;
  return true;
}

bool ByteBufferReader::ReadUInt64(uint64_t* val) {
  uint64_t v;
  if (!val || !ReadBytes(reinterpret_cast<char*>(&v), 8)) return false;
  *val = (Order() == ORDER_NETWORK) ? be64toh(v) : v;
  return true;
}

bool ByteBufferReader::ReadBytes(char* val, size_t len) {
  if (!val || len > Length()) return false;
  // The len > 0 guard keeps memcpy from being called at all when nothing is read.
  if (len > 0) memcpy(val, bytes_ + start_, len);
  start_ += len;
  return true;
}

bool ByteBufferReader::ReadString(std::string* val, size_t len) {
  if (!val || len > Length()) return false;
  val->assign(bytes_ + start_, len);
  start_ += len;
  return true;
}

// Skips size bytes; unlike the reads it needs no output pointer.
bool ByteBufferReader::Consume(size_t size) {
  if (size > Length()) return false;
  start_ += size;
  return true;
}

}  // namespace rtc
