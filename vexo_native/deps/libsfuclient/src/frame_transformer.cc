#include "vexo_native/deps/libsfuclient/include/frame_transformer.h"

#include <utility>

#include "common_video/h264/h264_common.h"
#include "rtc_base/logging.h"
#include "vexo_native/deps/libsfuclient/src/sdp/h264_sei.h"

namespace sfuclient {

void FrameH264SEITransformer::QueueMessage(const std::string& message, int32_t payloadType) {
  auto entry = std::make_unique<SeiMsg>(payloadType, reinterpret_cast<const uint8_t*>(message.data()),
                                        message.size());
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(entry));
}

size_t FrameH264SEITransformer::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

bool FrameH264SEITransformer::InsertMessage(vrtc::TransformableVideoFrameInterface* frame, const SeiMsg& message,
                                            bool* keepMessage) {
  *keepMessage = false;
  rtc::scoped_refptr<vrtc::EncodedImageBufferInterface> data = frame->GetEncodedData();
  if (!data || data->size() == 0 || data->size() > INT32_MAX / 2 || message.data.size() > INT32_MAX / 4) {
    // Nothing to write into now; a later frame may carry the message.
    *keepMessage = data == nullptr || data->size() == 0;
    return false;
  }
  // Room for the frame and the whole SEI unit, whatever the message length.
  std::vector<uint8_t> out(data->size() +
                           H264SeiUnitLength(message.data.size(), static_cast<uint32_t>(message.payloadType)));
  std::vector<size_t> parts;
  parts.reserve(4);
  const int32_t written = InsertH264SeiUnit(
      frame->IsKeyFrame(), out.data(), static_cast<int32_t>(out.size()), data->data(),
      static_cast<int32_t>(data->size()), message.data.data(), static_cast<int32_t>(message.data.size()),
      message.payloadType, &parts);
  if (written <= 0) {
    // A frame without the slices the unit goes in front of cannot take it,
    // the next one may; a message the writer refuses never fits.
    *keepMessage = written == kH264SeiMissingUnits || written == kH264SeiNoRoom;
    RTC_LOG(LS_WARNING) << "FrameH264SEITransformer::TransformFrame() SEI insertion failed: " << written
                        << (*keepMessage ? ", message kept for the next frame" : ", message dropped");
    return false;
  }

  // One fragment per NAL unit of the new frame, found by its start codes,
  // so that slices with 3-byte start codes or several slices in one part
  // still give the packetizer whole units.
  const std::vector<vrtc::H264::NaluIndex> units =
      vrtc::H264::FindNaluIndices(out.data(), static_cast<size_t>(written));
  auto header = std::make_unique<vrtc::RTPFragmentationHeader>();
  header->Resize(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    header->fragmentationOffset[i] = units[i].payload_start_offset;
    header->fragmentationLength[i] = units[i].payload_size;
    RTC_LOG(LS_VERBOSE) << "FrameH264SEITransformer fragment " << i << " offset " << units[i].payload_start_offset
                        << " length " << units[i].payload_size;
  }
  frame->SetEncodedData(vrtc::EncodedImageBuffer::Create(out.data(), static_cast<size_t>(written)));
  frame->SetFragmentationHeader(std::move(header));
  return true;
}

void FrameH264SEITransformer::TransformFrame(std::unique_ptr<vrtc::TransformableVideoFrameInterface> frame,
                                             uint32_t ssrc) {
  rtc::scoped_refptr<vrtc::TransformedFrameCallback> sink;
  rtc::scoped_refptr<vrtc::TransformedFrameCallback> allFrames;
  std::unique_ptr<SeiMsg> message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sinkCallbacks_.find(ssrc);
    if (it != sinkCallbacks_.end()) sink = it->second;
    allFrames = callback_;
    // Only a frame of a known SSRC takes a message: the others leave the
    // queue as it was.
    if (sink && !messages_.empty()) {
      message = std::move(messages_.front());
      messages_.pop_front();
    }
  }
  if (!sink) {
    RTC_LOG(LS_WARNING) << "FrameH264SEITransformer::TransformFrame() sink_callback is NULL";
    // Unchanged to the callback for all frames when one is registered.
    if (allFrames) allFrames->OnTransformedFrame(std::move(frame));
    return;
  }
  if (message && frame) {
    bool keepMessage = false;
    if (!InsertMessage(frame.get(), *message, &keepMessage) && keepMessage) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_front(std::move(message));
    }
  }
  sink->OnTransformedFrame(std::move(frame));
}

void FrameH264SEITransformer::RegisterTransformedFrameCallback(
    rtc::scoped_refptr<vrtc::TransformedFrameCallback> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

void FrameH264SEITransformer::RegisterTransformedFrameSinkCallback(
    rtc::scoped_refptr<vrtc::TransformedFrameCallback> callback, uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinkCallbacks_[ssrc] = std::move(callback);
}

void FrameH264SEITransformer::UnregisterTransformedFrameCallback() {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = nullptr;
}

void FrameH264SEITransformer::UnregisterTransformedFrameSinkCallback(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  sinkCallbacks_.erase(ssrc);
}

}  // namespace sfuclient
