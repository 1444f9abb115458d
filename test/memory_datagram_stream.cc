/*
 * Connects two stream ends through a shared Link that lives while either end does. A write copies
 * bytes into the other end's inbox and posts SE_READ to that end; a read takes from its own inbox.
 * Each end registers itself in the Link when built and removes itself when destroyed, so a write
 * to a destroyed or closed end is counted but dropped. The two free functions dispatch the current
 * thread's messages so posted events reach their handlers.
 */
#include "test/memory_datagram_stream.h"

#include <string.h>

#include <algorithm>

#include "rtc_base/message_queue.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace testing {

struct MemoryDatagramStream::Link {
  explicit Link(Mode mode) : mode(mode) {}
  const Mode mode;
  // What each side has to read.
  std::deque<std::vector<uint8_t>> inbox[2];
  // Null once that end is gone.
  MemoryDatagramStream* ends[2] = {nullptr, nullptr};
};

std::pair<std::unique_ptr<MemoryDatagramStream>, std::unique_ptr<MemoryDatagramStream>>
MemoryDatagramStream::CreatePair(Mode mode) {
  auto link = std::make_shared<Link>(mode);
  std::unique_ptr<MemoryDatagramStream> a(new MemoryDatagramStream(link, 0));
  std::unique_ptr<MemoryDatagramStream> b(new MemoryDatagramStream(link, 1));
  return {std::move(a), std::move(b)};
}

MemoryDatagramStream::MemoryDatagramStream(std::shared_ptr<Link> link, int side)
    : link_(std::move(link)), side_(side) {
  link_->ends[side_] = this;
}

MemoryDatagramStream::~MemoryDatagramStream() {
  link_->ends[side_] = nullptr;
}

StreamState MemoryDatagramStream::GetState() const {
  return state_;
}

StreamResult MemoryDatagramStream::Read(void* buffer, size_t buffer_len, size_t* read,
                                        int* /*error*/) {
  if (state_ == SS_CLOSED) return SR_EOS;
  std::deque<std::vector<uint8_t>>& inbox = link_->inbox[side_];
  if (inbox.empty()) return SR_BLOCK;

  std::vector<uint8_t>& front = inbox.front();
  size_t n = std::min(buffer_len, front.size());
  memcpy(buffer, front.data(), n);
  // Example: a 10-byte datagram read into a 4-byte buffer yields 4 bytes. Datagram mode discards
  // the other 6, while byte-stream mode keeps them at the front for the next read.
  if (link_->mode == Mode::kDatagram || n == front.size()) {
    // A datagram socket drops what did not fit.
    inbox.pop_front();
  } else {
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (read != nullptr) *read = n;
  return SR_SUCCESS;
}

StreamResult MemoryDatagramStream::Write(const void* data, size_t data_len, size_t* written,
                                         int* error) {
  // An end held in SS_OPENING by SetOpening fails writes, just as a closed end does.
  if (state_ != SS_OPEN) {
    if (error != nullptr) *error = -1;
    return SR_ERROR;
  }
  if (write_blocked_) return SR_BLOCK;

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> datagram(bytes, bytes + data_len);
  // The full length is reported before the filter runs, so a truncated or dropped datagram still
  // looks wholly written to the caller.
  if (written != nullptr) *written = data_len;
  if (send_filter_ && !send_filter_(&datagram)) return SR_SUCCESS;

  sent_sizes_.push_back(datagram.size());
  int other = 1 - side_;
  MemoryDatagramStream* peer = link_->ends[other];
  // The datagram is already counted in sent_sizes even when no end receives it.
  if (peer == nullptr || peer->state_ == SS_CLOSED) return SR_SUCCESS;
  link_->inbox[other].push_back(std::move(datagram));
  peer->PostEvent(SE_READ, 0);
  return SR_SUCCESS;
}

void MemoryDatagramStream::Close() {
  if (state_ == SS_CLOSED) return;
  state_ = SS_CLOSED;
  // Unread datagrams are discarded; later writes from the peer are dropped in Write.
  link_->inbox[side_].clear();
  MemoryDatagramStream* peer = link_->ends[1 - side_];
  if (peer != nullptr && peer->state_ != SS_CLOSED) peer->PostEvent(SE_CLOSE, 0);
}

void MemoryDatagramStream::SetOpening() {
  state_ = SS_OPENING;
}

void MemoryDatagramStream::Open() {
  state_ = SS_OPEN;
  PostEvent(SE_OPEN, 0);
}

void MemoryDatagramStream::SetWriteBlocked(bool blocked) {
  bool was_blocked = write_blocked_;
  write_blocked_ = blocked;
  // Only a change from blocked to unblocked posts SE_WRITE, so unblocking twice posts once.
  if (was_blocked && !blocked) PostEvent(SE_WRITE, 0);
}

size_t MemoryDatagramStream::pending() const {
  return link_->inbox[side_].size();
}

int MemoryDatagramStream::SetOption(int value) {
  last_option_ = value;
  return StreamInterface::SetOption(value);
}

void ProcessPendingMessages() {
  Thread* thread = Thread::Current();
  // A zero wait returns only messages due now; a due message posted while dispatching is handled
  // in the same loop.
  Message msg;
  while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
}

bool ProcessMessagesUntil(const std::function<bool()>& done, int timeout_ms) {
  Thread* thread = Thread::Current();
  int64_t deadline = MonotonicMillis() + timeout_ms;
  while (!done()) {
    // Example: with 25 ms left, the waits below last at most 10, 10 and 5 ms.
    int64_t left = deadline - MonotonicMillis();
    if (left <= 0) break;
    Message msg;
    // Waits for the next (possibly delayed) message, at most 10 ms at a time
    // so the condition is checked often.
    if (thread->Get(&msg, static_cast<int>(std::min<int64_t>(left, 10)))) thread->Dispatch(&msg);
  }
  // done() is evaluated once more, so a condition met by the last dispatch, or just at the
  // deadline, still counts.
  return done();
}

}  // namespace testing
}  // namespace rtc
