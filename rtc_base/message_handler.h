// The receiver of messages posted or sent to an rtc::Thread.
//
//   class Ticker : public rtc::MessageHandler {
//    public:
//     void OnMessage(rtc::Message* msg) override {
//       if (msg->message_id == kTick) ...
//     }
//   };
//   thread->PostDelayed(RTC_FROM_HERE, 100, &ticker, kTick);
//
// A handler may be destroyed with messages still queued for it: its destructor
// removes them from every queue of the process (deleting their data), so it
// never receives a message after it is gone.
#ifndef RTC_BASE_MESSAGE_HANDLER_H_
#define RTC_BASE_MESSAGE_HANDLER_H_

namespace rtc {

struct Message;

class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() = default;
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
};

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_HANDLER_H_
