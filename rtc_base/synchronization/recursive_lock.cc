/*
 * Wraps a pthread mutex of the recursive type, so the holding thread can lock it again and other
 * threads wait until every lock has been undone.
 */
#include "rtc_base/synchronization/recursive_lock.h"

#include "rtc_base/checks.h"

namespace rtc {

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attributes;
  RTC_CHECK(pthread_mutexattr_init(&attributes) == 0);
  RTC_CHECK(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0);
  RTC_CHECK(pthread_mutex_init(&mutex_, &attributes) == 0);
  // The attributes are only read by pthread_mutex_init, so they can be released once it has run.
  pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(&mutex_); }

void RecursiveLock::Enter() { pthread_mutex_lock(&mutex_); }

void RecursiveLock::Leave() { pthread_mutex_unlock(&mutex_); }

}  // namespace rtc
