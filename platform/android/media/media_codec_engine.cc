/*
 * Implements MediaCodecEngine over libavcodec, converting pictures with libyuv. The client claims
 * an input slot with DequeueInput, fills it and hands it back with QueueInput, which adds a Job to
 * jobs_. The worker thread in Run takes jobs in order, copies their bytes, frees the slot and
 * encodes or decodes. Each result is copied into an output buffer from TakeOutputBuffer and
 * appended to ready_ with a ready_at time. DequeueOutput hands ready_ entries out once their time
 * has passed and no stall is set, and ReleaseOutput returns them. One mutex guards the shared
 * state; Flush bumps generation_ so the worker drops results from before it, and Create runs Open
 * before Start can be called.
 */
#include "platform/android/media/media_codec_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#include <libyuv.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Selects the NV12 path in Encode and PublishDecoded; any other value is laid out as I420 planar
// there.
bool IsSemiPlanar(int color_format) {
  // 21 and the two vendor NV12 layouts carry interleaved chroma.
  return color_format == 21 || color_format == 0x7FA30C04 || color_format == 0x7FA30C00;
}

// Maps the three supported mime types to libavcodec encoder names; nullptr makes Open fail with a
// "no codec for" message.
const char* EncoderName(const std::string& mime) {
  if (mime == "video/avc") return "libx264";
  if (mime == "video/hevc") return "libx265";
  if (mime == "video/x-vnd.on2.vp8") return "libvpx";
  return nullptr;
}

// AV_CODEC_ID_NONE for any other mime, which Open turns into a refusal.
AVCodecID DecoderId(const std::string& mime) {
  if (mime == "video/avc") return AV_CODEC_ID_H264;
  if (mime == "video/hevc") return AV_CODEC_ID_HEVC;
  if (mime == "video/x-vnd.on2.vp8") return AV_CODEC_ID_VP8;
  return AV_CODEC_ID_NONE;
}

// These deleters let unique_ptr release libavcodec objects through their own free functions, which
// take the address of the pointer.
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// State from mutex_ down is shared by client threads and the worker and is changed under mutex_;
// changed_ is the one condition variable that waiters on both sides use.
class LibavMediaCodecEngine : public MediaCodecEngine {
 public:
  explicit LibavMediaCodecEngine(const Config& config) : config_(config) {}
  ~LibavMediaCodecEngine() override { Stop(); }

  bool Open(std::string* error);

