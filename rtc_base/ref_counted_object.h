// rtc::RefCountedObject<T> adds a thread-safe reference count to T, and
// rtc::make_ref_counted<T>(args...) creates one and returns it in an
// rtc::scoped_refptr.
//
//   class Frame : public rtc::RefCountInterface {
//    public:
//     explicit Frame(int size);
//   };
//   rtc::scoped_refptr<Frame> frame = rtc::make_ref_counted<Frame>(1024);
//
// T usually derives from rtc::RefCountInterface, whose AddRef() and Release()
// are implemented here. Any other type can be wrapped as well; make_ref_counted
// then returns a pointer to the RefCountedObject<T> itself:
//
//   rtc::scoped_refptr<rtc::RefCountedObject<std::string>> shared =
//       rtc::make_ref_counted<std::string>("text");
//
// The object starts with no reference; the first scoped_refptr takes one, and
// the Release() that drops the last deletes it.
#ifndef RTC_BASE_REF_COUNTED_OBJECT_H_
#define RTC_BASE_REF_COUNTED_OBJECT_H_

#include <type_traits>
#include <utility>

#include "api/scoped_refptr.h"
#include "rtc_base/internal/ref_counter.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

template <class T>
class RefCountedObject : public T {
 public:
  RefCountedObject() {}

  template <class P0>
  explicit RefCountedObject(P0&& p0) : T(std::forward<P0>(p0)) {}

  template <class P0, class P1, class... Ps>
  RefCountedObject(P0&& p0, P1&& p1, Ps&&... ps)
      : T(std::forward<P0>(p0), std::forward<P1>(p1), std::forward<Ps>(ps)...) {}

  RefCountedObject(const RefCountedObject&) = delete;
  RefCountedObject& operator=(const RefCountedObject&) = delete;

  // These override RefCountInterface's when T derives from it.
  virtual void AddRef() const { ref_count_.Increment(); }

  virtual RefCountReleaseStatus Release() const {
    const RefCountReleaseStatus status = ref_count_.Decrement();
    if (status == RefCountReleaseStatus::kDroppedLastRef) delete this;
    return status;
  }

  // True when the caller's reference is the only one, so the object may be
  // changed without other holders seeing it.
  virtual bool HasOneRef() const { return ref_count_.HasOneRef(); }

 protected:
  virtual ~RefCountedObject() {}

 private:
  mutable ref_count_internal::RefCounter ref_count_{0};
};

template <typename T, typename... Args>
typename std::enable_if<std::is_convertible<T*, RefCountInterface*>::value,
                        scoped_refptr<T>>::type
make_ref_counted(Args&&... args) {
  return scoped_refptr<T>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

template <typename T, typename... Args>
typename std::enable_if<!std::is_convertible<T*, RefCountInterface*>::value,
                        scoped_refptr<RefCountedObject<T>>>::type
make_ref_counted(Args&&... args) {
  return scoped_refptr<RefCountedObject<T>>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace rtc

#endif  // RTC_BASE_REF_COUNTED_OBJECT_H_
