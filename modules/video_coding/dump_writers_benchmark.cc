// The IVF and rtpdump writers beside plain fwrite of the same bytes (header
// and payload) to /dev/null in the same run: what the writers add on top of
// the C library, per frame or packet.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/video_coding/utility/ivf_file_writer.h"
#include "modules/video_coding/utility/rtp_file_writer.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

void BM_PlainFwrite(benchmark::State& state) {
  const size_t header_size = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> header(header_size, 1);
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 7);
  FILE* file = fopen("/dev/null", "wb");
  for (auto _ : state) {
    benchmark::DoNotOptimize(fwrite(header.data(), 1, header.size(), file));
    benchmark::DoNotOptimize(fwrite(payload.data(), 1, payload.size(), file));
  }
  fclose(file);
  state.SetBytesProcessed(state.iterations() * (state.range(0) + state.range(1)));
}
// Frame sizes with the IVF (12) and rtpdump (8) record headers.
BENCHMARK(BM_PlainFwrite)->Args({1200, 12})->Args({20000, 12})->Args({1200, 8});

void BM_IvfWriteFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 7);
  std::unique_ptr<IvfFileWriter> writer = IvfFileWriter::Wrap(FileWrapper::OpenWriteOnly("/dev/null"), 0);
  EncodedImage image;
  image.set_buffer(payload.data(), payload.size());
  image.set_size(payload.size());
  image._encodedWidth = 1280;
  image._encodedHeight = 720;
  uint32_t rtp_timestamp = 90000;
  for (auto _ : state) {
    image.SetTimestamp(rtp_timestamp);
    rtp_timestamp += 3000;
    benchmark::DoNotOptimize(writer->WriteFrame(image, kVideoCodecVP8));
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 12));
}
BENCHMARK(BM_IvfWriteFrame)->Arg(1200)->Arg(20000);

void BM_RtpDumpWritePacket(benchmark::State& state) {
  std::unique_ptr<test::RtpFileWriter> writer =
      test::RtpFileWriter::Create(test::RtpFileWriter::kRtpDump, "/dev/null");
  auto packet = std::make_unique<test::CapturedRtpPacket>();
  packet->length = static_cast<size_t>(state.range(0));
  packet->original_length = packet->length;
  memset(packet->data, 7, packet->length);
  for (auto _ : state) {
    ++packet->time_ms;
    benchmark::DoNotOptimize(writer->WritePacket(*packet));
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 8));
}
BENCHMARK(BM_RtpDumpWritePacket)->Arg(1200);

}  // namespace
}  // namespace vrtc
