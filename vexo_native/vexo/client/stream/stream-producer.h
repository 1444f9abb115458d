// The record of one published stream (see stream-info.h).
//
//   StreamProducerInfo record(stream_id, producer_id, std::move(wrapper));
//   record.hasProducer();   // wrapper present and producer id not empty
#ifndef VEXO_CLIENT_STREAM_STREAM_PRODUCER_H_
#define VEXO_CLIENT_STREAM_STREAM_PRODUCER_H_

#include <memory>
#include <string>

#include "vexo_native/vexo/client/stream/stream-info.h"

namespace vexo {
namespace client {
namespace stream {

class StreamProducerInfo final : public StreamInfo {
 public:
  StreamProducerInfo(std::string stream_id, std::string producer_id,
                     std::unique_ptr<ProducerWrapper> wrapper);
  ~StreamProducerInfo() override;  // releases first

  void release() override;
  void close() override;

  bool hasProducer() const { return wrapper_ != nullptr && !producerId.empty(); }
  std::string getProducerId() const { return producerId; }
  ProducerWrapper* wrapper() const { return wrapper_.get(); }

  std::string producerId;

 private:
  // Closes the producer by kind; `what` names the operation in the log.
  void CloseByKind(const char* what);

  std::unique_ptr<ProducerWrapper> wrapper_;
};

}  // namespace stream
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_STREAM_STREAM_PRODUCER_H_
