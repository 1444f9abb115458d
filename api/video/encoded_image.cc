/*
 * Implements the heap block behind shared encoded-frame data and the EncodedImage methods that
 * switch between its two data modes. EncodedImageBuffer owns a malloc block that its destructor
 * frees, and it is built only through Create, wrapped in a reference-counted object. An image
 * reads from a caller's plain pointer when one is set and from its shared buffer otherwise.
 * set_buffer and set_size fill the first mode, and Retain copies it into the second.
 */
#include "api/video/encoded_image.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

namespace {

// malloc(0) may give null; a one-byte block keeps data() non-null for empty
// buffers, so callers can pass it on without a special case.
uint8_t* AllocateBytes(size_t size) {
  uint8_t* block = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
  // The check is fatal, so callers never receive a null block.
  RTC_CHECK(block) << "out of memory for " << static_cast<unsigned long>(size) << " bytes";
  return block;
}

}  // namespace

EncodedImageBuffer::EncodedImageBuffer(size_t size) : size_(size), buffer_(AllocateBytes(size)) {}

EncodedImageBuffer::EncodedImageBuffer(const uint8_t* data, size_t size)
    : EncodedImageBuffer(size) {
  // The copy is skipped for zero size, so data may be null then.
  if (size > 0) memcpy(buffer_, data, size);
}

EncodedImageBuffer::~EncodedImageBuffer() { free(buffer_); }

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(size_t size) {
  return rtc::scoped_refptr<EncodedImageBuffer>(new rtc::RefCountedObject<EncodedImageBuffer>(size));
}

rtc::scoped_refptr<EncodedImageBuffer> EncodedImageBuffer::Create(const uint8_t* data,
                                                                  size_t size) {
  return rtc::scoped_refptr<EncodedImageBuffer>(
      new rtc::RefCountedObject<EncodedImageBuffer>(data, size));
}

void EncodedImageBuffer::Realloc(size_t new_size) {
  // Asks for at least one byte, as AllocateBytes does, while size_ below still records zero.
  uint8_t* block = static_cast<uint8_t*>(realloc(buffer_, new_size > 0 ? new_size : 1));
  RTC_CHECK(block) << "out of memory for " << static_cast<unsigned long>(new_size) << " bytes";
  buffer_ = block;
  size_ = new_size;
}

EncodedImage::EncodedImage() = default;
EncodedImage::EncodedImage(const EncodedImage&) = default;
EncodedImage::EncodedImage(EncodedImage&&) = default;
EncodedImage& EncodedImage::operator=(const EncodedImage&) = default;
EncodedImage& EncodedImage::operator=(EncodedImage&&) = default;
EncodedImage::~EncodedImage() = default;

absl::optional<size_t> EncodedImage::SpatialLayerFrameSize(int spatial_index) const {
  auto it = spatial_layer_frame_size_bytes_.find(spatial_index);
  if (it == spatial_layer_frame_size_bytes_.end()) return absl::nullopt;
  return it->second;
}

void EncodedImage::SetSpatialLayerFrameSize(int spatial_index, size_t size_bytes) {
  spatial_layer_frame_size_bytes_[spatial_index] = size_bytes;
}

void EncodedImage::SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data) {
  encoded_data_ = std::move(encoded_data);
  // The image size follows the new buffer, and a null buffer gives size 0.
  size_ = encoded_data_ ? encoded_data_->size() : 0;
  buffer_ = nullptr;
  capacity_ = 0;
}

// Leaves size_ unchanged; callers set it with set_size.
void EncodedImage::set_buffer(uint8_t* buffer, size_t capacity) {
  buffer_ = buffer;
  capacity_ = capacity;
}

const uint8_t* EncodedImage::data() const {
  if (buffer_) return buffer_;
  return encoded_data_ ? encoded_data_->data() : nullptr;
}

uint8_t* EncodedImage::data() {
  if (buffer_) return buffer_;
  return encoded_data_ ? encoded_data_->data() : nullptr;
}

void EncodedImage::Retain() {
  if (!buffer_) return;
  // Copies size_ bytes, not the capacity: with capacity 5 and size 4 the new buffer holds 4 bytes.
  encoded_data_ = EncodedImageBuffer::Create(buffer_, size_);
  buffer_ = nullptr;
  capacity_ = 0;
}

}  // namespace vrtc
