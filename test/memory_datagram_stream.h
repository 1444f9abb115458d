// Two connected in-memory streams for testing stream adapters without a
// network: whatever one end writes, the other end reads.
//
//   auto [a, b] = rtc::testing::MemoryDatagramStream::CreatePair();
//   a->Write("ping", 4, &written, &error);   // b gets an SE_READ event
//   rtc::testing::ProcessPendingMessages();  // ... delivered here
//   b->Read(buffer, sizeof(buffer), &read, &error);
//
// In datagram mode (the default) every write is one datagram and every read
// returns one whole datagram, cut to the reader's buffer as a datagram socket
// cuts it; in byte-stream mode reads take any number of the bytes written.
// Events are posted to the calling thread (rtc::Thread::Current()), so they
// arrive when the test dispatches that thread's messages, never inside the
// call that caused them.
//
// Tests can hold an end in the opening state, block its writes, look at and
// change (truncate, drop) every datagram it sends, and count what it sent.
#ifndef TEST_MEMORY_DATAGRAM_STREAM_H_
#define TEST_MEMORY_DATAGRAM_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "rtc_base/stream.h"

namespace rtc {
namespace testing {

class MemoryDatagramStream : public StreamInterface {
 public:
  enum class Mode { kDatagram, kByteStream };

  // Two ends, both open, connected to each other.
  static std::pair<std::unique_ptr<MemoryDatagramStream>, std::unique_ptr<MemoryDatagramStream>>
  CreatePair(Mode mode = Mode::kDatagram);

  ~MemoryDatagramStream() override;

  StreamState GetState() const override;
  // SR_BLOCK when nothing is waiting; SR_EOS once closed.
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  // Everything is taken at once (unless writes are blocked) and an SE_READ
  // event is posted to the other end.
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  // This end stops; the other end gets an SE_CLOSE event with error 0.
  void Close() override;

  // Holds the stream in SS_OPENING until Open() (which posts SE_OPEN).
  void SetOpening();
  void Open();

  // While blocked, Write answers SR_BLOCK; unblocking posts SE_WRITE.
  void SetWriteBlocked(bool blocked);

  // Sees every datagram this end sends; may change it, or return false to
  // drop it.
  using SendFilter = std::function<bool(std::vector<uint8_t>* datagram)>;
  void SetSendFilter(SendFilter filter) { send_filter_ = std::move(filter); }

  // Sizes of the datagrams this end handed to the link (after the filter;
  // dropped ones are not counted).
  const std::vector<size_t>& sent_sizes() const { return sent_sizes_; }
  size_t datagrams_sent() const { return sent_sizes_.size(); }
  // Datagrams (or chunks, in byte-stream mode) waiting to be read here.
  size_t pending() const;

  // The last value given to SetOption.
  int last_option() const { return last_option_; }
  int SetOption(int value) override;

 private:
  struct Link;
  MemoryDatagramStream(std::shared_ptr<Link> link, int side);

  std::shared_ptr<Link> link_;
  const int side_;
  StreamState state_ = SS_OPEN;
  bool write_blocked_ = false;
  SendFilter send_filter_;
  std::vector<size_t> sent_sizes_;
  int last_option_ = StreamInterface::kDefaultOption;
};

// Dispatches every message of the current thread that is due now.
void ProcessPendingMessages();

// Dispatches the current thread's messages until `done` holds or `timeout_ms`
// of real time passed (waiting for delayed messages meanwhile); returns
// `done()`.
bool ProcessMessagesUntil(const std::function<bool()>& done, int timeout_ms);

}  // namespace testing
}  // namespace rtc

#endif  // TEST_MEMORY_DATAGRAM_STREAM_H_
