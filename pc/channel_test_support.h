// The three threads a channel runs on, and helpers to build channels over a
// scriptable transport and to wait until every thread has run what was
// posted to it. Shared by the channel tests, benchmarks and fuzzer.
//
//   rtcmedia::test::ChannelThreads threads;
//   rtcmedia::FakeRtpTransport transport("t");
//   auto voice = threads.MakeVoiceChannel(&transport, "audio", /*srtp_required=*/false);
//   threads.Flush();
//   threads.Destroy(std::move(voice));
#ifndef PC_CHANNEL_TEST_SUPPORT_H_
#define PC_CHANNEL_TEST_SUPPORT_H_

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/channel.h"
#include "pc/channel_fakes_for_testing.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"
#include "rtc_base/unique_id_generator.h"

namespace rtcmedia {
namespace test {

// A minimal RTP packet: version 2, `payload_type`, SSRC, zero padding up to
// `size` bytes (at least the 12-byte header unless smaller is asked for).
inline rtc::CopyOnWriteBuffer MakeRtpPacket(uint32_t ssrc, uint8_t payload_type, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  const uint8_t header[12] = {0x80,
                              payload_type,
                              0x12,
                              0x34,
                              0,
                              0,
                              0,
                              1,
                              static_cast<uint8_t>(ssrc >> 24),
                              static_cast<uint8_t>(ssrc >> 16),
                              static_cast<uint8_t>(ssrc >> 8),
                              static_cast<uint8_t>(ssrc)};
  for (size_t i = 0; i < size && i < sizeof(header); ++i) bytes[i] = header[i];
  return rtc::CopyOnWriteBuffer(bytes.data(), bytes.size());
}

class ChannelThreads {
 public:
  ChannelThreads()
      : worker_(rtc::Thread::Create()),
        network_(rtc::Thread::Create()),
        signaling_(rtc::Thread::Create()) {
    worker_->SetName("worker", nullptr);
    network_->SetName("network", nullptr);
    signaling_->SetName("signaling", nullptr);
    worker_->Start();
    network_->Start();
    signaling_->Start();
  }
  ~ChannelThreads() {
    worker_->Stop();
    network_->Stop();
    signaling_->Stop();
  }

  rtc::Thread* worker() { return worker_.get(); }
  rtc::Thread* network() { return network_.get(); }
  rtc::Thread* signaling() { return signaling_.get(); }
  rtc::UniqueRandomIdGenerator* ssrc_generator() { return &ssrc_generator_; }

  template <class F>
  auto OnNetwork(F&& f) {
    return network_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  template <class F>
  auto OnWorker(F&& f) {
    return worker_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }

  // Everything posted so far has run: the network thread posts to the worker
  // thread, the worker thread to the signalling thread. A marker is posted
  // rather than invoked, since a thread runs blocking sends before the posts
  // it already holds.
  void Flush() {
    for (int round = 0; round < 2; ++round) {
      FlushPosts(network_.get());
      FlushPosts(worker_.get());
      FlushPosts(signaling_.get());
    }
  }
  static void FlushPosts(rtc::Thread* thread) {
    std::promise<void> ran;
    thread->PostTask(RTC_FROM_HERE, [&ran] { ran.set_value(); });
    ran.get_future().wait();
  }

  std::unique_ptr<VoiceChannel> MakeVoiceChannel(vrtc::RtpTransportInternal* transport,
                                                 const std::string& content, bool srtp_required,
                                                 vrtc::CryptoOptions crypto = {}) {
    return OnWorker([&] {
      auto channel = std::make_unique<VoiceChannel>(
          worker(), network(), signaling(), std::make_unique<FakeVoiceMediaChannel>(), content,
          srtp_required, crypto, &ssrc_generator_);
      channel->Init_w(transport, vrtc::MediaTransportConfig());
      return channel;
    });
  }
  std::unique_ptr<VideoChannel> MakeVideoChannel(vrtc::RtpTransportInternal* transport,
                                                 const std::string& content, bool srtp_required,
                                                 vrtc::CryptoOptions crypto = {}) {
    return OnWorker([&] {
      auto channel = std::make_unique<VideoChannel>(
          worker(), network(), signaling(), std::make_unique<FakeVideoMediaChannel>(), content,
          srtp_required, crypto, &ssrc_generator_);
      channel->Init_w(transport, vrtc::MediaTransportConfig());
      return channel;
    });
  }
  std::unique_ptr<RtpDataChannel> MakeDataChannel(vrtc::RtpTransportInternal* transport,
                                                  const std::string& content) {
    return OnWorker([&] {
      auto channel = std::make_unique<RtpDataChannel>(
          worker(), network(), signaling(), std::make_unique<FakeDataMediaChannel>(), content,
          false, vrtc::CryptoOptions(), &ssrc_generator_);
      channel->Init_w(transport, vrtc::MediaTransportConfig());
      return channel;
    });
  }

  // Channels die on the worker thread, reached from the signalling thread as
  // the channel manager does: the signalling thread waits in the call, so no
  // message the channel posted there can be running while it is destroyed
  // (the destructor drops the ones still queued).
  template <class Channel>
  void Destroy(std::unique_ptr<Channel> channel) {
    signaling_->Invoke<void>(RTC_FROM_HERE,
                             [&] { worker_->Invoke<void>(RTC_FROM_HERE, [&] { channel.reset(); }); });
  }

 private:
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::UniqueRandomIdGenerator ssrc_generator_;
};

}  // namespace test
}  // namespace rtcmedia

#endif  // PC_CHANNEL_TEST_SUPPORT_H_
