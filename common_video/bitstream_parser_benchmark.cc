// What following a stream costs: parse + QP per access unit of the H.264 and
// H.265 parsers beside libavcodec's h264/hevc parsers (av_parser_parse2) on
// the same buffers in the same binary, for a realistic 100 KB IDR frame and
// for inputs a peer or encoder can make adversarial, at 16, 64 and 256 KB
// (time per KB must stay flat).
#include <stdint.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "common_video/h264/h264_bitstream_parser.h"
#include "common_video/h264/h264_common.h"
#include "common_video/h265/h265_bitstream_parser.h"
#include "common_video/test/rbsp_writer.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using test::RbspWriter;

void AppendUnit(Bytes* stream, const Bytes& header, const Bytes& rbsp) {
  rtc::Buffer escaped;
  H264::EscapeRbsp(rbsp.data(), rbsp.size(), &escaped);
  stream->insert(stream->end(), {0, 0, 0, 1});
  stream->insert(stream->end(), header.begin(), header.end());
  stream->insert(stream->end(), escaped.begin(), escaped.end());
}

Bytes H264ParameterSets() {
  Bytes stream;
  AppendUnit(&stream, {0x67},
             RbspWriter().Bits(100, 8).Bits(0, 16).Ue(0).Ue(1).Ue(0).Ue(0).Bits(0, 2).Ue(0)
                 .Ue(0).Ue(0).Ue(1).Bits(0, 1).Ue(119).Ue(67).Bits(1, 1).Bits(1, 1)
                 .Bits(1, 1).Ue(0).Ue(0).Ue(0).Ue(4).Bits(0, 1).Finish());
  AppendUnit(&stream, {0x68},
             RbspWriter().Ue(0).Ue(0).Bits(1, 1).Bits(0, 1).Ue(0).Ue(0).Ue(0).Bits(0, 3).Se(0)
                 .Se(0).Se(0).Bits(0, 3).Finish());
  return stream;
}

// An IDR slice header followed by `payload_bytes` of random coded data.
Bytes H264Idr(size_t payload_bytes) {
  Bytes stream = H264ParameterSets();
  std::mt19937 rng(7);
  Bytes rbsp = RbspWriter().Ue(0).Ue(7).Ue(0).Bits(0, 4).Ue(0).Bits(0, 4).Bits(0, 2).Se(-4).Raw();
  for (size_t i = 0; i < payload_bytes; ++i) rbsp.push_back(static_cast<uint8_t>(rng()));
  AppendUnit(&stream, {0x65}, rbsp);
  return stream;
}

// Adversarial buffers of about `size` bytes.
enum class Attack { kOneByteUnits, kEscapeRuns, kScalingLists, kSliceGroups, kModificationLoop };

Bytes H264Attack(Attack attack, size_t size) {
  Bytes stream = H264ParameterSets();
  switch (attack) {
    case Attack::kOneByteUnits:
      while (stream.size() < size) stream.insert(stream.end(), {0, 0, 1, 0x65});
      break;
    case Attack::kEscapeRuns:
      stream.insert(stream.end(), {0, 0, 0, 1, 0x65, 0x88});
      while (stream.size() < size) stream.insert(stream.end(), {0, 0, 3});
      break;
    case Attack::kScalingLists:
      while (stream.size() < size) {
        RbspWriter sps;
        sps.Bits(244, 8).Bits(0, 16).Ue(0).Ue(3).Bits(0, 1).Ue(0).Ue(0).Bits(0, 1).Bits(1, 1);
        for (int list = 0; list < 12; ++list) {
          sps.Bits(1, 1);
          for (int i = 0; i < (list < 6 ? 16 : 64); ++i) sps.Se(i % 2 ? 127 : -128);
        }
        AppendUnit(&stream, {0x67}, sps.Finish());
      }
      break;
    case Attack::kSliceGroups: {
      // One PPS whose type-6 map claims every remaining bit.
      RbspWriter pps;
      pps.Ue(0).Ue(0).Bits(0, 2).Ue(7).Ue(6).Ue(static_cast<uint32_t>(size * 8 / 3));
      // The writer's size is read once per 1024 writes: reading it copies
      // the whole buffer, and every write made building 256 KB quadratic.
      for (int i = 0; i % 1024 != 0 || pps.Raw().size() < size; ++i) pps.Bits(0x5A5A5A5A, 32);
      AppendUnit(&stream, {0x68}, pps.Finish());
      break;
    }
    case Attack::kModificationLoop: {
      RbspWriter slice;
      slice.Ue(0).Ue(0).Ue(0).Bits(0, 4).Bits(0, 4).Bits(0, 1).Bits(1, 1);
      for (int i = 0; i % 1024 != 0 || slice.Raw().size() < size; ++i) slice.Ue(0).Ue(1);
      AppendUnit(&stream, {0x41}, slice.Finish());
      break;
    }
  }
  return stream;
}

