// The room client's bookkeeping entries for published and subscribed
// streams: the ids the room service uses, tied to the SFU objects (producers,
// consumers and their data-channel forms) that the records can close.
//
//   auto wrapper = std::make_unique<ProducerWrapper>();
//   wrapper->producer = RefSfuObject(producer);        // any type with Close()
//   auto record = std::make_unique<StreamProducerInfo>(stream_id, producer_id,
//                                                      std::move(wrapper));
//   record->kind = kKindAudio;
//   record->close();     // closes the producer, keeps the wrapper
//   record->release();   // closes it and drops the wrapper
//
// A record only closes its SFU object; it never destroys it. Records carry no
// lock and are used on the room client's thread only.
#ifndef VEXO_CLIENT_STREAM_STREAM_INFO_H_
#define VEXO_CLIENT_STREAM_STREAM_INFO_H_

#include <stdint.h>

#include <memory>
#include <string>

namespace vexo {
namespace client {
namespace stream {

enum StreamKind : int32_t {
  kKindUndefine = 0,     // not set yet
  kKindAudio = 1,        // audio track, also the room-wide audio consumers
  kKindVideo = 2,        // video over the room's ordinary transports
  kKindStreamVideo = 3,  // video over a stream transport of its own
  kKindData = 4,         // data producer or data consumer
  kKindAll = 5,          // query value only: every kind
};

// The kind as the room service and the listener name it ("audio", "video",
// "video2", "data", "all"); "undefine" for anything else.
inline const char* KindName(int32_t kind) {
  static const char* const kNames[] = {"undefine", "audio", "video", "video2", "data", "all"};
  return kind >= kKindUndefine && kind <= kKindAll ? kNames[kind] : "undefine";
}

// The one thing a record does with its SFU object: close it. Closing twice
// is harmless on the SFU side.
class SfuObjectRef {
 public:
  virtual ~SfuObjectRef() = default;
  virtual void Close() = 0;
};

template <typename T>
class TypedSfuObjectRef final : public SfuObjectRef {
 public:
  explicit TypedSfuObjectRef(T* object) : object_(object) {}
  void Close() override {
    if (object_ != nullptr) object_->Close();
  }
  T* get() const { return object_; }

 private:
  T* object_;  // not owned
};

// Null for a null object, so that "the wrapper holds no object" reads the
// same whichever way it was built.
template <typename T>
std::unique_ptr<SfuObjectRef> RefSfuObject(T* object) {
  if (object == nullptr) return nullptr;
  return std::make_unique<TypedSfuObjectRef<T>>(object);
}

// The typed object behind `ref`, or null when it holds another type.
template <typename T>
T* SfuObjectAs(const std::unique_ptr<SfuObjectRef>& ref) {
  auto* typed = dynamic_cast<TypedSfuObjectRef<T>*>(ref.get());
  return typed != nullptr ? typed->get() : nullptr;
}

// The producer (audio, video) or data producer (data) of a producer record.
struct ProducerWrapper {
  std::unique_ptr<SfuObjectRef> producer;  // may be null
  std::string streamId;
};

// The consumer or data consumer of a consumer record.
struct ConsumerWrapper {
  std::unique_ptr<SfuObjectRef> consumer;  // may be null
  std::string peerLabel;  // remote peer id, or "common" for room-wide audio
  std::string streamId;
};

class StreamInfo {
 public:
  virtual ~StreamInfo() = default;
  StreamInfo(const StreamInfo&) = delete;
  StreamInfo& operator=(const StreamInfo&) = delete;

  // Closes the SFU object and drops the wrapper.
  virtual void release() = 0;
  // Closes the SFU object and keeps the wrapper.
  virtual void close() = 0;

  int32_t kind = kKindUndefine;
  std::string peerId;
  std::string streamId;
  bool isNeed = false;
  int32_t consumeState = 0;  // 0 none, 1 requested, 2 consumer created

 protected:
  explicit StreamInfo(std::string stream_id) : streamId(std::move(stream_id)) {}
};

// The peer id inside a stream id: the second of at least four dot-separated
// parts, else empty.
std::string PeerIdFromStreamId(const std::string& stream_id);

}  // namespace stream
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_STREAM_STREAM_INFO_H_
