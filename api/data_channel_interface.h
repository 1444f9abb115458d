// The data-channel interfaces of the peer-connection API: one message, the
// creation settings, the observer and the reference-counted channel itself.
//
//   vrtc::DataChannelInit init;
//   init.negotiated = true;
//   init.id = 0;
//   auto channel = pc->CreateDataChannel("control", &init);
//   channel->RegisterObserver(&observer);
#ifndef API_DATA_CHANNEL_INTERFACE_H_
#define API_DATA_CHANNEL_INTERFACE_H_

#include <stdint.h>

#include <string>

#include "absl/types/optional.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

struct DataChannelInit {
  bool reliable = false;
  bool ordered = true;
  absl::optional<int32_t> maxRetransmitTime;
  absl::optional<int32_t> maxRetransmits;
  std::string protocol;
  bool negotiated = false;
  int32_t id = -1;
};

// One message; passed through unread by the layers above the channel.
struct DataBuffer {
  DataBuffer(const rtc::CopyOnWriteBuffer& data_in, bool binary_in) : data(data_in), binary(binary_in) {}
  explicit DataBuffer(const std::string& text) : data(text.data(), text.size()), binary(false) {}
  size_t size() const { return data.size(); }

  rtc::CopyOnWriteBuffer data;
  bool binary;
};

class DataChannelObserver {
 public:
  virtual void OnStateChange() = 0;
  virtual void OnMessage(const DataBuffer& buffer) = 0;
  virtual void OnBufferedAmountChange(uint64_t /*sent_data_size*/) {}

 protected:
  virtual ~DataChannelObserver() = default;
};

class DataChannelInterface : public rtc::RefCountInterface {
 public:
  enum DataState : int32_t { kConnecting = 0, kOpen = 1, kClosing = 2, kClosed = 3 };
  static constexpr uint16_t kNoLimit = 65535;

  virtual void RegisterObserver(DataChannelObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;
  virtual std::string label() const = 0;
  virtual bool reliable() const = 0;
  virtual bool ordered() const = 0;
  // The retransmission limits: 65535 when unset, or the optional itself.
  virtual uint16_t maxRetransmitTime() const { return static_cast<uint16_t>(maxPacketLifeTime().value_or(kNoLimit)); }
  virtual uint16_t maxRetransmits() const { return static_cast<uint16_t>(maxRetransmitsOpt().value_or(kNoLimit)); }
  virtual absl::optional<int> maxRetransmitsOpt() const { return absl::nullopt; }
  virtual absl::optional<int> maxPacketLifeTime() const { return absl::nullopt; }
  virtual std::string protocol() const = 0;
  virtual bool negotiated() const = 0;
  virtual int id() const = 0;
  virtual DataState state() const = 0;
  virtual uint32_t messages_sent() const { return 0; }
  virtual uint64_t bytes_sent() const { return 0; }
  virtual uint32_t messages_received() const { return 0; }
  virtual uint64_t bytes_received() const { return 0; }
  // Bytes accepted by Send and not yet handed to the transport.
  virtual uint64_t buffered_amount() const = 0;
  virtual void Close() = 0;
  virtual bool Send(const DataBuffer& buffer) = 0;

 protected:
  ~DataChannelInterface() override = default;
};

}  // namespace vrtc

#endif  // API_DATA_CHANNEL_INTERFACE_H_