  // A second Start while a worker exists does nothing; clearing stopping_ lets a new worker run
  // after Stop has joined the old one.
  void Start() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (worker_.joinable()) return;
    stopping_ = false;
    worker_ = std::thread([this] { Run(); });
  }

  // The flag is set under the lock and notified afterwards so a worker waiting in Run or
  // TakeOutputBuffer sees it and returns; the join runs without the lock because the worker needs
  // it to finish.
  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the worker is gone, queued jobs and ready outputs are dropped and every buffer counts
    // as free, including ones the client still held.
    DropPendingLocked();
  }

  // The worker is not joined: flush_requested_ makes Run reset the decoder and drop parked
  // parameter sets, and the bumped generation_ makes work already inside Encode or Decode publish
  // nothing. Example: a job taken at generation 3 that finishes after Flush meets generation_ 4 in
  // TakeOutputBuffer and is dropped.
  void Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    DropPendingLocked();
    flush_requested_ = true;
    ++generation_;
    changed_.notify_all();
  }

  int input_buffer_count() const override { return kInputBufferCount; }
  // index must lie in [0, kInputBufferCount); inputs_ is sized once in Open, so the pointer stays
  // valid while the engine lives.
  uint8_t* input_buffer(int index) override { return inputs_[index].data(); }
  size_t input_capacity() const override { return inputs_[0].size(); }
  int output_buffer_count() const override { return kOutputBufferCount; }
  // Read under the lock because PublishDecoded can replace the buffers in outputs_ for a larger
  // layout; pointers taken earlier still point at memory kept in retired_outputs_.
  uint8_t* output_buffer(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_[index]->data();
  }
  // The value can grow after a decoder layout change, so it reflects the current buffers.
  size_t output_capacity() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_[0]->size();
  }

  // Waits until any input slot is free or the timeout passes, then claims the lowest free index; a
  // slot frees up when Run copies its job out, or on Flush or Stop.
  int DequeueInput(int64_t timeout_us) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto has_free = [this] {
      return std::find(input_free_.begin(), input_free_.end(), true) != input_free_.end();
    };
    WaitFor(lock, timeout_us, has_free);
    for (int i = 0; i < kInputBufferCount; ++i) {
      if (input_free_[i]) {
        input_free_[i] = false;
        return i;
      }
    }
    // Reached only when the wait ended with no free slot.
    return kTryAgainLater;
  }

  // Refuses an index that is marked free, that is, not handed out by DequeueInput; the range check
  // is done in size_t so offset plus size cannot overflow int. Example: with a capacity of 4608,
  // offset 1 and size 4608 end at 4609 and are refused.
  bool QueueInput(int index, int offset, int size, int64_t presentation_time_us,
                  int flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= kInputBufferCount || input_free_[index]) return false;
    if (offset < 0 || size < 0 ||
        static_cast<size_t>(offset) + static_cast<size_t>(size) > inputs_[index].size()) {
      return false;
    }
    Job job;
    job.index = index;
    job.offset = offset;
    job.size = size;
    job.presentation_time_us = presentation_time_us;
    job.flags = flags;
    // A pending key-frame request attaches to this job only and is then cleared, so one
    // RequestKeyFrame marks at most one job.
    job.key_frame = key_frame_requested_;
    // The visibility time is fixed at queue time from the latency in force now; a later
    // SetOutputLatencyMs does not move it.
    job.ready_at = Clock::now() + std::chrono::milliseconds(latency_ms_);
    key_frame_requested_ = false;
    jobs_.push_back(job);
    changed_.notify_all();
    return true;
  }

  // Only the front of ready_ is considered, so outputs leave in the order the worker published
  // them, and a stall hides all of them.
  int DequeueOutput(int64_t timeout_us, OutputInfo* info) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto front_ready = [this] {
      return !stalled_ && !ready_.empty() && ready_.front().ready_at <= Clock::now();
    };
    // The front output's time may come before the timeout: wake for it.
    const auto deadline = timeout_us < 0 ? Clock::time_point::max()
                                         : Clock::now() + std::chrono::microseconds(timeout_us);
    // With a negative timeout and nothing ready this waits for a notify with no limit; every wake,
    // spurious ones included, rechecks the front.
    while (!front_ready()) {
      auto wake = deadline;
      if (!stalled_ && !ready_.empty()) wake = std::min(wake, ready_.front().ready_at);
      // Tested after wake is computed, so a timeout of zero polls once without waiting.
      if (Clock::now() >= deadline) break;
      if (wake == Clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, wake);
      }
    }
    // Checked again because the loop may have ended on the deadline.
    if (!front_ready()) return kTryAgainLater;
    Output output = ready_.front();
    ready_.pop_front();
    // A format-change entry carries no buffer: it only updates what output_format reports, and the
    // picture after it comes from the next call.
    if (output.index == kOutputFormatChanged) {
      current_format_ = output.format;
      return kOutputFormatChanged;
    }
    // Marks the index as held by the client, which ReleaseOutput requires.
    output_with_client_[output.index] = true;
    *info = output.info;
    return output.index;
  }

  // Refuses any index not currently held, so a second release of the same index returns false; the
  // notify wakes a worker waiting in TakeOutputBuffer.
  bool ReleaseOutput(int index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= kOutputBufferCount || !output_with_client_[index]) return false;
    output_with_client_[index] = false;
    output_free_[index] = true;
    changed_.notify_all();
    return true;
  }

  OutputFormat output_format() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_format_;
  }

  void RequestKeyFrame() override {
    std::lock_guard<std::mutex> lock(mutex_);
    key_frame_requested_ = true;
  }
  // Only recorded here; Run applies it to the encoder context when it takes the next job, and zero
  // or less is ignored there.
  void SetBitrate(int bitrate_bps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_bitrate_bps_ = bitrate_bps;
  }
  // Negative values are clamped to zero; only inputs queued afterwards use the new value.
  void SetOutputLatencyMs(int latency_ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ms_ = std::max(0, latency_ms);
  }
  // The notify lets a waiting DequeueOutput recheck; lifting the stall releases at once every
  // front output whose ready_at has passed.
  void SetStalled(bool stalled) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = stalled;
    changed_.notify_all();
  }
  int error_count() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_count_;
  }

 private:
  // One queued input: the slot and byte range to read, its timing and flags, and when its outputs
  // may become visible.
  struct Job {
    int index = 0;
    int offset = 0;
    int size = 0;
    int64_t presentation_time_us = 0;
    int flags = 0;
    bool key_frame = false;
    Clock::time_point ready_at;
  };
  // An entry of ready_: either a filled output buffer with its info, or a layout change carrying
  // format.
  struct Output {
    int index = 0;  // kOutputFormatChanged for a layout change
    OutputInfo info;
    OutputFormat format;
    Clock::time_point ready_at;
  };

  // A negative timeout waits without limit; a timed-out wait returns with the predicate possibly
  // still false, which callers check themselves.
  template <typename Predicate>
  void WaitFor(std::unique_lock<std::mutex>& lock, int64_t timeout_us, Predicate predicate) {
    if (timeout_us < 0) {
      changed_.wait(lock, predicate);
    } else {
      changed_.wait_for(lock, std::chrono::microseconds(timeout_us), predicate);
    }
  }

  // Caller must hold mutex_. Every buffer becomes free and none counts as held, so indices the
  // client held are refused by ReleaseOutput afterwards.
  void DropPendingLocked() {
    jobs_.clear();
    ready_.clear();
    std::fill(input_free_.begin(), input_free_.end(), true);
    std::fill(output_free_.begin(), output_free_.end(), true);
    std::fill(output_with_client_.begin(), output_with_client_.end(), false);
    changed_.notify_all();
  }

  void Run();
  void Encode(const Job& job, const std::vector<uint8_t>& input, uint64_t generation);
  void Decode(const Job& job, const std::vector<uint8_t>& input, uint64_t generation);
  // Waits for a free output buffer; -1 when stopping or flushed meanwhile.
  int TakeOutputBuffer(std::unique_lock<std::mutex>& lock, uint64_t generation);
  void PublishEncoded(const uint8_t* data, size_t size, int64_t pts_us, int flags,
                      Clock::time_point ready_at, uint64_t generation);
  void PublishDecoded(const AVFrame& frame, int64_t pts_us, Clock::time_point ready_at,
                      uint64_t generation);
  // For the worker outside the lock; the Publish methods already hold mutex_ and increment
  // error_count_ directly.
  void CountError() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++error_count_;
  }

  const Config config_;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  // Set once the extradata has been published; nothing shown resets it, so Encode sends it at most
  // once in the engine's life.
  bool codec_config_sent_ = false;  // worker only
  int applied_bitrate_bps_ = 0;     // worker only
  // Decoder parameter-set bytes waiting to be prepended to the next access unit; cleared on each
  // flush.
  std::vector<uint8_t> pending_config_;  // worker only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  bool stopping_ = false;
  bool flush_requested_ = false;
  // Bumped by each Flush; worker results carrying an older value are dropped before they take an
  // output buffer.
  uint64_t generation_ = 0;
  std::vector<std::vector<uint8_t>> inputs_;
  std::vector<bool> input_free_;
  // Output buffers are never freed while the engine lives: Java may still
  // hold direct buffers over them after a larger layout replaced them.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> outputs_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> retired_outputs_;
  // An output index is free, filled and waiting in ready_ (neither flag set), or held by the
  // client (with_client set).
  std::vector<bool> output_free_;
  std::vector<bool> output_with_client_;
  std::deque<Job> jobs_;
  std::deque<Output> ready_;
  // What output_format reports; for a decoder it changes only when DequeueOutput hands out a
  // format-change entry, and an encoder leaves it zeroed.
  OutputFormat current_format_;
  OutputFormat decoded_format_;  // layout of the newest decoded picture
  bool key_frame_requested_ = false;
  int pending_bitrate_bps_ = 0;
  int latency_ms_ = 0;
  bool stalled_ = false;
  int error_count_ = 0;
};

