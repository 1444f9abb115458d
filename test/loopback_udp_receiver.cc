/*
 * Receives UDP datagrams on a loopback socket with a kernel-chosen port, and drives one ffmpeg run
 * that streams a test pattern to that socket as RTP while writing the same encode to a file.
 * SendFfmpegClipOverRtp owns both the receiver and the ChildProcess, hands each datagram to the
 * caller, and reads ffmpeg's log before stopping it.
 */
#include "test/loopback_udp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "rtc_base/time_utils.h"
#include "test/child_process.h"

namespace test {

LoopbackUdpReceiver::LoopbackUdpReceiver() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  // 8 << 20 asks for 8 MiB; the kernel may cap this at its configured maximum.
  const int buffer = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackUdpReceiver::~LoopbackUdpReceiver() { close(fd_); }

std::vector<uint8_t> LoopbackUdpReceiver::Receive(int timeout_ms) {
  pollfd poll_fd = {fd_, POLLIN, 0};
  // A timeout and a poll error both give an empty vector, and so does a failed recv below.
  if (poll(&poll_fd, 1, timeout_ms) <= 0) return {};
  // 65536 bytes hold any UDP datagram whole.
  std::vector<uint8_t> datagram(65536);
  const ssize_t size = recv(fd_, datagram.data(), datagram.size(), 0);
  datagram.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return datagram;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

FfmpegRtpRun SendFfmpegClipOverRtp(const std::string& log_path, const FfmpegRtpClip& clip,
                                   int64_t deadline_ms,
                                   const std::function<void(std::vector<uint8_t>)>& on_datagram) {
  FfmpegRtpRun run;
  LoopbackUdpReceiver socket;
  // One encode, two outputs: the RTP stream and the file.
  const std::string tee = "[f=rtp:ssrc=" + std::to_string(clip.ssrc) +
                          ":payload_type=" + std::to_string(clip.payload_type) +
                          "]rtp://127.0.0.1:" + std::to_string(socket.port()) +
                          "?pkt_size=1200|[f=" + clip.file_format + "]" + clip.file_path;
  std::vector<std::string> argv = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-re", "-f", "lavfi", "-i",
      "testsrc2=size=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) +
          ":rate=30",
      "-frames:v", std::to_string(clip.frames), "-pix_fmt", "yuv420p", "-an"};
  // Split at white space with no quoting, so no single option can contain a space.
  for (const std::string& word : SplitWords(clip.encoder_options)) argv.push_back(word);
  for (const char* word : {"-map", "0:v", "-f", "tee"}) argv.push_back(word);
  argv.push_back(tee);
  ChildProcess ffmpeg(log_path, argv);
  if (!ffmpeg.started()) {
    run.log = "ffmpeg did not start";
    return run;
  }
  const int64_t start_ms = rtc::MonotonicMillis();
  int64_t quiet_since_ms = -1;
  while (rtc::MonotonicMillis() - start_ms < deadline_ms) {
    std::vector<uint8_t> datagram = socket.Receive(50);
    if (!datagram.empty()) {
      ++run.datagrams;
      on_datagram(std::move(datagram));
      quiet_since_ms = -1;
      continue;
    }
    // Quiet time counts only once ffmpeg has exited. Each datagram resets it, and the run ends 300
    // ms after the last one. While ffmpeg lives, the loop keeps waiting in 50 ms receives until
    // the deadline.
    if (!ffmpeg.Exited()) continue;
    if (quiet_since_ms == -1) quiet_since_ms = rtc::MonotonicMillis();
    if (rtc::MonotonicMillis() - quiet_since_ms > 300) break;
  }
  // Read before Stop, which ends ffmpeg's whole group if it is still running at the deadline.
  run.log = ffmpeg.Output();
  ffmpeg.Stop();
  return run;
}

}  // namespace test
