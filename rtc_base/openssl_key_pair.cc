/*
 * Makes, reads, writes and compares asymmetric key pairs through BoringSSL. Each OpenSSLKeyPair
 * holds exactly one reference to an EVP_PKEY and drops it in its destructor. Generate and
 * FromPrivateKeyPEMString hand a freshly created reference to the constructor, while GetReference
 * adds a reference so that several objects share one key. MakeKey builds RSA keys or NIST P-256 EC
 * keys from KeyParams. The PEM writers render into a memory BIO that BioText turns into a string.
 */
#include "rtc_base/openssl_key_pair.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/openssl_utility.h"

namespace rtc {
namespace {

// Returns an EVP_PKEY carrying one reference for the caller, or null. Every early return lets the
// unique_ptrs free whatever was built so far.
EVP_PKEY* MakeKey(const KeyParams& key_params) {
  RTC_LOG(LS_INFO) << "Making key pair";
  bssl::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
  if (key_params.type() == KT_RSA) {
    const RSAParams rsa_params = key_params.rsa_params();
    bssl::UniquePtr<BIGNUM> exponent(BN_new());
    bssl::UniquePtr<RSA> rsa(RSA_new());
    // The checks run left to right and stop at the first failure: allocation, setting the public
    // exponent, generating a key of mod_size bits, then handing the RSA object to pkey.
    if (!pkey || !exponent || !rsa || !BN_set_word(exponent.get(), rsa_params.pub_exp) ||
        !RSA_generate_key_ex(rsa.get(), rsa_params.mod_size, exponent.get(), nullptr) ||
        !EVP_PKEY_assign_RSA(pkey.get(), rsa.get())) {
      RTC_LOG(LS_ERROR) << "Failed to make RSA key pair";
      return nullptr;
    }
    rsa.release();  // now owned by pkey
  } else if (key_params.type() == KT_ECDSA) {
    // P-256 is the only curve this builds; any other ec_curve value fails here before anything is
    // generated.
    if (key_params.ec_curve() != EC_NIST_P256) {
      RTC_LOG(LS_ERROR) << "ECDSA key requested for unknown curve";
      return nullptr;
    }
    bssl::UniquePtr<EC_KEY> ec_key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    if (!pkey || !ec_key || !EC_KEY_generate_key(ec_key.get()) ||
        !EVP_PKEY_assign_EC_KEY(pkey.get(), ec_key.get())) {
      RTC_LOG(LS_ERROR) << "Failed to make EC key pair";
      return nullptr;
    }
    ec_key.release();  // now owned by pkey
  } else {
    RTC_LOG(LS_ERROR) << "Key type requested not understood";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "Returning key pair";
  // Ownership moves to the caller, who must pass it to OpenSSLKeyPair or free it.
  return pkey.release();
}

// The content of a memory BIO written as text, up to the zero byte the
// writer appended.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // An empty or unreadable BIO gives an empty string, which is also what the PEM writers return on
  // failure.
  if (length <= 0 || !data) return std::string();
  return std::string(data);
}

}  // namespace

OpenSSLKeyPair::OpenSSLKeyPair(EVP_PKEY* pkey) : pkey_(pkey) { RTC_DCHECK(pkey_ != nullptr); }

OpenSSLKeyPair::~OpenSSLKeyPair() { EVP_PKEY_free(pkey_); }

std::unique_ptr<OpenSSLKeyPair> OpenSSLKeyPair::Generate(const KeyParams& key_params) {
  // Errors the library queued while generating are written to the log here, not in MakeKey.
  EVP_PKEY* pkey = MakeKey(key_params);
  if (!pkey) {
    openssl::LogSSLErrors("Generating key pair");
    return nullptr;
  }
  return std::make_unique<OpenSSLKeyPair>(pkey);
}

std::unique_ptr<OpenSSLKeyPair> OpenSSLKeyPair::FromPrivateKeyPEMString(
    const std::string& pem_string) {
  // A length of -1 makes the BIO read up to the first zero byte of pem_string.
  bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem_string.c_str(), -1));
  if (!bio) {
    RTC_LOG(LS_ERROR) << "Failed to create a new BIO buffer.";
    return nullptr;
  }
  // End of data is final: no retry.
  BIO_set_mem_eof_return(bio.get(), 0);
  // An empty pass phrase: an encrypted key fails instead of prompting.
  char empty_passphrase[] = "";
  bssl::UniquePtr<EVP_PKEY> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, empty_passphrase));
  if (!pkey) {
    RTC_LOG(LS_ERROR) << "Failed to create the private key from PEM string.";
    return nullptr;
  }
  // A nonzero result means the key lacks parameters it needs to be used, so it is rejected rather
  // than stored.
  if (EVP_PKEY_missing_parameters(pkey.get()) != 0) {
    RTC_LOG(LS_ERROR) << "The resulting key pair is missing public key parameters.";
    return nullptr;
  }
  return std::make_unique<OpenSSLKeyPair>(pkey.release());
}

std::unique_ptr<OpenSSLKeyPair> OpenSSLKeyPair::GetReference() {
  // The added reference belongs to the new object; the key is freed only when the last holder's
  // destructor runs.
  EVP_PKEY_up_ref(pkey_);
  return std::make_unique<OpenSSLKeyPair>(pkey_);
}

std::string OpenSSLKeyPair::PrivateKeyToPEMString() const {
  bssl::UniquePtr<BIO> temp_memory_bio(BIO_new(BIO_s_mem()));
  if (!temp_memory_bio) {
    RTC_LOG_F(LS_ERROR) << "Failed to allocate temporary memory bio";
    return "";
  }
  // With no cipher and no pass phrase, the private key is written unencrypted.
  if (!PEM_write_bio_PrivateKey(temp_memory_bio.get(), pkey_, nullptr, nullptr, 0, nullptr,
                                nullptr)) {
    RTC_LOG_F(LS_ERROR) << "Failed to write private key";
    return "";
  }
  // The zero byte ends the text, so BioText can build its string without a length.
  BIO_write(temp_memory_bio.get(), "\0", 1);
  return BioText(temp_memory_bio.get());
}

std::string OpenSSLKeyPair::PublicKeyToPEMString() const {
  bssl::UniquePtr<BIO> temp_memory_bio(BIO_new(BIO_s_mem()));
  if (!temp_memory_bio) {
    RTC_LOG_F(LS_ERROR) << "Failed to allocate temporary memory bio";
    return "";
  }
  if (!PEM_write_bio_PUBKEY(temp_memory_bio.get(), pkey_)) {
    RTC_LOG_F(LS_ERROR) << "Failed to write public key";
    return "";
  }
  BIO_write(temp_memory_bio.get(), "\0", 1);
  return BioText(temp_memory_bio.get());
}

bool OpenSSLKeyPair::operator==(const OpenSSLKeyPair& other) const {
  // EVP_PKEY_cmp gives 1 for equal keys, and 0 or a negative value for different keys, mismatched
  // types or errors, so only 1 counts as equal.
  return EVP_PKEY_cmp(pkey_, other.pkey_) == 1;
}

}  // namespace rtc
