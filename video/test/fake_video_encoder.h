// A scripted vrtc::VideoEncoder and the factory that makes it, for tests of
// the video stream encoder. The fake records every call, answers Encode with
// scripted results and produces an encoded image per frame, either inline
// (on the caller's queue) or from its own output thread.
//
//   test::FakeVideoEncoderFactory factory;
//   factory.encoder_info.implementation_name = "fake";
//   settings.encoder_factory = &factory;
//   ... configure and feed the video stream encoder ...
//   EXPECT_EQ(factory.last()->init_count(), 1);
//   EXPECT_EQ(factory.last()->encoded_frame_types()[0], vrtc::VideoFrameType::kVideoFrameKey);
#ifndef VIDEO_TEST_FAKE_VIDEO_ENCODER_H_
#define VIDEO_TEST_FAKE_VIDEO_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/video/encoded_image.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"

namespace test {

// Every member is guarded by mutex_, so the test thread can script and inspect while the stream
// encoder calls in from its queue. With inline output, Encode hands the image to the callback
// before returning. With its own thread, Encode queues the image in pending_ and OutputLoop
// delivers it later, so tests wait with WaitForOutputs.
class FakeVideoEncoder : public vrtc::VideoEncoder {
 public:
  // One record per Encode call; frame_types stays empty when Encode is given a null list.
  struct EncodeCall {
    int width = 0;
    int height = 0;
    uint32_t rtp_timestamp = 0;
    std::vector<vrtc::VideoFrameType> frame_types;
    vrtc::VideoFrame::UpdateRect update_rect;
  };

  // The output thread starts in the body, after every member it reads has been initialized.
  FakeVideoEncoder(const vrtc::VideoEncoder::EncoderInfo& info, bool output_on_own_thread)
      : info_(info), own_thread_(output_on_own_thread) {
    if (own_thread_) output_thread_ = std::thread([this] { OutputLoop(); });
  }
  // stopping_ is set under the lock so OutputLoop cannot miss it between its check and its wait.
  // The loop empties pending_ before it returns, so the registered callback must still be alive
  // while this runs.
  ~FakeVideoEncoder() override {
    if (own_thread_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      cv_.notify_all();
      output_thread_.join();
    }
  }

  // Scripting, before or between calls.
  void set_init_result(int result) { std::lock_guard<std::mutex> l(mutex_); init_result_ = result; }
  // Results of the next Encode calls, oldest first; 0 once used up.
  void push_encode_result(int result) {
    std::lock_guard<std::mutex> l(mutex_);
    encode_results_.push_back(result);
  }
  void set_encoded_size(size_t bytes) { std::lock_guard<std::mutex> l(mutex_); encoded_size_ = bytes; }
  // Whether Encode produces an image (an encoder that drops silently does not).
  void set_produce_output(bool produce) { std::lock_guard<std::mutex> l(mutex_); produce_ = produce; }

  // Inspection.
  int init_count() const { std::lock_guard<std::mutex> l(mutex_); return init_count_; }
  int release_count() const { std::lock_guard<std::mutex> l(mutex_); return release_count_; }
  vrtc::VideoCodec last_codec() const { std::lock_guard<std::mutex> l(mutex_); return codec_; }
  std::vector<EncodeCall> encode_calls() const { std::lock_guard<std::mutex> l(mutex_); return encode_calls_; }
  std::vector<RateControlParameters> rates() const { std::lock_guard<std::mutex> l(mutex_); return rates_; }
  std::vector<std::vector<bool>> active_updates() const {
    std::lock_guard<std::mutex> l(mutex_);
    return active_updates_;
  }
  vrtc::EncodedImageCallback* callback() const { std::lock_guard<std::mutex> l(mutex_); return callback_; }
  // Images handed to the callback and the results it returned.
  std::vector<vrtc::EncodedImageCallback::Result> results() const {
    std::lock_guard<std::mutex> l(mutex_);
    return results_;
  }
  // Waits (real time, bounded) until `count` images were delivered.
  bool WaitForOutputs(size_t count, int timeout_ms) {
    // results_ grows once per delivery on either path, so this also works for inline output; it
    // returns false when the timeout passes first.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return results_.size() >= count; });
  }

  // vrtc::VideoEncoder.
  int InitEncode(const vrtc::VideoCodec* codec_settings, const Settings& /*settings*/) override {
    std::lock_guard<std::mutex> l(mutex_);
    ++init_count_;
    // Copies through the pointer unchecked, so the codec must be non-null; the count and the codec
    // are recorded even when the scripted result is a failure.
    codec_ = *codec_settings;
    return init_result_;
  }
  int32_t RegisterEncodeCompleteCallback(vrtc::EncodedImageCallback* callback) override {
    std::lock_guard<std::mutex> l(mutex_);
    callback_ = callback;
    return 0;
  }
  int32_t Release() override {
    std::lock_guard<std::mutex> l(mutex_);
    ++release_count_;
    return 0;
  }
  int32_t Encode(const vrtc::VideoFrame& frame,
                 const std::vector<vrtc::VideoFrameType>* frame_types) override {
    vrtc::EncodedImage image;
    vrtc::EncodedImageCallback* callback = nullptr;
    int result = 0;
    {
      std::lock_guard<std::mutex> l(mutex_);
      EncodeCall call;
      call.width = frame.width();
      call.height = frame.height();
      call.rtp_timestamp = frame.timestamp();
      if (frame_types != nullptr) call.frame_types = *frame_types;
      call.update_rect = frame.update_rect();
      encode_calls_.push_back(call);
      // Each call consumes one scripted result, even a call that then yields no image. Pushing 5
      // then 0 makes the first Encode return 5 with no image and the second deliver one.
      if (!encode_results_.empty()) {
        result = encode_results_.front();
        encode_results_.pop_front();
      }
      // The call is already recorded, so inspection sees it even when a nonzero result, disabled
      // output or a missing callback stops here.
      if (result != 0 || !produce_ || callback_ == nullptr) return result;
      image = MakeImage(frame, call.frame_types);
      callback = callback_;
      // Encode returns 0 before delivery, so the image reaches the callback only later, on the
      // output thread.
      if (own_thread_) {
        pending_.push_back(image);
        cv_.notify_all();
        return 0;
      }
    }
    // Deliver locks mutex_ itself, so it runs only after the scope's lock is released, because
    // holding the std::mutex here would deadlock; this also lets the callback call the encoder's
    // locked methods.
    Deliver(callback, image);
    return result;
  }
  void SetRates(const RateControlParameters& parameters) override {
    std::lock_guard<std::mutex> l(mutex_);
    rates_.push_back(parameters);
  }
  void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) override {
    std::lock_guard<std::mutex> l(mutex_);
    active_updates_.push_back(active_streams);
  }
  EncoderInfo GetEncoderInfo() const override { return info_; }

