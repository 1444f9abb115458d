// TLS-library set-up of the audio engine library, run when its Java side
// loads it.
//
//   RTC_CHECK(rtc::ovelo::InitializeSSL()) << "Failed to InitializeSSL()";
#ifndef SDK_OVELO_RTC_BASE_SSL_ADAPTER_H_
#define SDK_OVELO_RTC_BASE_SSL_ADAPTER_H_

namespace rtc {
namespace ovelo {

// BoringSSL's one-time library initialisation (its processor-feature probe),
// once per process however often it is called; answers true.
bool InitializeSSL();

// Nothing to undo: answers true.
bool CleanupSSL();

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_SSL_ADAPTER_H_
