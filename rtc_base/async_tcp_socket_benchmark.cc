// The cost per frame of taking 2-byte-framed packets out of one TCP read, for
// reads holding 10 to 10,000 frames: it should not grow with the count.
#include <sys/socket.h>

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

void BM_AsyncTcpSocketFramesPerRead(benchmark::State& state) {
  const size_t frames = static_cast<size_t>(state.range(0));
  PhysicalSocketServer server;
  AsyncTCPSocket socket(server.CreateAsyncSocket(AF_INET, SOCK_STREAM), /*listen=*/false);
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
  // Seconds per frame.
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AsyncTcpSocketFramesPerRead)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace rtc
