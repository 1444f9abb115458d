// The exceptions of the SFU client layer. The layer's own precondition checks
// do not throw: they write an error line ("... | throwing SfuClientTypeError:
// ...") and go on, or refuse with an empty result. These types travel where an
// operation cannot give any result at all.
//
//   try {
//     json extended = sfuclient::ortc::getExtendedRtpCapabilities(local, router);
//   } catch (const sfuclient::SfuClientError& error) {
//     RTC_LOG(LS_ERROR) << "device load failed: " << error.what();
//   }
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_ERRORS_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_ERRORS_H_

#include <stdexcept>
#include <string>

namespace sfuclient {

class SfuClientError : public std::runtime_error {
 public:
  explicit SfuClientError(const std::string& message) : std::runtime_error(message) {}
};

class SfuClientTypeError : public SfuClientError {
 public:
  explicit SfuClientTypeError(const std::string& message) : SfuClientError(message) {}
};

class SfuClientInvalidStateError : public SfuClientError {
 public:
  explicit SfuClientInvalidStateError(const std::string& message) : SfuClientError(message) {}
};

class SfuClientUnsupportedError : public SfuClientError {
 public:
  explicit SfuClientUnsupportedError(const std::string& message) : SfuClientError(message) {}
};

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_ERRORS_H_
