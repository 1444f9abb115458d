/*
 * Plays a queued string of DTMF tones one timed step at a time. InsertDtmf first checks the limits
 * and the provider. It then stores the tones, duration and gap, cancels any step still waiting and
 * schedules the first step 1 ms later. Each DoInsertDtmf step takes the next recognised character,
 * gives its event code to the provider (or only waits, for a comma), reports it to the observer,
 * removes it from tones_ and schedules the next step. When no tone is left, a final step reports
 * an empty tone and stops. All of this, including loss of the provider through its destroyed
 * signal, runs on the signalling thread.
 */
#include "pc/dtmf_sender.h"

#include <ctype.h>
#include <string.h>

#include <utility>

#include "rtc_base/async_invoker.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

// The tone characters in event-code order, after the pause (RFC 4733 §3.2:
// 0-9 are events 0-9, * is 10, # is 11, A-D are 12-15).
constexpr char kDtmfTonesInCodeOrder[] = ",0123456789*#ABCD";

// Posts the steps as delayed calls to the signalling thread.
class ThreadDtmfStepScheduler : public DtmfStepScheduler {
 public:
  explicit ThreadDtmfStepScheduler(rtc::Thread* thread) : thread_(thread) {}
  void Schedule(const rtc::Location& posted_from, int delay_ms, std::function<void()> step) override {
    // The delayed call runs on thread_ through invoker_, so the Clear in CancelAll drops any call
    // that has not run yet.
    invoker_.AsyncInvokeDelayed<void>(posted_from, thread_, std::move(step), delay_ms);
  }
  void CancelAll() override { invoker_.Clear(); }

 private:
  rtc::Thread* const thread_;
  rtc::AsyncInvoker invoker_;
};

}  // namespace

// Uppercases first, so 'a'-'d' map like 'A'-'D'. The code is the character's index in
// kDtmfTonesInCodeOrder minus one: ',' is at index 0 and gives -1, and 'a' becomes 'A' at index 13
// and gives 12. `code` is written only on success.
bool GetDtmfCode(char tone, int* code) {
  const char upper = static_cast<char>(toupper(static_cast<unsigned char>(tone)));
  // strchr would find the table's own terminator for '\0', so that character has to be refused
  // before the lookup.
  if (upper == '\0') return false;
  const char* found = strchr(kDtmfTonesInCodeOrder, upper);
  if (found == nullptr) return false;
  *code = static_cast<int>(found - kDtmfTonesInCodeOrder) - 1;
  return true;
}

rtc::scoped_refptr<DtmfSender> DtmfSender::Create(rtc::Thread* signaling_thread,
                                                  DtmfProviderInterface* provider) {
  // Checked here as well, so that no scheduler is built for a missing thread.
  if (signaling_thread == nullptr) return nullptr;
  return CreateWithScheduler(signaling_thread, provider,
                             std::make_unique<ThreadDtmfStepScheduler>(signaling_thread));
}

rtc::scoped_refptr<DtmfSender> DtmfSender::CreateWithScheduler(rtc::Thread* signaling_thread,
                                                               DtmfProviderInterface* provider,
                                                               std::unique_ptr<DtmfStepScheduler> scheduler) {
  if (signaling_thread == nullptr) return nullptr;
  return rtc::scoped_refptr<DtmfSender>(
      new rtc::RefCountedObject<DtmfSender>(signaling_thread, provider, std::move(scheduler)));
}

DtmfSender::DtmfSender(rtc::Thread* signaling_thread, DtmfProviderInterface* provider,
                       std::unique_ptr<DtmfStepScheduler> scheduler)
    : signaling_thread_(signaling_thread), provider_(provider), scheduler_(std::move(scheduler)) {
  // A sender can be made without a provider, but then CanInsertDtmf is false and every InsertDtmf
  // is refused.
  if (provider_ != nullptr) {
    provider_->GetDestroyedSignal()->connect(this, &DtmfSender::OnProviderDestroyed);
  }
}

DtmfSender::~DtmfSender() {
  // Cancelling first means no queued step can call DoInsertDtmf on a sender that is being
  // destroyed. disconnect_all then stops the provider's destroyed signal from reaching it.
  scheduler_->CancelAll();
  disconnect_all();
}

// Only one observer is held, and it is not owned; a new registration replaces the old one.
void DtmfSender::RegisterObserver(DtmfSenderObserverInterface* observer) { observer_ = observer; }

void DtmfSender::UnregisterObserver() { observer_ = nullptr; }

