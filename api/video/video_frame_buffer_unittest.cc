// The buffer interfaces as the platform bridge and the video streams
// implement them: a native buffer that converts its own NV12 planes on
// request, and an encoded-data buffer over storage someone else owns.
#include "api/video/video_frame_buffer.h"

#include <string.h>

#include <vector>

#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "gtest/gtest.h"
#include "libyuv/convert.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Like a platform camera buffer: no planes of its own to hand out, NV12
// inside, I420 only through conversion.
class Nv12NativeBuffer : public VideoFrameBuffer {
 public:
  Nv12NativeBuffer(int width, int height, uint8_t luma, uint8_t u, uint8_t v)
      : width_(width), height_(height), y_(width * height, luma),
        uv_(2 * ((width + 1) / 2) * ((height + 1) / 2)) {
    for (size_t i = 0; i < uv_.size(); i += 2) {
      uv_[i] = u;
      uv_[i + 1] = v;
    }
  }
  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override {
    ++conversions;
    rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(width_, height_);
    libyuv::NV12ToI420(y_.data(), width_, uv_.data(), 2 * ((width_ + 1) / 2),
                       i420->MutableDataY(), i420->StrideY(), i420->MutableDataU(),
                       i420->StrideU(), i420->MutableDataV(), i420->StrideV(), width_, height_);
    return i420;
  }
  int conversions = 0;

 private:
  const int width_;
  const int height_;
  std::vector<uint8_t> y_;
  std::vector<uint8_t> uv_;
};

TEST(VideoFrameBufferTest, NativeBufferHasNoI420ViewAndConvertsOnRequest) {
  rtc::scoped_refptr<Nv12NativeBuffer> native(
      new rtc::RefCountedObject<Nv12NativeBuffer>(6, 4, 90, 100, 200));
  EXPECT_EQ(native->GetI420(), nullptr);

  VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(native).Build();
  EXPECT_EQ(frame.width(), 6);
  EXPECT_EQ(frame.update_rect(), (VideoFrame::UpdateRect{0, 0, 6, 4}));
  EXPECT_EQ(native->conversions, 0);  // building and copying frames never converts

  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  EXPECT_EQ(native->conversions, 1);
  EXPECT_EQ(i420->DataY()[23], 90);
  EXPECT_EQ(i420->DataU()[5], 100);
  EXPECT_EQ(i420->DataV()[0], 200);
}

// Encoded bytes that stay owned by another object (e.g. an encoder's output
// buffer) and are only viewed through the interface.
class StorageView : public EncodedImageBufferInterface {
 public:
  explicit StorageView(std::vector<uint8_t>* storage) : storage_(storage) {}
  const uint8_t* data() const override { return storage_->data(); }
  uint8_t* data() override { return storage_->data(); }
  size_t size() const override { return storage_->size(); }
  void Realloc(size_t new_size) override { storage_->resize(new_size); }

 private:
  std::vector<uint8_t>* const storage_;
};

TEST(VideoFrameBufferTest, EncodedImageOverForeignStorage) {
  std::vector<uint8_t> storage = {0, 0, 1, 0x65, 0x88};
  EncodedImage image;
  image.SetEncodedData(new rtc::RefCountedObject<StorageView>(&storage));
  EXPECT_EQ(image.size(), 5u);
  EXPECT_EQ(image.data(), storage.data());

  const EncodedImage copy = image;
  EXPECT_EQ(copy.data(), storage.data());  // shared, not copied
  image.GetEncodedData()->Realloc(3);
  EXPECT_EQ(storage.size(), 3u);
  EXPECT_EQ(copy.GetEncodedData()->size(), 3u);
}

}  // namespace
}  // namespace vrtc
