// Carries short application messages inside published H.264 video: a
// producer queues each message, and the transformer, installed between the
// sender's encoder and packetizer, writes the oldest queued message into the
// next frame that passes as an SEI unit (payload type 5, user data
// unregistered, with this system's UUID), then hands the frame on to the
// sink callback registered for the frame's SSRC.
//
//   auto transformer = rtc::make_ref_counted<sfuclient::FrameH264SEITransformer>();
//   sender->SetEncoderToPacketizerFrameTransformer(transformer);
//   transformer->QueueMessage("hello", sfuclient::kH264SeiUserDataUnregistered);
//
// Messages are queued on the caller's thread and taken on the encoder path;
// the queue and the callbacks are guarded by a lock. Each message goes into
// exactly one frame. A frame the message cannot be placed into (no slice of
// the kind needed) passes unchanged and the message waits for the next frame;
// a message the SEI writer refuses (a zero byte, which would need emulation
// prevention) is dropped with a log line.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_FRAME_TRANSFORMER_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_FRAME_TRANSFORMER_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/frame_transformer_interface.h"
#include "api/scoped_refptr.h"

namespace sfuclient {

// One queued message: its bytes (no terminating zero) and SEI payload type.
struct SeiMsg {
  SeiMsg(int32_t payloadType, const uint8_t* bytes, size_t length)
      : payloadType(payloadType), data(bytes, bytes + length) {}
  int32_t payloadType;
  std::vector<uint8_t> data;
};

class FrameH264SEITransformer : public vrtc::FrameTransformerInterface {
 public:
  // Notified of messages found in received video (the consumer implements
  // it; the sending path does not use it).
  class SEICallback {
   public:
    virtual void OnSeiMessage(const std::string& message) = 0;

   protected:
    virtual ~SEICallback() = default;
  };

  FrameH264SEITransformer() = default;
  FrameH264SEITransformer(const FrameH264SEITransformer&) = delete;
  FrameH264SEITransformer& operator=(const FrameH264SEITransformer&) = delete;

  // Appends a message at the tail of the queue.
  void QueueMessage(const std::string& message, int32_t payloadType);
  size_t QueuedCount() const;

  void TransformFrame(std::unique_ptr<vrtc::TransformableVideoFrameInterface> frame, uint32_t ssrc) override;
  void RegisterTransformedFrameCallback(rtc::scoped_refptr<vrtc::TransformedFrameCallback> callback) override;
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<vrtc::TransformedFrameCallback> callback,
                                            uint32_t ssrc) override;
  void UnregisterTransformedFrameCallback() override;
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

 protected:
  ~FrameH264SEITransformer() override = default;

 private:
  // Writes `message` into the frame; false (frame untouched) when the SEI
  // writer refuses. `keepMessage` tells whether the message may fit a later
  // frame.
  static bool InsertMessage(vrtc::TransformableVideoFrameInterface* frame, const SeiMsg& message,
                            bool* keepMessage);

  mutable std::mutex mutex_;
  rtc::scoped_refptr<vrtc::TransformedFrameCallback> callback_;
  std::map<uint32_t, rtc::scoped_refptr<vrtc::TransformedFrameCallback>> sinkCallbacks_;
  std::deque<std::unique_ptr<SeiMsg>> messages_;
};

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_FRAME_TRANSFORMER_H_
