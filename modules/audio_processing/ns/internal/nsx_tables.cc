/*
 * Builds the constant tables of the fixed-point noise suppressor once: two Q14 analysis windows,
 * log2 tables for integer indices and for 8-bit fractions, Q15 reciprocals of the estimator
 * counters, and four Q13 energy-correction curves indexed by a Q8 energy ratio. The curves are
 * drawn by rounded linear interpolation between anchor points. Tables returns a function-local
 * static, so Build runs on first use only. Two small constant tables are defined alongside.
 */
#include "modules/audio_processing/ns/internal/nsx_tables.h"

#include <cmath>

namespace vrtc {
namespace nsx {
namespace {

// One fixed point of a curve: table[index] = value.
struct Anchor {
  int index;
  int16_t value;
};

// Fills `table` through the given rows, joining them with straight lines so
// that every stretch between two anchors is monotonic. The trained rows
// between the known ones are not available; this keeps the known shape.
template <size_t N>
void Interpolate(const Anchor (&anchors)[N], int16_t* table) {
  // Anchors must ascend by index, or the inner loop does not run. A shared endpoint is written
  // twice with the same value.
  for (size_t a = 0; a + 1 < N; ++a) {
    const Anchor lo = anchors[a], hi = anchors[a + 1];
    for (int i = lo.index; i <= hi.index; ++i) {
      const int span = hi.index - lo.index;
      // Between {7, 8192} and {100, 9523}, index 50 gives 8192 + (1331·43 + 46) / 93 = 8192 + 615
      // = 8807.
      table[i] = static_cast<int16_t>(
          span == 0 ? lo.value
                    : lo.value + ((hi.value - lo.value) * (i - lo.index) + span / 2) / span);
    }
  }
}

NsxTables Build() {
  NsxTables t{};
  // Sine ramps up over 0..47 and down over 81..127 around a flat 16384; e.g. i = 24 gives
  // 16384·sin(π/4) = 11585.
  for (int i = 0; i < 128; ++i) {
    double v = 16384;
    if (i < 48) v = 16384 * std::sin(M_PI * i / 96);
    if (i > 80) v = 16384 * std::sin(M_PI * (128 - i) / 96);
    t.window128[i] = static_cast<int16_t>(std::lround(std::min(v, 16384.0)));
  }
  for (int i = 0; i < 256; ++i) {
    double v = 16384;
    if (i < 96) v = 16384 * std::sin(M_PI * i / 192);
    if (i > 160) v = 16384 * std::sin(M_PI * (256 - i) / 192);
    t.window256[i] = static_cast<int16_t>(std::lround(std::min(v, 16384.0)));
  }
  t.log_index[0] = 0;
  // log_index[128] = 4096·7 = 28672 still fits int16. Index 0 is set to 0 because log2(0) is
  // undefined.
  for (int i = 1; i < 129; ++i) t.log_index[i] = static_cast<int16_t>(std::lround(4096 * std::log2(i)));
  for (int f = 0; f < 256; ++f) {
    // f = 128 gives 256·log2(1.5) = 149.7, stored as 150.
    t.log_fraction[f] = static_cast<int16_t>(std::lround(256 * std::log2(1 + f / 256.0)));
  }
  // 32768/(0+1) does not fit int16, so entry 0 holds 32767; c = 1 gives 16384 and c = 200 gives
  // 163.
  t.counter_reciprocal[0] = 32767;
  for (int c = 1; c < 201; ++c) t.counter_reciprocal[c] = static_cast<int16_t>(std::lround(32768.0 / (c + 1)));

  const Anchor speech[] = {{0, 8192},   {7, 8192},   {100, 9523}, {101, 9556}, {102, 9589},
                           {103, 9622}, {104, 9655}, {105, 9687}, {106, 9719}, {107, 9752},
                           {250, 8289}, {251, 8273}, {252, 8256}, {253, 8240}, {254, 8224},
                           {255, 8208}, {256, 8192}};
  // Row 0 is the speech-weighted part of the gain; rows 1..3 belong to policies 1..3, and policy 0
  // uses none.
  Interpolate(speech, t.energy_correction[0]);
  const Anchor tail[] = {{40, 7934}, {41, 7946}, {42, 7958}, {43, 7970}, {44, 7982},
                         {45, 7993}, {46, 8004}, {47, 8016}, {200, 8192}, {256, 8192}};
  const int16_t heads[3][12] = {
      {7577, 7577, 7577, 7577, 7577, 7577, 7577, 7577, 7577, 7577, 7577, 7577},
      {7270, 7270, 7270, 7270, 7270, 7306, 7339, 7369, 7397, 7424, 7448, 7472},
      {7184, 7184, 7184, 7229, 7270, 7306, 7339, 7369, 7397, 7424, 7448, 7472}};
  // Row p+1 takes heads[p] for entries 0..11, then a line from entry 11 to 7934 at 40, then the
  // shared tail up to 8192 (unity in Q13) at 256.
  for (int p = 0; p < 3; ++p) {
    int16_t* table = t.energy_correction[p + 1];
    for (int i = 0; i < 12; ++i) table[i] = heads[p][i];
    const Anchor bridge[] = {{11, heads[p][11]}, {40, 7934}};
    Interpolate(bridge, table);
    Interpolate(tail, table);
  }
  return t;
}

}  // namespace

const NsxTables& Tables() {
  // The language makes this initialisation happen once, even when the first calls are concurrent.
  static const NsxTables tables = Build();
  return tables;
}

const int16_t kIndicatorTable[17] = {0,    2017, 3809, 5227, 6258, 6963, 7424, 7718, 7901,
                                     8014, 8084, 8126, 8152, 8168, 8177, 8183, 8187};
const int16_t kNaturalLogTable[9] = {0, 177, 355, 532, 710, 887, 1065, 1242, 1420};

}  // namespace nsx
}  // namespace vrtc
