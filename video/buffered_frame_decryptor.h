// Decrypts assembled encrypted video frames in place with the application's
// frame decryptor. Frames that arrive before decryption is possible (no
// decryptor yet, or none has decrypted so far) wait in a stash of at most 24
// and are replayed, oldest first, once a frame decrypts.
//
//   vrtc::BufferedFrameDecryptor decryptor(&receiver, &receiver);
//   decryptor.SetFrameDecryptor(app_decryptor);
//   decryptor.ManageEncryptedFrame(std::move(assembled_frame));
//   // -> receiver.OnDecryptedFrame(...) for each decrypted frame
#ifndef VIDEO_BUFFERED_FRAME_DECRYPTOR_H_
#define VIDEO_BUFFERED_FRAME_DECRYPTOR_H_

#include <stddef.h>

#include <deque>
#include <memory>

#include "api/rtp_receiver_interface.h"
#include "api/scoped_refptr.h"
#include "modules/video_coding/frame_object.h"

namespace vrtc {

using FrameDecryptionStatus = FrameDecryptorInterface::Result::Status;

class OnDecryptedFrameCallback {
 public:
  virtual ~OnDecryptedFrameCallback() = default;
  virtual void OnDecryptedFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) = 0;
};

class OnDecryptionStatusChangeCallback {
 public:
  virtual ~OnDecryptionStatusChangeCallback() = default;
  // Called only when the status differs from the last one reported.
  virtual void OnDecryptionStatusChange(FrameDecryptionStatus status) = 0;
};

class BufferedFrameDecryptor {
 public:
  static constexpr size_t kMaxStashedFrames = 24;

  // Both callbacks are borrowed. Reads the field trial
  // "VRTC-GenericDescriptorAuth" once: when enabled the frame's generic
  // descriptor bytes are passed as additional authenticated data.
  BufferedFrameDecryptor(OnDecryptedFrameCallback* decrypted_frame_callback,
                         OnDecryptionStatusChangeCallback* decryption_status_change_callback);
  ~BufferedFrameDecryptor();
  BufferedFrameDecryptor(const BufferedFrameDecryptor&) = delete;
  BufferedFrameDecryptor& operator=(const BufferedFrameDecryptor&) = delete;

  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor);
  void ManageEncryptedFrame(std::unique_ptr<video_coding::RtpFrameObject> encrypted_frame);

  size_t stashed_frame_count() const { return stashed_frames_.size(); }

 private:
  enum class FrameDecision { kStash = 0, kDecrypted = 1, kDrop = 2 };

  FrameDecision DecryptFrame(video_coding::RtpFrameObject* frame);
  void RetryStashedFrames();

  const bool generic_descriptor_auth_experiment_;
  bool first_frame_decrypted_ = false;
  FrameDecryptionStatus last_status_ = FrameDecryptionStatus::kUnknown;
  rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor_;
  OnDecryptedFrameCallback* const decrypted_frame_callback_;
  OnDecryptionStatusChangeCallback* const decryption_status_change_callback_;
  std::deque<std::unique_ptr<video_coding::RtpFrameObject>> stashed_frames_;
};

}  // namespace vrtc

#endif  // VIDEO_BUFFERED_FRAME_DECRYPTOR_H_
