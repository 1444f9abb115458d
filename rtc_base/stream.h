// Byte streams: the abstraction that the DTLS/TLS stream adapter and the DTLS
// transport are built on.
//
// A stream has a state (closed, opening, open), reads and writes that answer
// with a StreamResult instead of blocking, and a signal that tells its owner
// when it became open, readable, writable or closed. Events can be posted to
// a thread, so that they reach the owner later on that thread rather than
// inside the call that caused them.
//
//   class Reader : public sigslot::has_slots<> {
//    public:
//     void OnEvent(rtc::StreamInterface* stream, int events, int error) {
//       if (events & rtc::SE_READ) {
//         char buf[1500];
//         size_t n;
//         while (stream->Read(buf, sizeof(buf), &n, nullptr) == rtc::SR_SUCCESS)
//           Consume(buf, n);
//       }
//     }
//   };
//   stream->SignalEvent.connect(&reader, &Reader::OnEvent);
//
// A stream adapter (StreamAdapterInterface) wraps another stream, forwards
// the calls to it and re-raises its events as its own.
#ifndef RTC_BASE_STREAM_H_
#define RTC_BASE_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/message_handler.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/thread.h"

namespace rtc {

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };

// SR_BLOCK: nothing can be done now; an SE_READ or SE_WRITE event follows
// when it can. SR_EOS: the stream has ended and will give no more data.
enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };

// Event bits of StreamInterface::SignalEvent, combined with "|".
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

// The payload of a posted stream event; owned by the posted message.
struct StreamEventData : public MessageData {
  StreamEventData(int ev, int er) : events(ev), error(er) {}
  int events;
  int error;
};

class StreamInterface : public MessageHandler {
 public:
  // Message id of posted stream events (PostEvent).
  enum { MSG_POST_EVENT = 0xF1F1 };

  // The option value a stream starts with (see SetOption).
  static constexpr int kDefaultOption = 14;

  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;
  ~StreamInterface() override;

  // Raises SignalEvent for a posted event (MSG_POST_EVENT) and frees its
  // data; other messages are ignored.
  void OnMessage(Message* msg) override;

  virtual StreamState GetState() const = 0;

  // Reads up to `buffer_len` bytes. On SR_SUCCESS `*read` (when given) holds
  // the count; on SR_ERROR `*error` (when given) may hold an error code.
  virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                            int* error) = 0;

  // Writes up to `data_len` bytes; SR_SUCCESS may have written fewer, as
  // `*written` (when given) tells.
  virtual StreamResult Write(const void* data, size_t data_len,
                             size_t* written, int* error) = 0;

  virtual void Close() = 0;

  // Pushes buffered data to where it goes. The base has nothing to flush and
  // answers false.
  virtual bool Flush();

  // Stores a stream-specific option value and returns the previous one. The
  // DTLS transport uses it to pass a per-packet value down to the stream
  // that carries its datagrams; the value starts at kDefaultOption.
  virtual int SetOption(int value);

  // Posts SignalEvent(this, events, error) to `thread` (or the current
  // thread), to be raised when that thread dispatches it.
  void PostEvent(Thread* thread, int events, int error);
  void PostEvent(int events, int error);

  // Calls Write on the remainder until everything is written or Write stops
  // succeeding; returns SR_SUCCESS once all is written, else the last
  // result. `*written` (when given) receives the total written.
  StreamResult WriteAll(const void* data, size_t data_len, size_t* written,
                        int* error);

  // (stream, events, error): SE_OPEN, SE_READ, SE_WRITE, SE_CLOSE bits; the
  // error is meaningful with SE_CLOSE.
  sigslot::signal<StreamInterface*, int, int> SignalEvent;

 protected:
  StreamInterface();

 private:
  int option_ = kDefaultOption;
};

// A stream that wraps another one. State, reads, writes, closing and
// flushing go to the wrapped stream; its events come back as this stream's
// own. The adapter deletes the wrapped stream when it owns it.
class StreamAdapterInterface : public StreamInterface,
                               public sigslot::has_slots<> {
 public:
  explicit StreamAdapterInterface(StreamInterface* stream, bool owned = true);
  ~StreamAdapterInterface() override;

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override;
  bool Flush() override;

  // Replaces the wrapped stream (deleting an owned previous one).
  void Attach(StreamInterface* stream, bool owned = true);
  // Lets go of the wrapped stream without deleting it and returns it.
  StreamInterface* Detach();

 protected:
  // Re-raises the wrapped stream's events with this adapter as the stream.
  virtual void OnEvent(StreamInterface* stream, int events, int error);

  StreamInterface* stream() { return stream_; }

 private:
  StreamInterface* stream_;
  bool owned_;
};

}  // namespace rtc

#endif  // RTC_BASE_STREAM_H_
