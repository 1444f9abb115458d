/*
 * Gives streams their shared behaviour: events posted as thread messages and raised later by
 * OnMessage, a WriteAll loop over Write, and an adapter that forwards each call to a wrapped
 * stream and re-raises its events. PostEvent allocates the event data and OnMessage frees it, so
 * that data lives until the message is handled.
 */
#include "rtc_base/stream.h"

#include "rtc_base/location.h"

namespace rtc {

StreamInterface::StreamInterface() = default;

StreamInterface::~StreamInterface() = default;

void StreamInterface::OnMessage(Message* msg) {
  if (msg->message_id != MSG_POST_EVENT) {
    return;
  }
  // The cast holds because PostEvent attaches a StreamEventData to each MSG_POST_EVENT message it
  // posts.
  StreamEventData* pe = static_cast<StreamEventData*>(msg->pdata);
  SignalEvent(this, pe->events, pe->error);
  // Freed here and cleared so the message no longer points at freed data.
  delete msg->pdata;
  msg->pdata = nullptr;
}

bool StreamInterface::Flush() {
  return false;
}

int StreamInterface::SetOption(int value) {
  int previous = option_;
  option_ = value;
  return previous;
}

void StreamInterface::PostEvent(Thread* thread, int events, int error) {
  // The location names this function for the message loop's statistics.
  thread->Post(Location("PostEvent", "../../rtc_base/stream.cc:49"), this,
               MSG_POST_EVENT, new StreamEventData(events, error));
}

void StreamInterface::PostEvent(int events, int error) {
  PostEvent(Thread::Current(), events, error);
}

StreamResult StreamInterface::WriteAll(const void* data, size_t data_len,
                                       size_t* written, int* error) {
  StreamResult result = SR_SUCCESS;
  size_t total_written = 0;
  // An empty write skips the loop and succeeds with zero written. A failure keeps the bytes
  // already written in the total: chunks of 4 into room for 6 give 4 + 2, then SR_BLOCK with 6
  // reported.
  while (total_written < data_len) {
    size_t current_written = 0;
    result = Write(static_cast<const uint8_t*>(data) + total_written,
                   data_len - total_written, &current_written, error);
    if (result != SR_SUCCESS) {
      break;
    }
    total_written += current_written;
  }
  if (written) {
    *written = total_written;
  }
  return result;
}

StreamAdapterInterface::StreamAdapterInterface(StreamInterface* stream,
                                               bool owned)
    : stream_(stream), owned_(owned) {
  // A null stream is accepted and simply not connected.
  if (stream_) {
    stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
  }
}

StreamAdapterInterface::~StreamAdapterInterface() {
  if (owned_) {
    delete stream_;
  }
}

// This and the other forwarders dereference stream_ without a check, so a wrapped stream must be
// attached.
StreamState StreamAdapterInterface::GetState() const {
  return stream_->GetState();
}

StreamResult StreamAdapterInterface::Read(void* buffer, size_t buffer_len,
                                          size_t* read, int* error) {
  return stream_->Read(buffer, buffer_len, read, error);
}

StreamResult StreamAdapterInterface::Write(const void* data, size_t data_len,
                                           size_t* written, int* error) {
  return stream_->Write(data, data_len, written, error);
}

void StreamAdapterInterface::Close() {
  stream_->Close();
}

bool StreamAdapterInterface::Flush() {
  return stream_->Flush();
}

void StreamAdapterInterface::Attach(StreamInterface* stream, bool owned) {
  // Disconnect before deleting, so the old stream's signal keeps no reference to this adapter.
  if (stream_ != nullptr) {
    stream_->SignalEvent.disconnect(this);
  }
  if (owned_) {
    delete stream_;
  }
  stream_ = stream;
  owned_ = owned;
  if (stream_ != nullptr) {
    stream_->SignalEvent.connect(this, &StreamAdapterInterface::OnEvent);
  }
}

StreamInterface* StreamAdapterInterface::Detach() {
  if (stream_ != nullptr) {
    stream_->SignalEvent.disconnect(this);
  }
  // owned_ is left as it was. With stream_ null the destructor then deletes nullptr, which does
  // nothing, so the caller now owns the stream.
  StreamInterface* stream = stream_;
  stream_ = nullptr;
  return stream;
}

void StreamAdapterInterface::OnEvent(StreamInterface* stream, int events,
                                     int error) {
  (void)stream;
  // The source is replaced by this adapter, so listeners never see the wrapped stream.
  SignalEvent(this, events, error);
}

}  // namespace rtc
