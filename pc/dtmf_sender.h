// Plays a string of DTMF tones on an audio sender, one tone at a time, with a
// tone duration and a gap between tones, and tells an observer about every
// tone it plays. The audio RTP sender is its provider and creates it;
// applications reach it through the DTMF sender proxy.
//
//   rtc::scoped_refptr<vrtc::DtmfSender> dtmf =
//       vrtc::DtmfSender::Create(signaling_thread, audio_sender);
//   dtmf->RegisterObserver(&observer);
//   dtmf->InsertDtmf("1a,#", 100, 70);   // codes 1, 12, a 2 s pause, then 11
//
// Everything, the timed steps included, runs on the signalling thread.
#ifndef PC_DTMF_SENDER_H_
#define PC_DTMF_SENDER_H_

#include <functional>
#include <memory>
#include <string>

#include "api/dtmf_sender_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/location.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

// What plays the tones: the audio RTP sender.
class DtmfProviderInterface {
 public:
  virtual bool CanInsertDtmf() = 0;
  // `code` is the RFC 4733 event code.
  virtual bool InsertDtmf(int code, int duration_ms) = 0;
  // Raised when the provider goes away.
  virtual sigslot::signal<>* GetDestroyedSignal() = 0;

 protected:
  virtual ~DtmfProviderInterface() = default;
};

// Runs the sender's timed steps. The default posts delayed calls to the
// signalling thread; tests inject their own to step through time.
class DtmfStepScheduler {
 public:
  virtual ~DtmfStepScheduler() = default;
  virtual void Schedule(const rtc::Location& posted_from, int delay_ms, std::function<void()> step) = 0;
  // Drops every step not yet run.
  virtual void CancelAll() = 0;
};

class DtmfSender : public DtmfSenderInterface, public sigslot::has_slots<> {
 public:
  static constexpr int kMinDurationMs = 40;
  static constexpr int kMaxDurationMs = 6000;
  static constexpr int kMinInterToneGapMs = 30;
  static constexpr int kCommaDelayMs = 2000;
  static constexpr int kDefaultDurationMs = 100;
  static constexpr int kDefaultInterToneGapMs = 50;

  // Null without a thread.
  static rtc::scoped_refptr<DtmfSender> Create(rtc::Thread* signaling_thread, DtmfProviderInterface* provider);
  static rtc::scoped_refptr<DtmfSender> CreateWithScheduler(rtc::Thread* signaling_thread,
                                                            DtmfProviderInterface* provider,
                                                            std::unique_ptr<DtmfStepScheduler> scheduler);

  void RegisterObserver(DtmfSenderObserverInterface* observer) override;
  void UnregisterObserver() override;
  bool CanInsertDtmf() override;
  bool InsertDtmf(const std::string& tones, int duration, int inter_tone_gap) override;
  std::string tones() const override;
  int duration() const override;
  int inter_tone_gap() const override;

 protected:
  DtmfSender(rtc::Thread* signaling_thread, DtmfProviderInterface* provider,
             std::unique_ptr<DtmfStepScheduler> scheduler);
  ~DtmfSender() override;

 private:
  void DoInsertDtmf();
  void OnProviderDestroyed();
  void ScheduleStep(const rtc::Location& posted_from, int delay_ms);

  DtmfSenderObserverInterface* observer_ = nullptr;
  rtc::Thread* const signaling_thread_;
  DtmfProviderInterface* provider_;
  std::string tones_;
  int duration_ = kDefaultDurationMs;
  int inter_tone_gap_ = kDefaultInterToneGapMs;
  std::unique_ptr<DtmfStepScheduler> scheduler_;
};

// The RFC 4733 event code of a tone character ("," gives -1, a pause), or
// false for a character that is not a tone.
bool GetDtmfCode(char tone, int* code);

}  // namespace vrtc

#endif  // PC_DTMF_SENDER_H_
