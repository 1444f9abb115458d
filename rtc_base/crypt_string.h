// An opaque holder of a password (proxy credentials). The clear text is only
// ever copied into a buffer the caller provides and wipes, so it does not
// linger in strings that are freed unwiped.
//
//   rtc::CryptString password = settings.password;  // copies the holder
//   std::vector<char> clear(password.GetLength() + 1);
//   password.CopyTo(clear.data(), true);
//   ... use, then wipe clear ...
//
// A default holder keeps an empty password.
#ifndef RTC_BASE_CRYPT_STRING_H_
#define RTC_BASE_CRYPT_STRING_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

namespace rtc {

class CryptStringImpl {
 public:
  virtual ~CryptStringImpl() = default;
  virtual size_t GetLength() const = 0;
  // Copies the characters to `dest`, followed by a NUL when asked.
  virtual void CopyTo(char* dest, bool nullterminate) const = 0;
  virtual std::string UrlEncode() const = 0;
  virtual CryptStringImpl* Copy() const = 0;
  virtual void CopyRawTo(std::vector<unsigned char>* dest) const = 0;
};

class EmptyCryptStringImpl : public CryptStringImpl {
 public:
  ~EmptyCryptStringImpl() override = default;
  size_t GetLength() const override { return 0; }
  void CopyTo(char* dest, bool nullterminate) const override {
    if (nullterminate) *dest = 0;
  }
  std::string UrlEncode() const override { return ""; }
  CryptStringImpl* Copy() const override { return new EmptyCryptStringImpl(); }
  void CopyRawTo(std::vector<unsigned char>* dest) const override { dest->clear(); }
};

class CryptString {
 public:
  CryptString() : impl_(new EmptyCryptStringImpl()) {}
  explicit CryptString(const CryptStringImpl& impl) : impl_(impl.Copy()) {}
  CryptString(const CryptString& other) : impl_(other.impl_->Copy()) {}
  CryptString& operator=(const CryptString& other) {
    if (this != &other) impl_.reset(other.impl_->Copy());
    return *this;
  }
  ~CryptString() = default;

  size_t GetLength() const { return impl_->GetLength(); }
  void CopyTo(char* dest, bool nullterminate) const { impl_->CopyTo(dest, nullterminate); }
  std::string UrlEncode() const { return impl_->UrlEncode(); }
  void CopyRawTo(std::vector<unsigned char>* dest) const { impl_->CopyRawTo(dest); }
  void Clear() { impl_.reset(new EmptyCryptStringImpl()); }

 private:
  std::unique_ptr<const CryptStringImpl> impl_;
};

}  // namespace rtc

#endif  // RTC_BASE_CRYPT_STRING_H_
