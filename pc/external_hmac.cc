#include "pc/external_hmac.h"

#include <stdlib.h>
#include <string.h>

#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// The context that follows the library's authentication record in one
// allocation.
struct ExternalHmacContext {
  uint8_t key[kExternalHmacMaxLength];
  int key_length;
};

struct ExternalHmacInstance {
  srtp_auth_t auth;
  ExternalHmacContext context;
};

// The tag the type writes: it stands for a tag computed elsewhere.
constexpr uint8_t kFixedTag[10] = {0xBA, 0xDD, 0xBA, 0xDD, 0xBA, 0xDD, 0xBA, 0xDD, 0xBA, 0xDD};

// RFC 2202 test case 1 (20 bytes of 0x0b, "Hi There"), with the fixed tag as
// the expected result so that the library's self-test of the type passes.
constexpr uint8_t kTestKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                                  0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
constexpr uint8_t kTestMessage[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};

const srtp_auth_test_case_t kExternalHmacTestCase = {
    20, kTestKey, 8, kTestMessage, 10, kFixedTag, nullptr,
};

const srtp_auth_type_t kExternalHmacType = {
    ExternalHmacAlloc,   ExternalHmacDealloc,
    ExternalHmacInit,    ExternalHmacCompute,
    ExternalHmacUpdate,  ExternalHmacStart,
    "external hmac sha-1 authentication",
    &kExternalHmacTestCase,
    kExternalHmacSha1,
};

}  // namespace

srtp_err_status_t ExternalHmacAlloc(srtp_auth_t** a, int key_len, int out_len) {
  if (key_len > kExternalHmacMaxLength || out_len > kExternalHmacMaxLength)
    return srtp_err_status_bad_param;
  auto* instance = static_cast<ExternalHmacInstance*>(calloc(1, sizeof(ExternalHmacInstance)));
  if (instance == nullptr) return srtp_err_status_alloc_fail;
  instance->auth.type = &kExternalHmacType;
  instance->auth.state = &instance->context;
  instance->auth.out_len = out_len;
  instance->auth.key_len = key_len;
  instance->auth.prefix_len = 0;
  *a = &instance->auth;
  return srtp_err_status_ok;
}

srtp_err_status_t ExternalHmacDealloc(srtp_auth_t* a) {
  // The record is the first member, so the instance starts where it does.
  auto* instance = reinterpret_cast<ExternalHmacInstance*>(a);
  // Wiped through a volatile pointer so that the key does not linger.
  volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(instance);
  for (size_t i = 0; i < sizeof(ExternalHmacInstance); ++i) bytes[i] = 0;
  free(instance);
  return srtp_err_status_ok;
}

srtp_err_status_t ExternalHmacInit(void* state, const uint8_t* key, int key_len) {
  if (key_len > kExternalHmacMaxLength || key_len < 0) return srtp_err_status_bad_param;
  auto* context = static_cast<ExternalHmacContext*>(state);
  memcpy(context->key, key, key_len);
  context->key_length = key_len;
  return srtp_err_status_ok;
}

srtp_err_status_t ExternalHmacStart(void* /*state*/) {
  return srtp_err_status_ok;
}

srtp_err_status_t ExternalHmacUpdate(void* /*state*/, const uint8_t* /*message*/,
                                     int /*msg_octets*/) {
  return srtp_err_status_ok;
}

srtp_err_status_t ExternalHmacCompute(void* /*state*/,
                                      const uint8_t* /*message*/,
                                      int /*msg_octets*/,
                                      int tag_len,
                                      uint8_t* result) {
  for (int i = 0; i < tag_len && i < static_cast<int>(sizeof(kFixedTag)); ++i)
    result[i] = kFixedTag[i];
  return srtp_err_status_ok;
}

srtp_err_status_t InstallExternalHmac() {
  srtp_err_status_t result = srtp_replace_auth_type(&kExternalHmacType, kExternalHmacSha1);
  if (result != srtp_err_status_ok) {
    RTC_LOG(LS_ERROR) << "Error in replacing default auth module, error: "
                      << static_cast<int>(result);
  }
  return result;
}

}  // namespace rtcmedia
