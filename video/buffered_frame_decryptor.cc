/*
 * Passes each encrypted frame on decrypted, stashes it or drops it, depending on what DecryptFrame
 * decides. DecryptFrame decrypts into the frame's own buffer, checks the decryptor's size claims
 * and reports status changes. ManageEncryptedFrame keeps the bounded oldest-first stash. When a
 * frame first decrypts, RetryStashedFrames replays the stash before that frame is delivered, so
 * the callback sees frames in arrival order. first_frame_decrypted_ is the shared state that turns
 * later failures from stashing into dropping.
 */
#include "video/buffered_frame_decryptor.h"

#include <utility>
#include <vector>

#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

// Out-of-class definition of the static constexpr member, so it has storage if it is odr-used
// under pre-C++17 rules.
constexpr size_t BufferedFrameDecryptor::kMaxStashedFrames;

BufferedFrameDecryptor::BufferedFrameDecryptor(
    OnDecryptedFrameCallback* decrypted_frame_callback,
    OnDecryptionStatusChangeCallback* decryption_status_change_callback)
    : generic_descriptor_auth_experiment_(IsFieldTrialEnabled("VRTC-GenericDescriptorAuth")),
      decrypted_frame_callback_(decrypted_frame_callback),
      decryption_status_change_callback_(decryption_status_change_callback) {}

BufferedFrameDecryptor::~BufferedFrameDecryptor() = default;

void BufferedFrameDecryptor::SetFrameDecryptor(
    rtc::scoped_refptr<FrameDecryptorInterface> frame_decryptor) {
  frame_decryptor_ = std::move(frame_decryptor);
}

void BufferedFrameDecryptor::ManageEncryptedFrame(
    std::unique_ptr<video_coding::RtpFrameObject> encrypted_frame) {
  switch (DecryptFrame(encrypted_frame.get())) {
    case FrameDecision::kStash:
      // A full stash evicts its oldest frame, so it keeps the newest 24: stashing frames 1 to 25
      // leaves 2 to 25.
      if (stashed_frames_.size() >= kMaxStashedFrames) {
        RTC_LOG(LS_WARNING) << "Encrypted frame stash full poping oldest item.";
        stashed_frames_.pop_front();
      }
      stashed_frames_.push_back(std::move(encrypted_frame));
      break;
    case FrameDecision::kDecrypted:
      // The stash is replayed before the frame that succeeded, so delivery keeps arrival order;
      // the retries use the decryptor that just worked.
      RetryStashedFrames();
      decrypted_frame_callback_->OnDecryptedFrame(std::move(encrypted_frame));
      break;
    case FrameDecision::kDrop:
      break;
  }
}

BufferedFrameDecryptor::FrameDecision BufferedFrameDecryptor::DecryptFrame(
    video_coding::RtpFrameObject* frame) {
  // Without a decryptor every frame is stashed, and neither the status nor first_frame_decrypted_
  // changes.
  if (frame_decryptor_ == nullptr) {
    RTC_LOG(LS_INFO) << "Frame decryption required but not attached to this stream. "
                        "Stashing frame.";
    return FrameDecision::kStash;
  }
  const absl::optional<RtpGenericFrameDescriptor> descriptor = frame->GetGenericFrameDescriptor();
  // A frame with no descriptor is dropped rather than stashed, since a retry would see the same
  // frame.
  if (!descriptor) {
    RTC_LOG(LS_ERROR) << "No generic frame descriptor found dropping frame.";
    return FrameDecision::kDrop;
  }
  const size_t max_plaintext_byte_size =
      frame_decryptor_->GetMaxPlaintextByteSize(rtcmedia::MEDIA_TYPE_VIDEO, frame->size());
  // The decryptor is the application's: a size it cannot keep must not let
  // it write past the frame, so the frame goes instead of the process.
  if (max_plaintext_byte_size > frame->size()) {
    RTC_LOG(LS_ERROR) << "Frame decryptor reported a plaintext size of "
                      << max_plaintext_byte_size << " for a frame of " << frame->size()
                      << " bytes, dropping frame.";
    return FrameDecision::kDrop;
  }
  // Stays empty, so no additional data is authenticated, unless the field trial was on at
  // construction.
  absl::Span<const uint8_t> additional_data;
  if (generic_descriptor_auth_experiment_) additional_data = descriptor->GetByteRepresentation();

  uint8_t* const data = frame->data();
  // Both spans cover the same buffer, so the plaintext overwrites the ciphertext in place; the
  // output span's length was checked above to fit the frame.
  const FrameDecryptorInterface::Result result = frame_decryptor_->Decrypt(
      rtcmedia::MEDIA_TYPE_VIDEO, /*csrcs=*/{}, additional_data,
      absl::Span<const uint8_t>(data, frame->size()),
      absl::Span<uint8_t>(data, max_plaintext_byte_size));

  // The first result is compared against kUnknown, so the first real status is always reported;
  // repeats of the same status are not.
  if (result.status != last_status_) {
    last_status_ = result.status;
    decryption_status_change_callback_->OnDecryptionStatusChange(result.status);
  }
  if (!result.IsOk()) {
    // Before any frame has decrypted, a failure is stashed for a later retry; after the first
    // success it is dropped.
    return first_frame_decrypted_ ? FrameDecision::kDrop : FrameDecision::kStash;
  }
  if (result.bytes_written > max_plaintext_byte_size) {
    RTC_LOG(LS_ERROR) << "Frame decryptor wrote " << result.bytes_written
                      << " bytes, more than the " << max_plaintext_byte_size
                      << " it allowed, dropping frame.";
    return FrameDecision::kDrop;
  }
  // Shrinks the frame to the plaintext length the decryptor reported, which is at most the frame's
  // size by the checks above.
  frame->set_size(result.bytes_written);
  first_frame_decrypted_ = true;
  return FrameDecision::kDecrypted;
}

void BufferedFrameDecryptor::RetryStashedFrames() {
  if (stashed_frames_.empty()) return;
  RTC_LOG(LS_INFO) << "Retrying stashed encrypted frames. Count: " << stashed_frames_.size();
  // Each stashed frame is tried again, oldest first, and only successes are delivered.
  // first_frame_decrypted_ is now true, so failures here come back as kDrop, and the clear below
  // discards them with the moved-from slots.
  for (auto& frame : stashed_frames_) {
    if (DecryptFrame(frame.get()) == FrameDecision::kDecrypted) {
      decrypted_frame_callback_->OnDecryptedFrame(std::move(frame));
    }
  }
  stashed_frames_.clear();
}

}  // namespace vrtc
