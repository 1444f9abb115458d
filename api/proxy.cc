#include "api/proxy.h"

#include "rtc_base/logging.h"

namespace vrtc {
namespace internal {
namespace {

// Travels with the posted message. A queue deletes the data of every message
// it drops (posted while quitting, cleared, or left when the thread is
// destroyed), so deleting it is what releases the waiting caller; the
// message handler deletes it itself after running the method.
class ReleaseCallerWithMessage : public rtc::MessageData {
 public:
  explicit ReleaseCallerWithMessage(rtc::Event* done) : done_(done) {}
  ~ReleaseCallerWithMessage() override { done_->Set(); }

 private:
  rtc::Event* const done_;
};

}  // namespace

SynchronousMethodCall::SynchronousMethodCall(rtc::MessageHandler* proxy)
    : proxy_(proxy) {}

SynchronousMethodCall::~SynchronousMethodCall() = default;

bool SynchronousMethodCall::Invoke(const rtc::Location& posted_from, rtc::Thread* t) {
  if (t->IsCurrent()) {
    // Posting and waiting here would block the very thread that has to run
    // the message.
    proxy_->OnMessage(nullptr);
    return true;
  }
  if (t->IsQuitting()) {
    // A quitting thread drops posts: waiting would never end.
    RTC_LOG(LS_ERROR) << "Proxy call from " << posted_from.ToString()
                      << " refused: its thread is quitting";
    return false;
  }
  ran_ = false;
  t->Post(posted_from, this, 0, new ReleaseCallerWithMessage(&e_));
  // Waits without a limit; the event reports a probable dead lock after
  // three seconds and keeps waiting.
  e_.Wait(rtc::Event::kForever);
  if (!ran_) {
    RTC_LOG(LS_ERROR) << "Proxy call from " << posted_from.ToString()
                      << " dropped unrun: its thread stopped";
  }
  return ran_;
}

void SynchronousMethodCall::OnMessage(rtc::Message* msg) {
  proxy_->OnMessage(nullptr);
  ran_ = true;
  // Releases the caller; nothing of this object may be touched afterwards.
  delete msg->pdata;
  msg->pdata = nullptr;
}

}  // namespace internal
}  // namespace vrtc
