// Sends DTMF tones on an audio sender (RFC 4733 telephone events).
//
//   rtc::scoped_refptr<vrtc::DtmfSenderInterface> dtmf = sender->GetDtmfSender();
//   if (dtmf && dtmf->CanInsertDtmf()) dtmf->InsertDtmf("1234#", 100, 70);
#ifndef API_DTMF_SENDER_INTERFACE_H_
#define API_DTMF_SENDER_INTERFACE_H_

#include <string>

#include "rtc_base/ref_count.h"

namespace vrtc {

class DtmfSenderObserverInterface {
 public:
  // `tone` is empty once the buffer ran out. The sender calls both for every
  // tone, so neither default forwards to the other: an observer that keeps
  // only one of them hears each tone once.
  virtual void OnToneEvent(const std::string& /*tone*/, const std::string& /*tone_buffer*/) {}
  virtual void OnTone(const std::string& /*tone*/) {}

 protected:
  virtual ~DtmfSenderObserverInterface() = default;
};

class DtmfSenderInterface : public rtc::RefCountInterface {
 public:
  virtual void RegisterObserver(DtmfSenderObserverInterface* observer) = 0;
  virtual void UnregisterObserver() = 0;
  virtual bool CanInsertDtmf() = 0;
  // Durations in milliseconds; false when the tones or timings are refused.
  virtual bool InsertDtmf(const std::string& tones, int duration, int inter_tone_gap) = 0;
  virtual std::string tones() const = 0;
  virtual int duration() const = 0;
  virtual int inter_tone_gap() const = 0;

 protected:
  ~DtmfSenderInterface() override = default;
};

}  // namespace vrtc

#endif  // API_DTMF_SENDER_INTERFACE_H_
