// vrtc::FrameEncryptorInterface: end-to-end encryption of whole encoded
// frames before packetization, installed on a sender by the application.
//
//   size_t max = encryptor->GetMaxCiphertextByteSize(rtcmedia::MEDIA_TYPE_AUDIO, size);
//   std::vector<uint8_t> out(max);
//   size_t written = 0;
//   if (encryptor->Encrypt(rtcmedia::MEDIA_TYPE_AUDIO, ssrc, {}, payload, size,
//                          out.data(), out.size(), &written) != 0) { /* drop the frame */ }
#ifndef API_CRYPTO_FRAME_ENCRYPTOR_INTERFACE_H_
#define API_CRYPTO_FRAME_ENCRYPTOR_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/media_types.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class FrameEncryptorInterface : public rtc::RefCountInterface {
 public:
  // Writes the ciphertext of `frame` into `encrypted_frame` (capacity
  // `encrypted_capacity`, at least GetMaxCiphertextByteSize) and its length
  // into `bytes_written`. 0 on success; anything else drops the frame.
  virtual int Encrypt(rtcmedia::MediaType media_type, uint32_t ssrc,
                      const std::vector<uint8_t>& additional_data, const uint8_t* frame,
                      size_t frame_size, uint8_t* encrypted_frame, size_t encrypted_capacity,
                      size_t* bytes_written) = 0;
  virtual size_t GetMaxCiphertextByteSize(rtcmedia::MediaType media_type, size_t frame_size) = 0;

 protected:
  ~FrameEncryptorInterface() override = default;
};

}  // namespace vrtc

#endif  // API_CRYPTO_FRAME_ENCRYPTOR_INTERFACE_H_
