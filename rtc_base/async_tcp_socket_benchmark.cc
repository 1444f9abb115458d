// The cost per frame of taking 2-byte-framed packets out of one TCP read, for
// reads holding 10 to 10,000 frames: it should not grow with the count.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "benchmark/benchmark.h"
#include "rtc_base/async_tcp_socket.h"
#include "rtc_base/physical_socket_server.h"

namespace rtc {
namespace {

class FrameCounter : public sigslot::has_slots<> {
 public:
  void OnReadPacket(AsyncPacketSocket*, const char*, size_t, const SocketAddress&,
                    const int64_t&) {
    ++frames;
  }
  size_t frames = 0;
};

// One read's worth of input: `frames` frames of 4 payload bytes, then the
// first half of one more frame, which has to wait for the next read.
std::string ReadWorth(size_t frames) {
  std::string input;
  for (size_t i = 0; i < frames; ++i) input.append("\x00\x04" "abcd", 6);
  input.append("\x00\x04" "ab", 4);
  return input;
}

// One end of a TCP connection on loopback, made with plain system calls; -1
// when the machine has no loopback.
int ConnectedLoopbackDescriptor(int* peer) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (client >= 0) close(client);
    close(listener);
    return -1;
  }
  *peer = accept(listener, nullptr, nullptr);
  close(listener);
  return client;
}

void BM_AsyncTcpSocketFramesPerRead(benchmark::State& state) {
  const size_t frames = static_cast<size_t>(state.range(0));
  PhysicalSocketServer server;
  int peer = -1;
  const int descriptor = ConnectedLoopbackDescriptor(&peer);
  if (descriptor < 0 || peer < 0) {
    state.SkipWithError("no TCP connection on loopback");
    return;
  }
  // The frames are handed to the socket directly, as its read handler
  // would after one read; the connection only gives it a real peer.
  AsyncTCPSocket socket(server.WrapSocket(descriptor), /*listen=*/false);
  FrameCounter counter;
  socket.SignalReadPacket.connect(&counter, &FrameCounter::OnReadPacket);

  const std::string input = ReadWorth(frames);
  std::string buffer(input.size(), '\0');
  for (auto _ : state) {
    buffer.assign(input);
    size_t size = buffer.size();
    socket.ProcessInput(&buffer[0], &size);
    benchmark::DoNotOptimize(size);
    if (size != 4 || buffer.compare(0, 4, input, input.size() - 4, 4) != 0) {
      state.SkipWithError("the partial frame was not kept at the front");
      break;
    }
  }
  if (counter.frames != frames * static_cast<size_t>(state.iterations())) {
    state.SkipWithError("frames lost");
  }
  close(peer);
  // Seconds per frame.
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AsyncTcpSocketFramesPerRead)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace rtc
