// RTP from ffmpeg over loopback UDP: a UDP socket on 127.0.0.1 with an
// ephemeral port and a large receive buffer (so that a burst is not lost on
// loopback), and a run of ffmpeg that encodes its testsrc2 pattern, sends it
// to such a socket as RTP and in the same run writes it to a file.
//
//   test::FfmpegRtpClip clip;
//   clip.encoder_options = "-c:v libvpx -b:v 1M";
//   clip.file_format = "ivf";
//   clip.file_path = dir.path() + "/clip.ivf";
//   test::FfmpegRtpRun run = test::SendFfmpegClipOverRtp(
//       dir.path() + "/ffmpeg.log", clip, 60000,
//       [&](std::vector<uint8_t> datagram) { Deliver(datagram); });
#ifndef TEST_LOOPBACK_UDP_RECEIVER_H_
#define TEST_LOOPBACK_UDP_RECEIVER_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace test {

class LoopbackUdpReceiver {
 public:
  LoopbackUdpReceiver();
  ~LoopbackUdpReceiver();
  LoopbackUdpReceiver(const LoopbackUdpReceiver&) = delete;
  LoopbackUdpReceiver& operator=(const LoopbackUdpReceiver&) = delete;

  int port() const { return port_; }
  // The next datagram within `timeout_ms`, or empty.
  std::vector<uint8_t> Receive(int timeout_ms);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// `text` split at white space.
std::vector<std::string> SplitWords(const std::string& text);

struct FfmpegRtpClip {
  int width = 320;
  int height = 240;
  int frames = 45;
  // ffmpeg's encoder options, e.g. "-c:v libx264 -profile:v baseline".
  std::string encoder_options;
  uint32_t ssrc = 0x2468ACE0;
  int payload_type = 102;
  // The same stream, written as a file of this ffmpeg format.
  std::string file_format;
  std::string file_path;
};

struct FfmpegRtpRun {
  size_t datagrams = 0;
  // What ffmpeg printed.
  std::string log;
};

// Runs ffmpeg on `clip` at its real-time pace (30 fps), RTP in 1200-byte
// packets; `on_datagram` gets each datagram as it arrives. Ends once ffmpeg
// exited and the socket stayed quiet for 300 ms, or after `deadline_ms`.
FfmpegRtpRun SendFfmpegClipOverRtp(const std::string& log_path, const FfmpegRtpClip& clip,
                                   int64_t deadline_ms,
                                   const std::function<void(std::vector<uint8_t>)>& on_datagram);

}  // namespace test

#endif  // TEST_LOOPBACK_UDP_RECEIVER_H_
