// Sets or clears one environment variable for the life of a test scope and
// restores it afterwards. Use only while the test runs no other thread, since
// the C library's environment is not thread-safe.
//
//   test::ScopedEnv env("NORVANE_NO_THREAD_PRIORITIES", nullptr);  // cleared
#ifndef TEST_SCOPED_ENV_H_
#define TEST_SCOPED_ENV_H_

#include <stdlib.h>

#include <string>

namespace test {

class ScopedEnv {
 public:
  // A null value removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_old_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const std::string name_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace test

#endif  // TEST_SCOPED_ENV_H_
