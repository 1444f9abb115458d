#include "api/proxy.h"

namespace vrtc {
namespace internal {

SynchronousMethodCall::SynchronousMethodCall(rtc::MessageHandler* proxy)
    : proxy_(proxy) {}

SynchronousMethodCall::~SynchronousMethodCall() = default;

void SynchronousMethodCall::Invoke(const rtc::Location& posted_from,
                                   rtc::Thread* t) {
  if (t->IsCurrent()) {
    // Posting and waiting here would block the very thread that has to run
    // the message.
    proxy_->OnMessage(nullptr);
    return;
  }
  t->Post(posted_from, this, 0);
  // Waits without a limit; the event reports a probable dead lock after
  // three seconds and keeps waiting.
  e_.Wait(rtc::Event::kForever);
}

void SynchronousMethodCall::OnMessage(rtc::Message*) {
  proxy_->OnMessage(nullptr);
  e_.Set();
}

}  // namespace internal
}  // namespace vrtc
