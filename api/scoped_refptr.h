// rtc::scoped_refptr<T>: a smart pointer that holds one reference to an
// object with AddRef() and Release() (see rtc_base/ref_count.h).
//
// Copying takes another reference, moving hands the reference over, and
// destruction or reassignment releases it; the object deletes itself when
// the last reference goes.
//
//   rtc::scoped_refptr<VideoTrack> track = rtc::make_ref_counted<VideoTrack>(id);
//   rtc::scoped_refptr<VideoTrack> other = track;   // two references
//   other = nullptr;                                 // one again
//   Consume(std::move(track));                       // handed over, track is null
//
// release() gives up the pointer without releasing the reference: the caller
// then owns that reference and must call Release() itself.
#ifndef API_SCOPED_REFPTR_H_
#define API_SCOPED_REFPTR_H_

#include <stddef.h>

#include <functional>
#include <utility>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

template <class T>
class scoped_refptr {
 public:
  using element_type = T;

  scoped_refptr() : ptr_(nullptr) {}
  scoped_refptr(std::nullptr_t) : ptr_(nullptr) {}  // NOLINT(runtime/explicit)

  // Takes a new reference to `p` (implicit, so a freshly made object can be
  // assigned directly).
  scoped_refptr(T* p) : ptr_(p) {  // NOLINT(runtime/explicit)
    if (ptr_) ptr_->AddRef();
  }

  scoped_refptr(const scoped_refptr<T>& r) : ptr_(r.ptr_) {
    if (ptr_) ptr_->AddRef();
  }

  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : ptr_(r.get()) {
    if (ptr_) ptr_->AddRef();
  }

  scoped_refptr(scoped_refptr<T>&& r) noexcept : ptr_(r.release()) {}

  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}

  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }

  // Returns the pointer and forgets it without releasing: the caller now owns
  // the reference.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  scoped_refptr<T>& operator=(T* p) {
    // Reference the new object before releasing the old one, which may be
    // the last thing keeping the new one alive.
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }

  scoped_refptr<T>& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  scoped_refptr<T>& operator=(const scoped_refptr<T>& r) { return *this = r.ptr_; }

  template <typename U>
  scoped_refptr<T>& operator=(const scoped_refptr<U>& r) {
    return *this = r.get();
  }

  scoped_refptr<T>& operator=(scoped_refptr<T>&& r) noexcept {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }

  template <typename U>
  scoped_refptr<T>& operator=(scoped_refptr<U>&& r) noexcept {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }

  void swap(T** pp) noexcept {
    T* p = ptr_;
    ptr_ = *pp;
    *pp = p;
  }

  void swap(scoped_refptr<T>& r) noexcept { swap(&r.ptr_); }

 private:
  T* ptr_;
};

template <typename T>
void swap(scoped_refptr<T>& a, scoped_refptr<T>& b) noexcept {
  a.swap(b);
}

template <typename T, typename U>
bool operator==(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return !(a == b);
}

template <typename T>
bool operator==(const scoped_refptr<T>& a, std::nullptr_t) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const scoped_refptr<T>& a, std::nullptr_t) {
  return !(a == nullptr);
}
template <typename T>
bool operator==(std::nullptr_t, const scoped_refptr<T>& a) {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const scoped_refptr<T>& a) {
  return !(a == nullptr);
}

template <typename T, typename U>
bool operator==(const scoped_refptr<T>& a, const U* b) {
  return a.get() == b;
}
template <typename T, typename U>
bool operator!=(const scoped_refptr<T>& a, const U* b) {
  return !(a == b);
}
template <typename T, typename U>
bool operator==(const T* a, const scoped_refptr<U>& b) {
  return a == b.get();
}
template <typename T, typename U>
bool operator!=(const T* a, const scoped_refptr<U>& b) {
  return !(a == b);
}

// Ordering by address, so the pointers can key ordered containers.
template <typename T, typename U>
bool operator<(const scoped_refptr<T>& a, const scoped_refptr<U>& b) {
  return std::less<>()(a.get(), b.get());
}

}  // namespace rtc

#endif  // API_SCOPED_REFPTR_H_
