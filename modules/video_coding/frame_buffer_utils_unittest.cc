/*
 * Tests a buffer pool and two frame helpers. The I420 buffer pool is checked for reuse, its limit
 * and its size rules. The wrapper that presents caller-owned planes as an I420 buffer must report
 * them unchanged and call its release callback once. The NV12-to-I420 scaler's output must match
 * libyuv called directly, byte for byte.
 */
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "modules/video_coding/i420_buffer_pool.h"
#include "modules/video_coding/nv12_to_i420_scaling.h"

namespace vrtc {
namespace {

TEST(I420BufferPoolTest, ReusesFreeBuffersAndDropsOtherSizes) {
  // The pool holds at most two buffers and zero-fills the ones it creates.
  I420BufferPool pool(/*zero_initialize=*/true, /*max_number_of_buffers=*/2);
  rtc::scoped_refptr<I420Buffer> a = pool.CreateBuffer(320, 240);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->StrideU(), 160);
  EXPECT_EQ(a->DataY()[0], 0);  // zero-filled
  const I420Buffer* first = a.get();
  // Dropping the only reference frees the buffer in the pool, so the next request of the same size
  // gets the same object.
  a = nullptr;
  EXPECT_EQ(pool.CreateBuffer(320, 240).get(), first);  // free again: reused

  rtc::scoped_refptr<I420Buffer> b = pool.CreateBuffer(320, 240);
  rtc::scoped_refptr<I420Buffer> c = pool.CreateBuffer(320, 240);
  ASSERT_TRUE(b && c);
  EXPECT_NE(b.get(), c.get());
  // A third request fails while both pooled buffers are still referenced.
  EXPECT_FALSE(pool.CreateBuffer(320, 240));  // limit 2, both handed out

  // A new size drops the pooled buffers; handed-out ones stay valid.
  rtc::scoped_refptr<I420Buffer> d = pool.CreateBuffer(640, 480);
  ASSERT_TRUE(d);
  // Only the new 640x480 buffer is pooled, while b and c keep the old buffers alive.
  EXPECT_EQ(pool.pooled_buffers(), 1u);
  EXPECT_EQ(b->width(), 320);
  // Odd widths round the chroma stride up; other strides are another size.
  EXPECT_EQ(pool.CreateBuffer(641, 3)->StrideU(), 321);
  // Explicit strides of 704, 352 and 352 differ from the defaults, so this counts as another size
  // and again leaves one pooled buffer.
  EXPECT_EQ(pool.CreateBuffer(641, 3, 704, 352, 352)->StrideY(), 704);
  EXPECT_EQ(pool.pooled_buffers(), 1u);
}

TEST(WrapI420PlanesTest, ReportsPlanesAndSignalsRelease) {
  std::vector<uint8_t> y(64), u(16), v(16);
  int released = 0;
  {
    // 7x5 planes with strides 8, 4 and 4; the release callback must run only when the last
    // reference, here including the copy, goes away.
    rtc::scoped_refptr<I420BufferInterface> wrapped = WrapI420Planes(
        7, 5, y.data(), 8, u.data(), 4, v.data(), 4, [&released] { ++released; });
    rtc::scoped_refptr<I420BufferInterface> copy = wrapped;
    EXPECT_EQ(wrapped->width(), 7);
    EXPECT_EQ(wrapped->height(), 5);
    EXPECT_EQ(wrapped->DataY(), y.data());
    EXPECT_EQ(wrapped->DataV(), v.data());
    EXPECT_EQ(wrapped->StrideU(), 4);
    // (7 + 1) / 2 = 4.
    EXPECT_EQ(wrapped->ChromaWidth(), 4);
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
}

// Random NV12 of the given size, converted both through the scaler and by
// calling libyuv directly.
void CheckBitExact(int src_w, int src_h, int dst_w, int dst_h) {
  // Seeded from the sizes, so each case gets fixed, repeatable input.
  std::mt19937 rng(src_w * 7919 + dst_w);
  // Chroma planes are half size rounded up. NV12 interleaves U and V, so a UV row is 2 * src_cw
  // bytes.
  const int src_cw = (src_w + 1) / 2, src_ch = (src_h + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(src_w) * src_h), uv(static_cast<size_t>(src_cw) * 2 * src_ch);
  for (auto& b : y) b = static_cast<uint8_t>(rng());
  for (auto& b : uv) b = static_cast<uint8_t>(rng());
  const int dst_cw = (dst_w + 1) / 2, dst_ch = (dst_h + 1) / 2;
  auto planes = [&] {
    return std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(dst_w * dst_h),
                                             std::vector<uint8_t>(dst_cw * dst_ch),
                                             std::vector<uint8_t>(dst_cw * dst_ch)};
  };
  auto ours = planes();
  auto direct = planes();
  Nv12ToI420Scaling scaler;
  scaler.ScaleNv12ToI420(y.data(), src_w, uv.data(), src_cw * 2, src_w, src_h, ours[0].data(),
                         dst_w, ours[1].data(), dst_cw, ours[2].data(), dst_cw, dst_w, dst_h);
  // At equal sizes the scaler only converts and needs no scratch, and its output is compared with
  // libyuv's NV12ToI420.
  if (src_w == dst_w && src_h == dst_h) {
    EXPECT_EQ(scaler.scratch_capacity(), 0u);
    libyuv::NV12ToI420(y.data(), src_w, uv.data(), src_cw * 2, direct[0].data(), dst_w,
                       direct[1].data(), dst_cw, direct[2].data(), dst_cw, src_w, src_h);
  } else {
    // When scaling, the scaler needs scratch for the split U and V source planes, 2 * src_cw *
    // src_ch bytes. Its result must equal splitting UV and running I420Scale with box filtering.
    EXPECT_EQ(scaler.scratch_capacity(), static_cast<size_t>(2 * src_cw * src_ch));
    std::vector<uint8_t> u(src_cw * src_ch), v(src_cw * src_ch);
    libyuv::SplitUVPlane(uv.data(), src_cw * 2, u.data(), src_cw, v.data(), src_cw, src_cw, src_ch);
    libyuv::I420Scale(y.data(), src_w, u.data(), src_cw, v.data(), src_cw, src_w, src_h,
                      direct[0].data(), dst_w, direct[1].data(), dst_cw, direct[2].data(), dst_cw,
                      dst_w, dst_h, libyuv::kFilterBox);
  }
  EXPECT_EQ(ours, direct) << src_w << "x" << src_h << " -> " << dst_w << "x" << dst_h;
}

TEST(Nv12ToI420ScalingTest, BitExactWithDirectLibyuvCalls) {
  const struct {
    int src_w, src_h, dst_w, dst_h;
  } kCases[] = {{64, 48, 64, 48}, {63, 47, 63, 47}, {1280, 720, 640, 360},
                {321, 241, 160, 120}, {160, 90, 321, 181}};
  for (const auto& c : kCases) CheckBitExact(c.src_w, c.src_h, c.dst_w, c.dst_h);
}

}  // namespace
}  // namespace vrtc