 private:
  vrtc::EncodedImage MakeImage(const vrtc::VideoFrame& frame,
                               const std::vector<vrtc::VideoFrameType>& types) {
    vrtc::EncodedImage image;
    image.SetEncodedData(vrtc::EncodedImageBuffer::Create(encoded_size_));
    image.SetTimestamp(frame.timestamp());
    image._encodedWidth = static_cast<uint32_t>(frame.width());
    image._encodedHeight = static_cast<uint32_t>(frame.height());
    // The image is a key frame only when the first requested type is key: types {delta, key} give
    // a delta image, and an empty list gives delta.
    image._frameType = !types.empty() && types[0] == vrtc::VideoFrameType::kVideoFrameKey
                           ? vrtc::VideoFrameType::kVideoFrameKey
                           : vrtc::VideoFrameType::kVideoFrameDelta;
    return image;
  }
  // The callback runs unlocked; its Result is then recorded and cv_ wakes WaitForOutputs.
  void Deliver(vrtc::EncodedImageCallback* callback, const vrtc::EncodedImage& image) {
    vrtc::CodecSpecificInfo info;
    info.codecType = vrtc::kVideoCodecGeneric;
    vrtc::EncodedImageCallback::Result result = callback->OnEncodedImage(image, &info, nullptr);
    std::lock_guard<std::mutex> l(mutex_);
    results_.push_back(result);
    cv_.notify_all();
  }
  void OutputLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (pending_.empty() && stopping_) return;
      vrtc::EncodedImage image = pending_.front();
      pending_.pop_front();
      // callback_ is read for each image at delivery time, so a callback registered after Encode
      // queued the image still receives it.
      vrtc::EncodedImageCallback* callback = callback_;
      // The lock is dropped during delivery so Encode, scripting and inspection can proceed while
      // the callback runs.
      lock.unlock();
      Deliver(callback, image);
      lock.lock();
    }
  }

  const EncoderInfo info_;
  const bool own_thread_;
  // Mutable so the const inspectors can lock it.
  mutable std::mutex mutex_;
  // Shared by OutputLoop and WaitForOutputs, hence notify_all at every wake.
  std::condition_variable cv_;
  int init_result_ = 0;
  std::deque<int> encode_results_;
  size_t encoded_size_ = 1000;
  bool produce_ = true;
  int init_count_ = 0;
  int release_count_ = 0;
  vrtc::VideoCodec codec_;
  std::vector<EncodeCall> encode_calls_;
  std::vector<RateControlParameters> rates_;
  std::vector<std::vector<bool>> active_updates_;
  vrtc::EncodedImageCallback* callback_ = nullptr;
  std::vector<vrtc::EncodedImageCallback::Result> results_;
  std::deque<vrtc::EncodedImage> pending_;
  bool stopping_ = false;
  std::thread output_thread_;
};

// Makes FakeVideoEncoders (or none, when told to fail) and keeps a pointer to
// the last one made; the stream encoder owns them.
class FakeVideoEncoderFactory : public vrtc::VideoEncoderFactory {
 public:
  std::vector<vrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {vrtc::SdpVideoFormat("VP8")};
  }
  CodecInfo QueryVideoEncoder(const vrtc::SdpVideoFormat& /*format*/) const override {
    return codec_info;
  }
  // created_count rises even when creation fails. on_created sees the encoder before ownership
  // passes to the caller, and last_encoder then points at an object the caller owns.
  std::unique_ptr<vrtc::VideoEncoder> CreateVideoEncoder(
      const vrtc::SdpVideoFormat& /*format*/) override {
    ++created_count;
    // Returns before last_encoder is set, so last() still names the previous encoder, or null.
    if (fail_creation) return nullptr;
    auto encoder = std::make_unique<FakeVideoEncoder>(encoder_info, output_on_own_thread);
    last_encoder = encoder.get();
    if (on_created) on_created(encoder.get());
    return encoder;
  }
  FakeVideoEncoder* last() const { return last_encoder.load(); }

  vrtc::VideoEncoder::EncoderInfo encoder_info;
  CodecInfo codec_info;
  // Read at creation, so it affects only encoders made afterwards.
  bool output_on_own_thread = false;
  bool fail_creation = false;
  // Made on the encoder queue, read by the test.
  std::atomic<int> created_count{0};
  std::function<void(FakeVideoEncoder*)> on_created;
  // Atomic because CreateVideoEncoder sets it on the encoder queue while the test reads it through
  // last().
  std::atomic<FakeVideoEncoder*> last_encoder{nullptr};
};

}  // namespace test

#endif  // VIDEO_TEST_FAKE_VIDEO_ENCODER_H_