// Bytes of an I420 or NV12 picture with the given luma stride and rows: the luma plane plus two
// chroma planes of half size rounded up. Example: 65 by 47 gives 3055 + 2 * 33 * 24 = 4639.
size_t PictureBytes(int stride, int slice_height) {
  const size_t luma = static_cast<size_t>(stride) * static_cast<size_t>(slice_height);
  return luma + 2 * (static_cast<size_t>(stride + 1) / 2) * (static_cast<size_t>(slice_height + 1) / 2);
}

// Checks the size, finds the codec, allocates the libavcodec objects, applies encoder settings,
// opens the codec and only then sizes the buffers; any failure leaves a message in error and
// returns false.
bool LibavMediaCodecEngine::Open(std::string* error) {
  if (config_.width <= 0 || config_.height <= 0 || config_.width > 8192 ||
      config_.height > 8192) {
    *error = "bad size";
    return false;
  }
  const AVCodec* codec = nullptr;
  if (config_.encoder) {
    const char* name = EncoderName(config_.mime);
    codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
  } else {
    const AVCodecID id = DecoderId(config_.mime);
    codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
  }
  if (!codec) {
    *error = "no codec for " + config_.mime;
    return false;
  }
  context_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!context_ || !frame_ || !packet_) {
    *error = "out of memory";
    return false;
  }
  AVCodecContext* context = context_.get();
  context->thread_count = 1;
  size_t input_capacity = 0;
  size_t output_capacity = 0;
  if (config_.encoder) {
    if (config_.color_format != kColorFormatYuv420Planar && !IsSemiPlanar(config_.color_format)) {
      *error = "unsupported input colour format";
      return false;
    }
    context->width = config_.width;
    context->height = config_.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // A microsecond time base lets presentation times pass through frame->pts and packet->pts
    // unchanged.
    context->time_base = AVRational{1, 1000000};
    context->framerate = AVRational{std::max(1, config_.frame_rate), 1};
    context->bit_rate = config_.bitrate_bps > 0 ? config_.bitrate_bps : 1000000;
    // Example: 30 fps and 100 s give a GOP of 3000 frames; a zero interval or frame rate counts as
    // one.
    context->gop_size = std::max(1, config_.frame_rate * std::max(1, config_.i_frame_interval_s));
    // Without B frames packets come out in input order.
    context->max_b_frames = 0;
    applied_bitrate_bps_ = static_cast<int>(context->bit_rate);
    if (config_.mime == "video/avc" || config_.mime == "video/hevc") {
      // Parameter sets come out first as a codec-config buffer, as the
      // platform's encoders give them.
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      av_opt_set(context->priv_data, "preset", "ultrafast", 0);
      av_opt_set(context->priv_data, "tune", "zerolatency", 0);
      av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
      if (config_.mime == "video/hevc") {
        av_opt_set(context->priv_data, "x265-params", "log-level=none:repeat-headers=0", 0);
      }
    } else {
      av_opt_set(context->priv_data, "deadline", "realtime", 0);
      av_opt_set_int(context->priv_data, "lag-in-frames", 0, 0);
      av_opt_set_int(context->priv_data, "cpu-used", 8, 0);
    }
    // Encoded output is given the raw picture's size or 64 KiB, whichever is larger; a bigger
    // packet is dropped and counted in PublishEncoded.
    input_capacity = PictureBytes(config_.width, config_.height);
    output_capacity = std::max<size_t>(input_capacity, 64 * 1024);
  } else {
    // Compressed input gets the same room; output is sized for the configured stride and slice
    // height, never smaller than the picture.
    input_capacity = std::max<size_t>(PictureBytes(config_.width, config_.height), 64 * 1024);
    const int stride = config_.output_stride > 0 ? config_.output_stride : config_.width;
    const int slice = config_.output_slice_height > 0 ? config_.output_slice_height : config_.height;
    output_capacity = PictureBytes(std::max(stride, config_.width), std::max(slice, config_.height));
  }
  if (avcodec_open2(context, codec, nullptr) < 0) {
    *error = "the codec refused its settings";
    return false;
  }
  // Buffers are created only after the codec opened, so a failed Open leaves none.
  inputs_.assign(kInputBufferCount, std::vector<uint8_t>(input_capacity));
  input_free_.assign(kInputBufferCount, true);
  for (int i = 0; i < kOutputBufferCount; ++i) {
    outputs_.push_back(std::make_unique<std::vector<uint8_t>>(output_capacity));
  }
  output_free_.assign(kOutputBufferCount, true);
  output_with_client_.assign(kOutputBufferCount, false);
  // A decoder starts out reporting the configured layout until the first decoded picture replaces
  // it.
  if (!config_.encoder) {
    current_format_.width = config_.width;
    current_format_.height = config_.height;
    current_format_.color_format = config_.color_format;
    current_format_.stride = config_.output_stride > 0 ? config_.output_stride : config_.width;
    current_format_.slice_height =
        config_.output_slice_height > 0 ? config_.output_slice_height : config_.height;
  }
  return true;
}