bool DtmfSender::CanInsertDtmf() {
  RTC_CHECK(signaling_thread_->IsCurrent());
  return provider_ != nullptr && provider_->CanInsertDtmf();
}

bool DtmfSender::InsertDtmf(const std::string& tones, int duration, int inter_tone_gap) {
  RTC_CHECK(signaling_thread_->IsCurrent());
  // Checked before the provider. Nothing is stored on refusal, so tones(), duration() and
  // inter_tone_gap() keep the last accepted values.
  if (duration > kMaxDurationMs || duration < kMinDurationMs || inter_tone_gap < kMinInterToneGapMs) {
    RTC_LOG(LS_ERROR) << "InsertDtmf is called with invalid duration or tones gap. The duration cannot be more than "
                      << kMaxDurationMs << "ms or less than " << kMinDurationMs
                      << "ms. The gap between tones must be at least " << kMinInterToneGapMs << "ms.";
    return false;
  }
  if (!CanInsertDtmf()) {
    RTC_LOG(LS_ERROR) << "InsertDtmf is called on DtmfSender that can't send DTMF.";
    return false;
  }
  tones_ = tones;
  duration_ = duration;
  inter_tone_gap_ = inter_tone_gap;
  // A running sequence stops here; the new tones replace it.
  scheduler_->CancelAll();
  // The first tone plays 1 ms after the call rather than inside it, so InsertDtmf returns before
  // any observer callback.
  ScheduleStep(RTC_FROM_HERE_WITH_FUNCTION("InsertDtmf"), 1);
  return true;
}

std::string DtmfSender::tones() const { return tones_; }

int DtmfSender::duration() const { return duration_; }

int DtmfSender::inter_tone_gap() const { return inter_tone_gap_; }

void DtmfSender::ScheduleStep(const rtc::Location& posted_from, int delay_ms) {
  // The scheduler is owned by this sender and cancelled in its destructor, so
  // a step never outlives it.
  scheduler_->Schedule(posted_from, delay_ms, [this] { DoInsertDtmf(); });
}

// Characters that are not tones are skipped without a log. If no tone is found, tones_ is cleared,
// the observer hears an empty tone once, and no further step is scheduled, which ends the chain.
void DtmfSender::DoInsertDtmf() {
  RTC_CHECK(signaling_thread_->IsCurrent());
  size_t first_tone_pos = tones_.size();
  int code = 0;
  for (size_t i = 0; i < tones_.size(); ++i) {
    if (GetDtmfCode(tones_[i], &code)) {
      first_tone_pos = i;
      break;
    }
  }
  if (first_tone_pos == tones_.size()) {
    tones_.clear();
    if (observer_ != nullptr) {
      observer_->OnToneEvent(std::string(), tones_);
      observer_->OnTone(std::string());
    }
    return;
  }

  int next_delay_ms = 0;
  // A comma plays nothing and only waits 2000 ms. A tone waits its duration plus the gap, e.g. 100
  // + 70 = 170 ms.
  if (code == -1) {
    next_delay_ms = kCommaDelayMs;
  } else {
    // On either failure the step returns without erasing the tone or scheduling another step, so
    // the chain ends and tones() still holds the unplayed tone.
    if (provider_ == nullptr) {
      RTC_LOG(LS_ERROR) << "The DtmfProvider has been destroyed.";
      return;
    }
    if (!provider_->InsertDtmf(code, duration_)) {
      RTC_LOG(LS_ERROR) << "The DtmfProvider can no longer send DTMF.";
      return;
    }
    next_delay_ms = duration_ + inter_tone_gap_;
  }

  const std::string tone = tones_.substr(first_tone_pos, 1);
  if (observer_ != nullptr) {
    // The second argument is what remains after this tone, e.g. "a,#" while '1' of "1a,#" plays.
    observer_->OnToneEvent(tone, tones_.substr(first_tone_pos + 1));
    observer_->OnTone(tone);
  }
  // Erasing up to and including the tone also removes any skipped characters in front of it.
  tones_.erase(0, first_tone_pos + 1);
  ScheduleStep(RTC_FROM_HERE_WITH_FUNCTION("DoInsertDtmf"), next_delay_ms);
}

void DtmfSender::OnProviderDestroyed() {
  RTC_LOG(LS_INFO) << "The Dtmf provider is deleted. Clear the sending queue.";
  // Pending steps are dropped and provider_ is cleared, so later CanInsertDtmf and InsertDtmf
  // calls return false.
  scheduler_->CancelAll();
  provider_ = nullptr;
}

}  // namespace vrtc