Bytes H265Idr(size_t payload_bytes) {
  Bytes stream;
  RbspWriter sps;
  sps.Bits(0, 4).Bits(0, 3).Bits(1, 1).Bits(0, 96).Ue(0).Ue(1).Ue(1920).Ue(1080).Bits(0, 1)
      .Ue(0).Ue(0).Ue(4).Bits(1, 1).Ue(3).Ue(0).Ue(0).Ue(0).Ue(3).Ue(0).Ue(0).Ue(0).Ue(0)
      .Bits(0, 4).Ue(0).Bits(0, 2);
  AppendUnit(&stream, {0x42, 0x01}, sps.Finish());
  AppendUnit(&stream, {0x44, 0x01},
             RbspWriter().Ue(0).Ue(0).Bits(0, 7).Ue(0).Ue(0).Se(0).Bits(0, 3).Se(0).Se(0)
                 .Bits(0, 10).Ue(0).Bits(0, 1).Finish());
  std::mt19937 rng(8);
  Bytes rbsp = RbspWriter().Bits(1, 1).Bits(0, 1).Ue(0).Ue(2).Se(3).Raw();
  for (size_t i = 0; i < payload_bytes; ++i) rbsp.push_back(static_cast<uint8_t>(rng()));
  AppendUnit(&stream, {0x26, 0x01}, rbsp);
  return stream;
}

template <typename Parser>
void ParseAndQp(benchmark::State& state, const Bytes& stream) {
  Parser parser;
  for (auto _ : state) {
    parser.ParseBitstream(stream.data(), stream.size());
    benchmark::DoNotOptimize(parser.GetLastSliceQp());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void LibavcodecParse(benchmark::State& state, AVCodecID codec, const Bytes& stream) {
  // Its parser complains about every broken unit; the printing is not what
  // is measured.
  av_log_set_level(AV_LOG_QUIET);
  AVCodecParserContext* parser = av_parser_init(codec);
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  Bytes padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  for (auto _ : state) {
    const uint8_t* data = padded.data();
    int left = static_cast<int>(stream.size());
    uint8_t* out;
    int out_size;
    while (left > 0) {
      const int used = av_parser_parse2(parser, context, &out, &out_size, data, left,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      data += used;
      left -= used;
    }
    // Flush: the last access unit comes out on an empty call.
    av_parser_parse2(parser, context, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    benchmark::DoNotOptimize(out_size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  avcodec_free_context(&context);
  av_parser_close(parser);
}

void BM_H264ParseIdr100KB(benchmark::State& state) {
  ParseAndQp<H264BitstreamParser>(state, H264Idr(100 * 1024));
}
void BM_LibavcodecH264ParseIdr100KB(benchmark::State& state) {
  LibavcodecParse(state, AV_CODEC_ID_H264, H264Idr(100 * 1024));
}
void BM_H265ParseIdr100KB(benchmark::State& state) {
  ParseAndQp<H265BitstreamParser>(state, H265Idr(100 * 1024));
}
void BM_LibavcodecHevcParseIdr100KB(benchmark::State& state) {
  LibavcodecParse(state, AV_CODEC_ID_HEVC, H265Idr(100 * 1024));
}
BENCHMARK(BM_H264ParseIdr100KB);
BENCHMARK(BM_LibavcodecH264ParseIdr100KB);
BENCHMARK(BM_H265ParseIdr100KB);
BENCHMARK(BM_LibavcodecHevcParseIdr100KB);

void BM_H264Adversarial(benchmark::State& state) {
  ParseAndQp<H264BitstreamParser>(
      state, H264Attack(static_cast<Attack>(state.range(0)), static_cast<size_t>(state.range(1))));
}
void BM_LibavcodecH264Adversarial(benchmark::State& state) {
  LibavcodecParse(state, AV_CODEC_ID_H264,
                  H264Attack(static_cast<Attack>(state.range(0)),
                             static_cast<size_t>(state.range(1))));
}
void BM_H265Adversarial(benchmark::State& state) {
  // The same bytes through the H.265 parser: its headers are 2 bytes, so
  // these units land on other types, SPS/PPS readers included.
  ParseAndQp<H265BitstreamParser>(
      state, H264Attack(static_cast<Attack>(state.range(0)), static_cast<size_t>(state.range(1))));
}
void AdversarialArgs(benchmark::internal::Benchmark* b) {
  for (int attack = 0; attack <= static_cast<int>(Attack::kModificationLoop); ++attack) {
    for (int kb : {16, 64, 256}) b->Args({attack, kb * 1024});
  }
}
BENCHMARK(BM_H264Adversarial)->Apply(AdversarialArgs);
BENCHMARK(BM_LibavcodecH264Adversarial)->Apply(AdversarialArgs);
BENCHMARK(BM_H265Adversarial)->Apply(AdversarialArgs);

}  // namespace
}  // namespace vrtc