// Worker loop: waits for a stop, a flush or a job; stop wins over both, and a pending flush is
// handled before any job.
void LibavMediaCodecEngine::Run() {
  std::vector<uint8_t> input;
  while (true) {
    Job job;
    uint64_t generation = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || flush_requested_ || !jobs_.empty(); });
      if (stopping_) return;
      if (flush_requested_) {
        flush_requested_ = false;
        // Only the decoder clears libavcodec's buffered state; the encoder context is kept as it
        // is.
        if (!config_.encoder) avcodec_flush_buffers(context_.get());
        pending_config_.clear();
        continue;
      }
      job = jobs_.front();
      jobs_.pop_front();
      // Copying the range out lets the client refill the slot while the worker codes.
      input.assign(inputs_[job.index].begin() + job.offset,
                   inputs_[job.index].begin() + job.offset + job.size);
      // The codec copies what it needs: the input buffer is free again.
      input_free_[job.index] = true;
      // Captured with the job so a Flush during coding can be detected when the result is
      // published.
      generation = generation_;
      // A changed bitrate takes effect from this job on, set on the context between frames.
      if (config_.encoder && pending_bitrate_bps_ > 0 &&
          pending_bitrate_bps_ != applied_bitrate_bps_) {
        applied_bitrate_bps_ = pending_bitrate_bps_;
        context_->bit_rate = applied_bitrate_bps_;
      }
      // Wakes DequeueInput waiters for the freed slot.
      changed_.notify_all();
    }
    if (config_.encoder) {
      Encode(job, input, generation);
    } else {
      Decode(job, input, generation);
    }
  }
}

