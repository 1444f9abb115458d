// The interface of reference-counted objects.
//
// Shared media objects derive from rtc::RefCountInterface (usually through an
// interface of their own) and are created as rtc::RefCountedObject<T>, which
// supplies the counter; holders keep them in rtc::scoped_refptr<T>.
//
//   class AudioSource : public rtc::RefCountInterface { ... };
//   rtc::scoped_refptr<AudioSource> source =
//       rtc::make_ref_counted<LocalAudioSource>(options);
#ifndef RTC_BASE_REF_COUNT_H_
#define RTC_BASE_REF_COUNT_H_

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

// What Release() did: whether it dropped the last reference (and so deleted
// the object) or other references remain.
enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

class RefCountInterface {
 public:
  virtual void AddRef() const = 0;
  virtual RefCountReleaseStatus Release() const = 0;

 protected:
  // Objects are deleted by their last Release(), never by a holder.
  virtual ~RefCountInterface() = default;
};

}  // namespace rtc

#endif  // RTC_BASE_REF_COUNT_H_
