// The record of one subscribed stream (see stream-info.h). Records of kind
// kKindStreamVideo also hold the stream transport that carries them.
//
//   StreamConsumerInfo record(stream_id, std::move(wrapper));
//   record.setConsumerId(consumer_id);   // hasConsumer() now true
#ifndef VEXO_CLIENT_STREAM_STREAM_CONSUMER_H_
#define VEXO_CLIENT_STREAM_STREAM_CONSUMER_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "vexo_native/vexo/client/stream/stream-info.h"

namespace sfuclient {
class Transport;
}  // namespace sfuclient

namespace vexo {
namespace client {
namespace stream {

class StreamConsumerInfo final : public StreamInfo {
 public:
  StreamConsumerInfo(std::string stream_id, std::unique_ptr<ConsumerWrapper> wrapper);
  // A video record on a stream transport of its own: kind 3, both layers set
  // to `spatial_layer`, peer id taken from the stream id.
  StreamConsumerInfo(std::string tid, std::string stream_id, int32_t spatial_layer,
                     int32_t sub_model, std::shared_ptr<sfuclient::Transport> stream_transport,
                     std::unique_ptr<ConsumerWrapper> wrapper);
  ~StreamConsumerInfo() override;  // releases first

  void release() override;
  void close() override;

  bool hasConsumer() const { return wrapper_ != nullptr && !consumerId.empty(); }
  std::string getConsumerId() const { return consumerId; }
  void setConsumerId(const std::string& id) { consumerId = id; }
  int32_t getConsumeState() const { return consumeState; }
  void setConsumeState(int32_t state) { consumeState = state; }
  void setSpatialLayer(int32_t layer) { spatialLayer = layer; }
  void setRequestedSpatialLayer(int32_t layer) { requestedSpatialLayer = layer; }
  void setSubModel(int32_t model) { subModel = model; }
  ConsumerWrapper* wrapper() const { return wrapper_.get(); }

  std::shared_ptr<sfuclient::Transport> streamTransport;
  std::string consumerId;
  int32_t spatialLayer = 0;
  int32_t requestedSpatialLayer = 0;
  int32_t subModel = 0;
  std::string tid;

 private:
  void CloseByKind(const char* what);

  std::unique_ptr<ConsumerWrapper> wrapper_;
};

}  // namespace stream
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_STREAM_STREAM_CONSUMER_H_