// Publishes the codec config once, returns early on an empty end-of-stream job, converts the input
// to I420 in frame_, sends it and publishes every packet the encoder returns.
void LibavMediaCodecEngine::Encode(const Job& job, const std::vector<uint8_t>& input,
                                   uint64_t generation) {
  const int width = config_.width;
  const int height = config_.height;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  // With AV_CODEC_FLAG_GLOBAL_HEADER the parameter sets sit in extradata; they go out with pts 0
  // and the codec-config flag ahead of the first picture's packets.
  if (!codec_config_sent_ && context_->extradata_size > 0) {
    codec_config_sent_ = true;
    PublishEncoded(context_->extradata, static_cast<size_t>(context_->extradata_size), 0,
                   kFlagCodecConfig, job.ready_at, generation);
  }
  // An empty end-of-stream input sends no frame to the encoder.
  if (job.size == 0 && (job.flags & kFlagEndOfStream)) return;
  // Inputs shorter than a tightly packed picture are dropped and counted. Example: 64 by 48 needs
  // 4608 bytes.
  if (input.size() < PictureBytes(width, height)) {
    CountError();
    return;
  }
  AVFrame* frame = frame_.get();
  av_frame_unref(frame);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) {
    CountError();
    return;
  }
  const uint8_t* y = input.data();
  // Input is read tightly packed: luma stride equals width and chroma starts right after width *
  // height bytes.
  const uint8_t* chroma = y + static_cast<size_t>(width) * height;
  if (IsSemiPlanar(config_.color_format)) {
    libyuv::NV12ToI420(y, width, chroma, chroma_width * 2, frame->data[0], frame->linesize[0],
                       frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2],
                       width, height);
  } else {
    libyuv::I420Copy(y, width, chroma, chroma_width,
                     chroma + static_cast<size_t>(chroma_width) * chroma_height, chroma_width,
                     frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                     frame->data[2], frame->linesize[2], width, height);
  }
  frame->pts = job.presentation_time_us;
  frame->pict_type = job.key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(context_.get(), frame) < 0) {
    CountError();
    return;
  }
  AVPacket* packet = packet_.get();
  // Every packet available now is published with this job's ready_at, so it shares the job's
  // latency.
  while (avcodec_receive_packet(context_.get(), packet) == 0) {
    // Only the key flag is carried over as kFlagSyncFrame; other packet flags are not passed on.
    const int flags = (packet->flags & AV_PKT_FLAG_KEY) ? kFlagSyncFrame : 0;
    PublishEncoded(packet->data, static_cast<size_t>(packet->size), packet->pts, flags,
                   job.ready_at, generation);
    av_packet_unref(packet);
  }
}

