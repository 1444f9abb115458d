/*
 * Tests the stash, drop and status-report rules of BufferedFrameDecryptor with a scripted fake
 * decryptor and a recorder of both callbacks. It then checks the frame transformer delegate's
 * round trip through a loopback transformer. That round trip covers registration under the
 * stream's ssrc, frames that come back after Reset, and the hand-over of a returned frame on the
 * network thread.
 */
#include "video/buffered_frame_decryptor.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/test/frame_maker.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "video/rtp_video_stream_receiver_frame_transformer_delegate.h"

namespace vrtc {
namespace {

using Status = FrameDecryptionStatus;

// "Decrypts" by subtracting 1 from every byte; answers with a scripted
// status, plaintext size and written size.
class ScriptedDecryptor : public FrameDecryptorInterface {
 public:
  Result Decrypt(rtcmedia::MediaType media_type, const std::vector<uint32_t>& /*csrcs*/,
                 absl::Span<const uint8_t> /*additional_data*/,
                 absl::Span<const uint8_t> encrypted_frame, absl::Span<uint8_t> frame) override {
    EXPECT_EQ(media_type, rtcmedia::MEDIA_TYPE_VIDEO);
    // A scripted failure writes nothing and reports zero bytes, as a failed decryption does.
    if (status != Status::kOk) return Result(status, 0);
    // Subtracting 1 turns the 0x42 fill into 0x41, so a recorded first byte of 0x41 proves the
    // frame was decrypted in place.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = encrypted_frame[i] - 1;
    // A set written_bytes replaces the true written length, so a test can make the decryptor claim
    // it wrote more than it was allowed.
    return Result(Status::kOk, written_bytes.value_or(frame.size()));
  }
  size_t GetMaxPlaintextByteSize(rtcmedia::MediaType /*media_type*/, size_t size) override {
    // A non-zero extra makes the decryptor claim more plaintext than the frame holds.
    return size + extra_plaintext_bytes;
  }
  Status status = Status::kOk;
  size_t extra_plaintext_bytes = 0;
  absl::optional<size_t> written_bytes;
};

class Recorder : public OnDecryptedFrameCallback, public OnDecryptionStatusChangeCallback {
 public:
  void OnDecryptedFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) override {
    decrypted_seq.push_back(frame->first_seq_num());
    // An empty frame records -1, so first_bytes stays index-aligned with decrypted_seq.
    first_bytes.push_back(frame->size() > 0 ? frame->data()[0] : -1);
  }
  void OnDecryptionStatusChange(Status status) override { statuses.push_back(status); }
  std::vector<uint16_t> decrypted_seq;
  std::vector<int> first_bytes;
  std::vector<Status> statuses;
};

// Builds a one-packet key frame of 8 bytes of 0x42 at the given sequence number, with a generic
// descriptor unless told otherwise.
std::unique_ptr<video_coding::RtpFrameObject> EncryptedFrame(uint16_t seq,
                                                             bool with_descriptor = true) {
  test::FrameSpec spec;
  spec.first_seq = spec.last_seq = seq;
  spec.key = true;
  spec.size = 8;
  spec.fill = 0x42;
  if (with_descriptor) {
    RtpGenericFrameDescriptor descriptor;
    descriptor.SetFirstPacketInSubFrame(true);
    spec.descriptor = descriptor;
  }
  return test::MakeFrame(spec);
}

class BufferedFrameDecryptorTest : public ::testing::Test {
 protected:
  Recorder recorder_;
  // recorder_ serves as both callbacks; it is declared first, so it is built before decryptor_ and
  // destroyed after it.
  BufferedFrameDecryptor decryptor_{&recorder_, &recorder_};
  rtc::scoped_refptr<ScriptedDecryptor> app_decryptor_{
      new rtc::RefCountedObject<ScriptedDecryptor>()};
};

TEST_F(BufferedFrameDecryptorTest, StashKeepsNewest24AndReplaysThemBeforeTheSucceedingFrame) {
  test::ScopedLogCapture log;
  // With no decryptor attached all 25 frames stash; the 25th evicts frame 1, which gives exactly
  // one warning.
  for (uint16_t seq = 1; seq <= 25; ++seq) decryptor_.ManageEncryptedFrame(EncryptedFrame(seq));
  EXPECT_EQ(log.Count("Encrypted frame stash full poping oldest item."), 1u);
  EXPECT_EQ(decryptor_.stashed_frame_count(), 24u);
  EXPECT_TRUE(recorder_.decrypted_seq.empty());

  decryptor_.SetFrameDecryptor(app_decryptor_);
  // Frame 26 decrypts, so the stash replays 2 to 25 and then frame 26 follows, each of them
  // decrypted to 0x41.
  decryptor_.ManageEncryptedFrame(EncryptedFrame(26));
  std::vector<uint16_t> expected;
  for (uint16_t seq = 2; seq <= 26; ++seq) expected.push_back(seq);
  EXPECT_EQ(recorder_.decrypted_seq, expected);
  for (int byte : recorder_.first_bytes) EXPECT_EQ(byte, 0x41);
  EXPECT_EQ(decryptor_.stashed_frame_count(), 0u);
}

TEST_F(BufferedFrameDecryptorTest, FrameWithoutDescriptorIsDroppedBeforeAnyDecryption) {
  test::ScopedLogCapture log;
  decryptor_.SetFrameDecryptor(app_decryptor_);
  decryptor_.ManageEncryptedFrame(EncryptedFrame(1, /*with_descriptor=*/false));
  EXPECT_TRUE(log.Contains("No generic frame descriptor found dropping frame.", rtc::LS_ERROR));
  EXPECT_EQ(decryptor_.stashed_frame_count(), 0u);
  EXPECT_TRUE(recorder_.decrypted_seq.empty());
}

TEST_F(BufferedFrameDecryptorTest, StatusIsReportedOnChangeOnlyAndFailuresDropAfterFirstSuccess) {
  decryptor_.SetFrameDecryptor(app_decryptor_);
  // Trace: frames 1 and 2 fail before any success and are stashed, and kFailedToDecrypt is
  // reported once. Frame 3 succeeds, so kOk is reported and 1, 2, 3 are delivered; frame 4 reports
  // nothing new. Frame 5 fails after the first success, so it is dropped and kFailedToDecrypt is
  // reported again.
  app_decryptor_->status = Status::kFailedToDecrypt;
  decryptor_.ManageEncryptedFrame(EncryptedFrame(1));
  decryptor_.ManageEncryptedFrame(EncryptedFrame(2));
  EXPECT_EQ(decryptor_.stashed_frame_count(), 2u);  // nothing decrypted yet
  app_decryptor_->status = Status::kOk;
  decryptor_.ManageEncryptedFrame(EncryptedFrame(3));
  decryptor_.ManageEncryptedFrame(EncryptedFrame(4));
  app_decryptor_->status = Status::kFailedToDecrypt;
  decryptor_.ManageEncryptedFrame(EncryptedFrame(5));
  EXPECT_EQ(recorder_.statuses,
            (std::vector<Status>{Status::kFailedToDecrypt, Status::kOk, Status::kFailedToDecrypt}));
  EXPECT_EQ(recorder_.decrypted_seq, (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(decryptor_.stashed_frame_count(), 0u);
}

// A decryptor that claims more plaintext than the frame holds, or writes
// more than it allowed, loses the frame instead of corrupting memory.
TEST_F(BufferedFrameDecryptorTest, OversizedDecryptorReportsDropTheFrame) {
  struct Case {
    size_t extra_plaintext_bytes;
    absl::optional<size_t> written_bytes;
  };
  // In the first case a 9-byte plaintext claim for an 8-byte frame drops the frame before Decrypt
  // runs. In the second, 8 bytes are written but 9 are reported, which drops it afterwards. Each
  // case builds fresh objects so no stash or first-success state carries over.
  for (const Case& c : {Case{1, absl::nullopt}, Case{0, size_t{9}}}) {
    Recorder recorder;
    BufferedFrameDecryptor decryptor(&recorder, &recorder);
    rtc::scoped_refptr<ScriptedDecryptor> app(new rtc::RefCountedObject<ScriptedDecryptor>());
    app->extra_plaintext_bytes = c.extra_plaintext_bytes;
    app->written_bytes = c.written_bytes;
    decryptor.SetFrameDecryptor(app);
    test::ScopedLogCapture log;
    decryptor.ManageEncryptedFrame(EncryptedFrame(1));
    EXPECT_TRUE(recorder.decrypted_seq.empty());
    EXPECT_EQ(decryptor.stashed_frame_count(), 0u);
    EXPECT_TRUE(log.Contains("dropping frame.", rtc::LS_ERROR));
  }
}

// --- The frame transformer hop ---

class LoopbackTransformer : public FrameTransformerInterface {
 public:
  void TransformFrame(std::unique_ptr<TransformableVideoFrameInterface> frame,
                      uint32_t ssrc) override {
    // The delegate forwards frames under the ssrc it was constructed with.
    EXPECT_EQ(ssrc, 0x1234u);
    held.push_back(std::move(frame));
  }
  void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<TransformedFrameCallback> callback,
                                            uint32_t ssrc) override {
    registered_ssrc = ssrc;
    sink = callback;
  }
  void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override {
    unregistered_ssrc = ssrc;
  }
  // Hands every held frame back to the registered callback, as a transformer finishing its work
  // would.
  void ReturnAll() {
    for (auto& frame : held) sink->OnTransformedFrame(std::move(frame));
    held.clear();
  }
  std::vector<std::unique_ptr<TransformableVideoFrameInterface>> held;
  rtc::scoped_refptr<TransformedFrameCallback> sink;
  absl::optional<uint32_t> registered_ssrc;
  absl::optional<uint32_t> unregistered_ssrc;
};

class FrameSink : public RtpVideoFrameReceiver {
 public:
  void ManageFrame(std::unique_ptr<video_coding::RtpFrameObject> frame) override {
    seqs.push_back(frame->first_seq_num());
  }
  std::vector<uint16_t> seqs;
};

TEST(FrameTransformerDelegateTest, FramesComeBackUntilResetAndAreDiscardedAfter) {
  FrameSink sink;
  rtc::scoped_refptr<LoopbackTransformer> transformer(
      new rtc::RefCountedObject<LoopbackTransformer>());
  rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate> delegate(
      new rtc::RefCountedObject<RtpVideoStreamReceiverFrameTransformerDelegate>(
          &sink, transformer, /*network_thread=*/nullptr, 0x1234));
  delegate->Init();
  EXPECT_EQ(transformer->registered_ssrc, 0x1234u);

  delegate->TransformFrame(EncryptedFrame(1));
  // The key-frame flag set by EncryptedFrame must survive the wrap into a transformable frame.
  EXPECT_TRUE(transformer->held[0]->IsKeyFrame());
  transformer->ReturnAll();
  EXPECT_EQ(sink.seqs, std::vector<uint16_t>{1});

  delegate->TransformFrame(EncryptedFrame(2));
  // Frame 2 is still held by the transformer when Reset runs; returning it afterwards must not
  // reach the sink.
  delegate->Reset();
  EXPECT_EQ(transformer->unregistered_ssrc, 0x1234u);
  transformer->ReturnAll();
  EXPECT_EQ(sink.seqs, std::vector<uint16_t>{1});
  // Releases the transformer's reference to the registered callback before the objects go out of
  // scope.
  transformer->sink = nullptr;
}

TEST(FrameTransformerDelegateTest, TransformedFrameIsHandedOverOnTheNetworkThread) {
  class ThreadCheckingSink : public RtpVideoFrameReceiver {
   public:
    explicit ThreadCheckingSink(rtc::Thread* thread) : thread_(thread) {}
    void ManageFrame(std::unique_ptr<video_coding::RtpFrameObject> /*frame*/) override {
      on_network_thread = thread_->IsCurrent();
      done = true;
    }
    std::atomic<bool> on_network_thread{false};
    std::atomic<bool> done{false};

   private:
    rtc::Thread* const thread_;
  };
  std::unique_ptr<rtc::Thread> network = rtc::Thread::Create();
  ASSERT_TRUE(network->Start());
  ThreadCheckingSink sink(network.get());
  rtc::scoped_refptr<LoopbackTransformer> transformer(
      new rtc::RefCountedObject<LoopbackTransformer>());
  rtc::scoped_refptr<RtpVideoStreamReceiverFrameTransformerDelegate> delegate(
      new rtc::RefCountedObject<RtpVideoStreamReceiverFrameTransformerDelegate>(
          &sink, transformer, network.get(), 0x1234));
  delegate->Init();
  delegate->TransformFrame(EncryptedFrame(1));
  transformer->ReturnAll();
  // The hand-over is posted to the network thread: wait for it, bounded (a
  // loaded machine may run the transformer's return after the first flush).
  for (int i = 0; i < 1000 && !sink.done; ++i) {
    // Invoke runs an empty task on the network thread and waits for it, so any hand-over posted
    // earlier has run by the time it returns; the loop waits at most about 5 seconds in all.
    network->Invoke<void>(RTC_FROM_HERE, [] {});
    if (!sink.done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(sink.done);
  EXPECT_TRUE(sink.on_network_thread);
  // Reset runs before the network thread stops.
  delegate->Reset();
  transformer->sink = nullptr;
  network->Stop();
}

}  // namespace
}  // namespace vrtc
