/*
 * Holds one subscribed stream's consumer wrapper and, for stream video, its transport. Both
 * release and close go through CloseByKind to close the consumer. Release also drops the wrapper
 * and the transport, after which both release and close do nothing.
 */
#include "vexo_native/vexo/client/stream/stream-consumer.h"

#include <utility>

#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace stream {

StreamConsumerInfo::StreamConsumerInfo(std::string stream_id,
                                       std::unique_ptr<ConsumerWrapper> wrapper)
    : StreamInfo(std::move(stream_id)), wrapper_(std::move(wrapper)) {}

StreamConsumerInfo::StreamConsumerInfo(std::string tid_text, std::string stream_id,
                                       int32_t spatial_layer, int32_t sub_model,
                                       std::shared_ptr<sfuclient::Transport> stream_transport,
                                       std::unique_ptr<ConsumerWrapper> wrapper)
    : StreamInfo(std::move(stream_id)),
      streamTransport(std::move(stream_transport)),
      spatialLayer(spatial_layer),
      requestedSpatialLayer(spatial_layer),
      subModel(sub_model),
      tid(std::move(tid_text)),
      wrapper_(std::move(wrapper)) {
  kind = kKindStreamVideo;
  // Reads the base's streamId member, because the stream_id argument was already moved into the
  // base. For example, "r.p1.cam.0" gives peer id "p1".
  peerId = PeerIdFromStreamId(streamId);
}

StreamConsumerInfo::~StreamConsumerInfo() { release(); }

void StreamConsumerInfo::CloseByKind(const char* what) {
  // A record whose kind was never set closes nothing. The error is logged only if a consumer id
  // was assigned.
  if (kind == kKindUndefine) {
    if (!consumerId.empty()) {
      RTC_LOG(LS_ERROR) << what << " kind undefine but consumer is not null";
    }
    return;
  }
  if (wrapper_->consumer) wrapper_->consumer->Close();
}

void StreamConsumerInfo::release() {
  // The null check guards CloseByKind's dereference and turns a second release, including the one
  // in the destructor, into a no-op.
  if (!wrapper_) return;
  RTC_LOG(LS_INFO) << "releaseConsumer start";
  CloseByKind("releaseConsumer");
  // The consumer is closed before the wrapper holding its reference is dropped.
  wrapper_.reset();
  streamTransport.reset();
  RTC_LOG(LS_INFO) << "releaseConsumer end";
}

void StreamConsumerInfo::close() {
  if (!wrapper_) return;
  RTC_LOG(LS_INFO) << "closeConsumer start";
  CloseByKind("closeConsumer");
  RTC_LOG(LS_INFO) << "closeConsumer end";
}

}  // namespace stream
}  // namespace client
}  // namespace vexo