// Prepends any parked parameter sets to this input, sends it as one packet and publishes each
// planar 4:2:0 frame the decoder returns; other pixel formats are counted as errors.
void LibavMediaCodecEngine::Decode(const Job& job, const std::vector<uint8_t>& input,
                                   uint64_t generation) {
  // Parameter sets alone make no picture, which libavcodec reports as an
  // error: they go in front of the next access unit instead.
  if (job.flags & kFlagCodecConfig) {
    pending_config_.insert(pending_config_.end(), input.begin(), input.end());
    return;
  }
  AVPacket* packet = packet_.get();
  av_packet_unref(packet);
  // One packet holds the parked config bytes followed by the access unit.
  if (av_new_packet(packet, static_cast<int>(pending_config_.size() + input.size())) < 0) {
    CountError();
    return;
  }
  std::copy(pending_config_.begin(), pending_config_.end(), packet->data);
  std::copy(input.begin(), input.end(), packet->data + pending_config_.size());
  pending_config_.clear();
  // Decoded frames carry this pts through to their output's presentation time.
  packet->pts = job.presentation_time_us;
  if (avcodec_send_packet(context_.get(), packet) < 0) {
    CountError();
    return;
  }
  AVFrame* frame = frame_.get();
  while (avcodec_receive_frame(context_.get(), frame) == 0) {
    // YUVJ420P has the same plane layout as YUV420P, so both are copied the same way.
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
      CountError();
    } else {
      PublishDecoded(*frame, frame->pts, job.ready_at, generation);
    }
    av_frame_unref(frame);
  }
}

// Called with mutex_ held; wait releases it so ReleaseOutput, Flush and Stop can run, and each
// wake checks stop and generation first, which is how Stop ends a worker blocked here.
int LibavMediaCodecEngine::TakeOutputBuffer(std::unique_lock<std::mutex>& lock,
                                            uint64_t generation) {
  while (true) {
    if (stopping_ || generation != generation_) return -1;
    for (int i = 0; i < kOutputBufferCount; ++i) {
      if (output_free_[i]) {
        output_free_[i] = false;
        return i;
      }
    }
    changed_.wait(lock);
  }
}

// Copies one encoded buffer into a free output and queues it; a packet larger than the buffer
// gives its index back and counts an error.
void LibavMediaCodecEngine::PublishEncoded(const uint8_t* data, size_t size, int64_t pts_us,
                                           int flags, Clock::time_point ready_at,
                                           uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int index = TakeOutputBuffer(lock, generation);
  if (index < 0) return;
  std::vector<uint8_t>& buffer = *outputs_[index];
  if (size > buffer.size()) {
    output_free_[index] = true;
    ++error_count_;
    return;
  }
  std::copy(data, data + size, buffer.begin());
  Output output;
  output.index = index;
  output.info.offset = 0;
  output.info.size = static_cast<int>(size);
  output.info.presentation_time_us = pts_us;
  output.info.flags = flags;
  output.ready_at = ready_at;
  ready_.push_back(output);
  changed_.notify_all();
}

