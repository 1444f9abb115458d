/*
 * Tests the GF(2^8) field tables and the Reed-Solomon code. They check the table layout and that
 * the vector and scalar byte loops give the same bytes, hand-checked small groups, errors that
 * leave buffers untouched, decoding from every or random k-subsets of rows, and a cross-check
 * against a Python model fed on stdin. The helpers chain together: RandomBlocks makes data,
 * EncodeAll splits RsEncode's contiguous output into m repair blocks, and ExpectDecodes decodes
 * chosen rows from copies and checks that each data row comes back exactly once.
 */
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/gf256.h"
#include "modules/rtp_rtcp/source/reed_solomon/internal/gf256_tables.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "test/run_command.h"

namespace RSFEC {
namespace {

using Blocks = std::vector<std::vector<uint8_t>>;

// Draws from the caller's generator, so successive calls in one test give different but
// reproducible contents.
Blocks RandomBlocks(int count, int size, std::mt19937* rng) {
  Blocks blocks(count, std::vector<uint8_t>(size));
  for (auto& block : blocks) {
    for (auto& byte : block) byte = static_cast<uint8_t>((*rng)());
  }
  return blocks;
}

// Descriptor i points into block i and names row i; the buffers stay owned by `blocks`, so that
// vector must not be resized while the descriptors are in use.
std::vector<RsBlock> Descriptors(Blocks* blocks) {
  std::vector<RsBlock> out(blocks->size());
  for (size_t i = 0; i < blocks->size(); ++i) {
    out[i].block = (*blocks)[i].data();
    out[i].row = static_cast<uint8_t>(i);
  }
  return out;
}

// Block size comes from the first data block, so all blocks must share it. Repair block i is bytes
// [i·size, (i+1)·size) of the output; for m = 3 and size 40, repair 1 is bytes 40..79.
Blocks EncodeAll(int k, int m, Blocks* data) {
  const int size = static_cast<int>((*data)[0].size());
  std::vector<RsBlock> descriptors = Descriptors(data);
  std::vector<uint8_t> out(static_cast<size_t>(m) * size);
  EXPECT_EQ(RsEncode(RsParams{k, m, size}, descriptors.data(), out.data()), kRsOk);
  Blocks repair(m);
  for (int i = 0; i < m; ++i) repair[i].assign(out.begin() + i * size, out.begin() + (i + 1) * size);
  return repair;
}

// Decodes from the rows in `chosen` (data rows < k, repair rows >= k) and
// checks that every data block comes back.
void ExpectDecodes(int k, int m, const Blocks& data, const Blocks& repair,
                   const std::vector<int>& chosen) {
  const int size = static_cast<int>(data[0].size());
  Blocks copies;
  std::vector<RsBlock> blocks;
  // Decoding into copies leaves `data` and `repair` unchanged for the comparison below, since
  // RsDecode overwrites the repair buffers.
  for (int row : chosen) copies.push_back(row < k ? data[row] : repair[row - k]);
  for (size_t i = 0; i < chosen.size(); ++i) {
    blocks.push_back(RsBlock{copies[i].data(), static_cast<uint8_t>(chosen[i])});
  }
  ASSERT_EQ(RsDecode(RsParams{k, m, size}, blocks.data()), kRsOk);
  std::vector<bool> seen(k);
  for (const RsBlock& b : blocks) {
    // After a successful decode, every descriptor must name a data row; with k descriptors, `seen`
    // being all true means no row came back twice.
    ASSERT_LT(b.row, k);
    seen[b.row] = true;
    EXPECT_EQ(memcmp(b.block, data[b.row].data(), size), 0) << "row " << int{b.row};
  }
  for (int j = 0; j < k; ++j) EXPECT_TRUE(seen[j]) << j;
}

TEST(GfTest, InitAndTableLayout) {
  // GfInit(1) is refused, while GfInit(2) succeeds, and succeeds again when repeated.
  EXPECT_EQ(GfInit(1), -1);
  EXPECT_EQ(GfInit(2), 0);
  EXPECT_EQ(GfInit(2), 0);
  const internal::GfTables& t = internal::Tables();
  EXPECT_EQ(t.exp[0], 1);
  EXPECT_EQ(t.exp[1], 2);
  EXPECT_EQ(t.exp[8], 0x4D);  // x^8 = x^6 + x^3 + x^2 + 1
  EXPECT_EQ(t.exp[255], 1);
  // With exp repeating up to index 510, log[1] = 255, log[0] = 512 and exp[511..1024] zero, a sum
  // of two logs indexes exp directly. Two nonzero logs sum to at most 510, and any sum involving
  // zero lies in 512..1024 and reads 0.
  EXPECT_EQ(t.exp[510], 1);
  for (int i = 511; i < 1025; ++i) EXPECT_EQ(t.exp[i], 0) << i;
  EXPECT_EQ(t.log[0], 512);
  EXPECT_EQ(t.log[1], 255);
  for (int i = 1; i < 255; ++i) EXPECT_EQ(t.log[t.exp[i]], i);
  for (int x = 1; x < 256; ++x) {
    EXPECT_EQ(GfMul(x, GfInv(x)), 1) << x;
    EXPECT_EQ(t.sqr[x], GfMul(x, x));
    for (int b = 0; b < 256; ++b) {
      // Multiplication distributes over XOR, so b·x is the XOR of the low- and high-nibble tables;
      // for b = 0x35 that is lo[x][5] ^ hi[x][3].
      ASSERT_EQ(t.lo[x][b & 15] ^ t.hi[x][b >> 4], GfMul(static_cast<uint8_t>(b), x)) << x;
    }
  }
}

// Lengths sit around 16-byte boundaries (15, 16, 17, 63, 64) and include odd sizes, and every
// multiplier 0..255 is tried; the lookup setting in force on entry is restored at the end.
TEST(GfTest, VectorAndScalarPathsGiveIdenticalBytes) {
  std::mt19937 rng(7);
  const bool had_vectors = GfVectorLookupsEnabled();
  for (int length : {1, 15, 16, 17, 63, 64, 1000, 1203}) {
    std::vector<uint8_t> src(length + 3), base(length + 3);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    for (auto& b : base) b = static_cast<uint8_t>(rng());
    for (int y = 0; y < 256; ++y) {
      std::vector<uint8_t> outputs[2][2];
      for (int vector = 0; vector < 2; ++vector) {
        GfSetVectorLookupsForTesting(vector == 1);
        // Unaligned on purpose.
        std::vector<uint8_t> mul(base), muladd(base);
        // Offsets 1, 3 and 2 misalign the pointers relative to each other, and the extra 3 bytes
        // make room for them. Whole buffers are compared, so bytes before and after the written
        // range must match too.
        GfMulMem(mul.data() + 1, src.data() + 3, static_cast<uint8_t>(y), length);
        GfMulAddMem(muladd.data() + 2, static_cast<uint8_t>(y), src.data() + 1, length);
        outputs[vector][0] = mul;
        outputs[vector][1] = muladd;
      }
      EXPECT_EQ(outputs[0][0], outputs[1][0]) << "mul y=" << y << " n=" << length;
      EXPECT_EQ(outputs[0][1], outputs[1][1]) << "muladd y=" << y << " n=" << length;
      // And both equal the byte definition.
      for (int i = 0; i < length; ++i) {
        // outputs[0] comes from the scalar pass (vector == 0), so this ties both paths to GfMul
        // byte by byte.
        ASSERT_EQ(outputs[0][0][1 + i], GfMul(src[3 + i], static_cast<uint8_t>(y)));
        ASSERT_EQ(outputs[0][1][2 + i], base[2 + i] ^ GfMul(src[1 + i], static_cast<uint8_t>(y)));
      }
    }
  }
  GfSetVectorLookupsForTesting(had_vectors);
}

TEST(RsCodeTest, SmallGroupsFromTheDefinition) {
  // k = 1: every repair block is a copy.
  {
    Blocks data = {{0x12, 0x34, 0x56}};
    const Blocks repair = EncodeAll(1, 3, &data);
    for (const auto& r : repair) EXPECT_EQ(r, data[0]);
  }
  // Row k is the XOR: 0x01 ^ 0x02 = 0x03.
  {
    Blocks data = {{0x01}, {0x02}};
    EXPECT_EQ(EncodeAll(2, 2, &data)[0], std::vector<uint8_t>{0x03});
  }
  // One data block lost and only row k + 1 received.
  {
    std::mt19937 rng(3);
    Blocks data = RandomBlocks(5, 40, &rng);
    const Blocks repair = EncodeAll(5, 3, &data);
    // Data row 2 is missing, and repair row 6 (then row 5, which is row k) stands in its position
    // among the descriptors.
    ExpectDecodes(5, 3, data, repair, {0, 1, 6, 3, 4});
    ExpectDecodes(5, 3, data, repair, {0, 1, 5, 3, 4});
  }
}

TEST(RsCodeTest, ParameterErrorsTouchNothing) {
  std::vector<uint8_t> a(4, 1), b(4, 2), out(8, 0xEE);
  // Both descriptors name row 3, which does not matter here: these calls are expected to fail on
  // their parameters and return before any row is looked at.
  RsBlock blocks[] = {{a.data(), 3}, {b.data(), 3}};
  EXPECT_EQ(RsEncode(RsParams{0, 1, 4}, blocks, out.data()), kRsBadParameter);
  EXPECT_EQ(RsEncode(RsParams{2, 0, 4}, blocks, out.data()), kRsBadParameter);
  EXPECT_EQ(RsEncode(RsParams{2, 1, 0}, blocks, out.data()), kRsBadParameter);
  // 200 + 57 = 257 rows, one more than the 256 the code allows.
  EXPECT_EQ(RsEncode(RsParams{200, 57, 4}, blocks, out.data()), kRsTooManyRows);
  EXPECT_EQ(RsEncode(RsParams{2, 1, 4}, nullptr, out.data()), kRsNullBuffer);
  EXPECT_EQ(RsEncode(RsParams{2, 1, 4}, blocks, nullptr), kRsNullBuffer);
  // None of the failing encodes has written to `out`.
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
  EXPECT_EQ(RsDecode(RsParams{2, 1, 4}, nullptr), kRsNullBuffer);
  // Two data descriptors of row 3 (k = 5 needs 5 descriptors).
  std::vector<std::vector<uint8_t>> five(5, std::vector<uint8_t>(4, 9));
  RsBlock rows[5];
  const int same_data[] = {3, 3, 0, 1, 5};
  const int same_repair[] = {5, 5, 0, 1, 2};
  const int out_of_range[] = {0, 1, 2, 3, 9};
  // Row 3 given twice gives kRsRepeatedDataRow. Repair row 5 given twice, and row 9 (at or beyond
  // k + m = 8), give kRsBadRepairRow.
  for (const int* case_rows : {same_data, same_repair, out_of_range}) {
    for (int i = 0; i < 5; ++i) rows[i] = RsBlock{five[i].data(), static_cast<uint8_t>(case_rows[i])};
    const int expected = case_rows == same_data ? kRsRepeatedDataRow : kRsBadRepairRow;
    EXPECT_EQ(RsDecode(RsParams{5, 3, 4}, rows), expected);
    for (const auto& block : five) EXPECT_EQ(block, std::vector<uint8_t>(4, 9));
  }
}

TEST(RsCodeTest, EveryChoiceOfKRowsRecoversTheData) {
  std::mt19937 rng(11);
  // Exhaustive over small groups.
  for (int k = 1; k <= 6; ++k) {
    for (int m = 1; m <= 4; ++m) {
      Blocks data = RandomBlocks(k, 17, &rng);
      const Blocks repair = EncodeAll(k, m, &data);
      const int n = k + m;
      // n is at most 10, so at most 1,024 masks; the popcount filter keeps C(n, k) of them, e.g.
      // 210 for k = 6, m = 4. Shuffling checks that descriptor order does not matter.
      for (unsigned subset = 0; subset < (1u << n); ++subset) {
        if (__builtin_popcount(subset) != k) continue;
        std::vector<int> chosen;
        for (int row = 0; row < n; ++row) {
          if (subset & (1u << row)) chosen.push_back(row);
        }
        std::shuffle(chosen.begin(), chosen.end(), rng);
        ExpectDecodes(k, m, data, repair, chosen);
      }
    }
  }
  // Random subsets of large groups, up to k + m = 256.
  const int sizes[][2] = {{50, 10}, {100, 50}, {200, 56}, {128, 128}, {255, 1}};
  // Three of these sizes reach k + m = 256, the most the code accepts.
  for (const auto& size : sizes) {
    const int k = size[0], m = size[1];
    Blocks data = RandomBlocks(k, 33, &rng);
    const Blocks repair = EncodeAll(k, m, &data);
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<int> rows(k + m);
      for (int i = 0; i < k + m; ++i) rows[i] = i;
      std::shuffle(rows.begin(), rows.end(), rng);
      rows.resize(k);
      ExpectDecodes(k, m, data, repair, rows);
    }
  }
}



// The coder against the Python model: repair bytes for random groups, and
// the data the model decodes from a random k-subset against RsDecode.
TEST(RsCodeTest, MatchesThePythonReference) {
  // Skipped when python3 is not installed.
  FEC_TEST_REQUIRE_TOOL(!test::FindTool("/usr/bin/python3").empty(), "/usr/bin/python3");
  const std::string script = vrtc::fec_test::ReadFecReferenceScript(FEC_TEST_DATA_DIR);
  ASSERT_FALSE(script.empty());
  std::mt19937 rng(2024);
  std::ostringstream input;
  std::vector<std::string> expected;
  // 24 cases with k in 1..50, m in 1..10 and blocks of 1..48 bytes. Each case writes an encode
  // line (data hex) and a decode line (row:hex pairs). It expects back two lines: the repair hex,
  // then the data hex.
  for (int c = 0; c < 24; ++c) {
    const int k = 1 + static_cast<int>(rng() % 50);
    const int m = 1 + static_cast<int>(rng() % 10);
    const int size = 1 + static_cast<int>(rng() % 48);
    Blocks data = RandomBlocks(k, size, &rng);
    const Blocks repair = EncodeAll(k, m, &data);
    input << "encode " << k << " " << m;
    for (const auto& d : data) input << " " << vrtc::fec_test::Hex(d.data(), d.size());
    input << "\n";
    std::string line;
    for (const auto& r : repair) {
      line += (line.empty() ? "" : " ") + vrtc::fec_test::Hex(r.data(), r.size());
    }
    expected.push_back(line);

    std::vector<int> rows(k + m);
    for (int i = 0; i < k + m; ++i) rows[i] = i;
    std::shuffle(rows.begin(), rows.end(), rng);
    rows.resize(k);
    input << "decode " << k << " " << m;
    for (int row : rows) {
      const auto& block = row < k ? data[row] : repair[row - k];
      input << " " << row << ":" << vrtc::fec_test::Hex(block.data(), block.size());
    }
    input << "\n";
    std::string data_line;
    for (const auto& d : data) {
      data_line += (data_line.empty() ? "" : " ") + vrtc::fec_test::Hex(d.data(), d.size());
    }
    expected.push_back(data_line);
    // The same rows are also decoded locally, so RsDecode is checked even where the script output
    // is compared only line by line.
    ExpectDecodes(k, m, data, repair, rows);
  }
  const test::CommandResult result = test::RunPythonScript(script, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  // Only the first expected.size() output lines are compared; any further lines are ignored.
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    EXPECT_EQ(line, expected[i]) << "case " << i;
  }
}

}  // namespace
}  // namespace RSFEC
