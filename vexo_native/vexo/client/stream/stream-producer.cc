/*
 * Implements the stream-id peer lookup shared by both record types and the producer record's close
 * and release. While its wrapper exists, the record closes the producer through CloseByKind;
 * release then also drops the wrapper, after which both calls do nothing.
 */
#include "vexo_native/vexo/client/stream/stream-producer.h"

#include <utility>

#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace stream {

// Trace: for "r.p1.cam.0" the dots sit at 1 and 4 and a third follows, giving "p1". For "r.p1.cam"
// there is no third dot, giving empty. Extra fields beyond four do not change the result.
std::string PeerIdFromStreamId(const std::string& stream_id) {
  // Fields are counted without building them: the peer id is field 1 and at
  // least four fields must exist.
  size_t first_dot = stream_id.find('.');
  if (first_dot == std::string::npos) return std::string();
  size_t second_dot = stream_id.find('.', first_dot + 1);
  if (second_dot == std::string::npos) return std::string();
  if (stream_id.find('.', second_dot + 1) == std::string::npos) return std::string();
  return stream_id.substr(first_dot + 1, second_dot - first_dot - 1);
}

StreamProducerInfo::StreamProducerInfo(std::string stream_id, std::string producer_id,
                                       std::unique_ptr<ProducerWrapper> wrapper)
    : StreamInfo(std::move(stream_id)),
      producerId(std::move(producer_id)),
      wrapper_(std::move(wrapper)) {}

StreamProducerInfo::~StreamProducerInfo() { release(); }

void StreamProducerInfo::CloseByKind(const char* what) {
  // An undefined kind skips the close and logs on every call, whether or not the wrapper holds a
  // producer.
  if (kind == kKindUndefine) {
    RTC_LOG(LS_ERROR) << what << " kind undefine but producer is not null";
    return;
  }
  if (wrapper_->producer) wrapper_->producer->Close();
}

void StreamProducerInfo::release() {
  // Without a wrapper there is nothing to close. This also makes the destructor's release harmless
  // after an explicit one.
  if (!wrapper_) return;
  RTC_LOG(LS_INFO) << "releaseProducer start";
  CloseByKind("releaseProducer");
  // The wrapper is dropped only after its producer was closed.
  wrapper_.reset();
  RTC_LOG(LS_INFO) << "releaseProducer end";
}

void StreamProducerInfo::close() {
  // Close keeps the wrapper, so a later release closes the producer a second time.
  if (!wrapper_) return;
  RTC_LOG(LS_INFO) << "closeProducer start";
  CloseByKind("closeProducer");
  RTC_LOG(LS_INFO) << "closeProducer end";
}

}  // namespace stream
}  // namespace client
}  // namespace vexo