// Works out the layout for this frame, queues a format-change entry ahead of the picture when it
// differs from the last decoded layout, and grows every output buffer when the new layout needs
// more room.
void LibavMediaCodecEngine::PublishDecoded(const AVFrame& frame, int64_t pts_us,
                                           Clock::time_point ready_at, uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  OutputFormat format;
  format.width = frame.width;
  format.height = frame.height;
  format.color_format = config_.color_format;
  format.stride = config_.output_stride > 0 ? config_.output_stride : frame.width;
  format.slice_height = config_.output_slice_height > 0 ? config_.output_slice_height : frame.height;
  const size_t needed = PictureBytes(std::max(format.stride, frame.width),
                                     std::max(format.slice_height, frame.height));
  // Example: with no configured stride, the first 65 by 47 frame differs from the zeroed
  // decoded_format_ and queues a change; the next frame of that size queues none.
  if (format.width != decoded_format_.width || format.height != decoded_format_.height ||
      format.stride != decoded_format_.stride ||
      format.slice_height != decoded_format_.slice_height) {
    decoded_format_ = format;
    // Every buffer is replaced together; the old ones move to retired_outputs_ so pointers handed
    // out earlier keep pointing at live memory.
    if (needed > outputs_[0]->size()) {
      for (auto& buffer : outputs_) {
        retired_outputs_.push_back(std::move(buffer));
        buffer = std::make_unique<std::vector<uint8_t>>(needed);
      }
    }
    Output change;
    change.index = kOutputFormatChanged;
    change.format = format;
    change.ready_at = ready_at;
    // Queued before the picture, so DequeueOutput reports kOutputFormatChanged first.
    ready_.push_back(change);
  }
  const int index = TakeOutputBuffer(lock, generation);
  if (index < 0) return;
  std::vector<uint8_t>& buffer = *outputs_[index];
  if (needed > buffer.size()) {
    output_free_[index] = true;
    ++error_count_;
    return;
  }
  const int width = frame.width;
  const int height = frame.height;
  const int stride = format.stride;
  const int slice = format.slice_height;
  // A layout narrower or shorter than the picture (a device quirk a test can
  // ask for) gets what fits; the rest of the buffer stays as it was.
  const int copy_width = std::min(width, stride);
  const int copy_height = std::min(height, slice);
  uint8_t* y = buffer.data();
  libyuv::CopyPlane(frame.data[0], frame.linesize[0], y, stride, copy_width, copy_height);
  // Chroma starts after stride * slice bytes, not after the copied rows.
  uint8_t* chroma = y + static_cast<size_t>(stride) * slice;
  const int chroma_width = (copy_width + 1) / 2;
  const int chroma_height = (copy_height + 1) / 2;
  // NV12 interleaves U and V in one plane that uses the luma stride.
  if (IsSemiPlanar(config_.color_format)) {
    libyuv::MergeUVPlane(frame.data[1], frame.linesize[1], frame.data[2], frame.linesize[2],
                         chroma, stride, chroma_width, chroma_height);
  } else {
    // Planar chroma uses half the stride and half the slice height, rounded up, with V after U.
    // Example: stride 65, slice 47: chroma stride 33, U at 3055, V at 3055 + 33 * 24 = 3847.
    const int chroma_stride = (stride + 1) / 2;
    libyuv::CopyPlane(frame.data[1], frame.linesize[1], chroma, chroma_stride, chroma_width,
                      chroma_height);
    libyuv::CopyPlane(frame.data[2], frame.linesize[2],
                      chroma + static_cast<size_t>(chroma_stride) * ((slice + 1) / 2),
                      chroma_stride, chroma_width, chroma_height);
  }
  Output output;
  output.index = index;
  output.info.offset = 0;
  // The reported size covers the full layout, rows and columns beyond the picture included.
  output.info.size = static_cast<int>(PictureBytes(stride, slice));
  output.info.presentation_time_us = pts_us;
  output.info.flags = 0;
  output.ready_at = ready_at;
  ready_.push_back(output);
  changed_.notify_all();
}

}  // namespace

// Opens before returning, so a returned engine has its codec and buffers ready but no worker until
// Start; a null error pointer gets a throwaway string.
std::unique_ptr<MediaCodecEngine> MediaCodecEngine::Create(const Config& config,
                                                           std::string* error) {
  auto engine = std::make_unique<LibavMediaCodecEngine>(config);
  std::string ignored;
  if (!engine->Open(error ? error : &ignored)) return nullptr;
  return engine;
}

}  // namespace platform
