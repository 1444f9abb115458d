#include "modules/rtp_rtcp/source/rs_fec_protection_tables.h"

#include <stddef.h>

namespace vrtc {
namespace rs_fec_tables {
namespace {

struct Anchor {
  int level;
  int factor;
};

// The tuned values (loss level, factor) of set A's bands 0, 1 and 3.
// Between two anchors the table rises linearly, truncated; every table is
// non-decreasing and its last anchor is its last entry.
constexpr Anchor kBand0[] = {{1, 4},    {13, 21},   {26, 36},   {39, 49},  {51, 62},
                             {77, 97},  {102, 138}, {128, 191}, {131, 196}};
constexpr Anchor kBand1[] = {{1, 1},    {13, 16},   {26, 28},   {39, 42},  {51, 56},
                             {77, 85},  {102, 124}, {128, 183}, {135, 197}};
// Band 2 is tuned entry by entry, not between anchors: it is also the audio
// loss table (see the header), whose every step sets the audio redundancy.
// Entry i is loss level i + 1.
constexpr uint8_t kBand2[144] = {
    0,   0,   0,   1,   1,   4,   4,   4,   6,   7,   7,   7,   10,  10,  10,  10,  13,  13,
    13,  15,  16,  16,  16,  19,  19,  20,  22,  22,  23,  23,  25,  25,  25,  28,  28,  28,
    29,  31,  31,  31,  31,  34,  34,  35,  36,  37,  37,  37,  40,  40,  42,  43,  43,  46,
    46,  49,  49,  49,  49,  49,  52,  52,  55,  55,  55,  58,  59,  59,  61,  61,  65,  65,
    65,  67,  68,  70,  71,  72,  73,  73,  76,  76,  78,  79,  79,  79,  82,  82,  85,  85,
    88,  88,  90,  92,  92,  95,  95,  96,  98,  104, 104, 106, 107, 107, 112, 113, 116, 117,
    118, 118, 122, 122, 122, 130, 130, 131, 132, 134, 135, 140, 142, 142, 144, 146, 146, 149,
    154, 154, 155, 159, 163, 164, 167, 171, 173, 173, 179, 179, 182, 188, 188, 188, 194, 194};
static_assert(sizeof(kBand2) == kAudioLossTableSize, "the audio loss table is band 2");
constexpr Anchor kBand3[] = {{1, 0},   {24, 0},   {26, 1},    {39, 13},  {51, 22},
                             {77, 46}, {102, 76}, {128, 120}, {158, 197}};

constexpr int kMaxLength = 158;

struct Table {
  int length = 0;
  uint8_t factor[kMaxLength] = {};
};

template <size_t N>
Table Interpolate(const Anchor (&anchors)[N]) {
  Table table;
  table.length = anchors[N - 1].level;
  for (size_t a = 0; a + 1 < N; ++a) {
    const Anchor& from = anchors[a];
    const Anchor& to = anchors[a + 1];
    for (int level = from.level; level <= to.level; ++level) {
      table.factor[level - 1] = static_cast<uint8_t>(
          from.factor + (to.factor - from.factor) * (level - from.level) / (to.level - from.level));
    }
  }
  return table;
}

template <size_t N>
Table Listed(const uint8_t (&factors)[N]) {
  Table table;
  table.length = static_cast<int>(N);
  for (size_t i = 0; i < N; ++i) table.factor[i] = factors[i];
  return table;
}

struct SetA {
  Table band[4];
};

// Built on first use; a function-local static is built once even when
// several threads ask at the same time.
const SetA& TablesA() {
  static const SetA tables = {
      {Interpolate(kBand0), Interpolate(kBand1), Listed(kBand2), Interpolate(kBand3)}};
  return tables;
}

}  // namespace

int RttBand(int64_t rtt_ms) {
  if (rtt_ms > 150) return 0;
  if (rtt_ms > 100) return 1;
  if (rtt_ms > 50) return 2;
  return 3;
}

int SetALength(int band) { return TablesA().band[band & 3].length; }

int FactorSetA(int band, int loss_level) {
  if (loss_level < 1) return 0;
  const Table& table = TablesA().band[band & 3];
  if (loss_level > table.length) return 200;
  return table.factor[loss_level - 1];
}

int FactorSetB(int band, int loss_level) {
  if (loss_level < 1) return 0;
  if (loss_level > 100) return 100;
  const int L = loss_level;
  switch (band) {
    case 0:
      return L <= 25 ? 33 : L <= 50 ? 50 : 100;
    case 1:
      return L <= 37 ? 33 : L <= 75 ? 50 : 100;
    case 2:
      return L <= 11 ? 20 : L <= 37 ? 25 : L <= 50 ? 33 : L <= 75 ? 50 : 100;
    default:
      return L <= 11 ? 16 : L <= 37 ? 20 : L <= 50 ? 25 : L <= 75 ? 50 : 100;
  }
}

int AudioLossFactor(int loss) {
  if (loss < 0) return 0;
  if (loss >= kAudioLossTableSize) return 200;
  return kBand2[loss];
}

}  // namespace rs_fec_tables
}  // namespace vrtc
