// Test doubles for the RTP send path: a transport and a pacer that record
// what they are given. Shared by the RTP sender's tests and benchmarks.
#ifndef MODULES_RTP_RTCP_TEST_RTP_SENDER_TEST_HELPERS_H_
#define MODULES_RTP_RTCP_TEST_RTP_SENDER_TEST_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/call/transport.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {
namespace rtp_test {

// Keeps a copy of every RTP packet and its options; answers `accept`.
class RecordingTransport : public Transport {
 public:
  struct Sent {
    std::vector<uint8_t> bytes;
    PacketOptions options;
  };

  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (keep_) sent_.push_back({std::vector<uint8_t>(packet, packet + length), options});
    ++count_;
    return accept_;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

  void set_accept(bool accept) { accept_ = accept; }
  // Benchmarks only count.
  void set_keep(bool keep) { keep_ = keep; }
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  size_t count() const { return count_; }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::atomic<bool> accept_{true};
  bool keep_ = true;
  std::atomic<size_t> count_{0};
};

// Keeps every enqueued packet until the test takes them.
class RecordingPacer : public RtpPacketSender {
 public:
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& packet : packets) queued_.push_back(std::move(packet));
  }
  std::vector<std::unique_ptr<RtpPacketToSend>> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::unique_ptr<RtpPacketToSend>> taken;
    taken.swap(queued_);
    return taken;
  }
  size_t size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queued_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<RtpPacketToSend>> queued_;
};

}  // namespace rtp_test
}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_TEST_RTP_SENDER_TEST_HELPERS_H_
