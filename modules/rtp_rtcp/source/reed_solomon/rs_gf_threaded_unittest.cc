// The field tables are built by whichever coder is made first; coders made
// at the same moment on other threads must still see complete tables.
#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_code.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"

namespace RSFEC {
namespace {

// GF(2^8)/0x14D by shift-and-XOR: needs no tables.
uint8_t Multiply(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication: x holds a times successive powers of two, reduced whenever bit 8
  // appears, and product gathers the x for each set bit of b. Example: Multiply(0x80, 2) shifts x
  // to 0x100, reduces it to 0x4D and returns 0x4D.
  unsigned product = 0, x = a;
  for (; b; b >>= 1) {
    if (b & 1) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x14D;
  }
  return static_cast<uint8_t>(product);
}

// Called here only with nonzero divisors, since r is at least kK and j below it. Each call costs
// 254 table-free multiplications, and only kK * kM calls are made.
uint8_t Divide(uint8_t a, uint8_t b) {
  // b^254 is the inverse of b.
  uint8_t inverse = 1;
  for (int i = 0; i < 254; ++i) inverse = Multiply(inverse, b);
  return Multiply(a, inverse);
}

TEST(RsGfThreadedTest, CodersMadeAtOnceAllSeeCompleteTables) {
  constexpr int kThreads = 8;
  constexpr int kK = 6;
  constexpr int kM = 3;
  constexpr int kBytes = 256;
  std::vector<std::vector<uint8_t>> data(kK, std::vector<uint8_t>(kBytes));
  for (int j = 0; j < kK; ++j) {
    // Bytes wrap modulo 256, so each block holds a different pattern.
    for (int b = 0; b < kBytes; ++b) data[j][b] = static_cast<uint8_t>(b * 7 + j * 31 + 1);
  }
  std::vector<uint8_t> expected(kM * kBytes, 0);
  for (int r = kK; r < kK + kM; ++r) {
    for (int j = 0; j < kK; ++j) {
      // Parity row r is the XOR over blocks j of g times block j, with g = (j ^ kK) / (r ^ j). For
      // r = 6 and j = 0, g = 6 / 6 = 1.
      const uint8_t g = Divide(static_cast<uint8_t>(j ^ kK), static_cast<uint8_t>(r ^ j));
      for (int b = 0; b < kBytes; ++b) expected[(r - kK) * kBytes + b] ^= Multiply(g, data[j][b]);
    }
  }

  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::vector<std::vector<uint8_t>> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread counts itself in and spins until go, so the coder constructions and encodes on
    // all threads start together.
    threads.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      RSFec coder(RSFec::kSender, 0, 1, 2);
      std::vector<RsBlock> blocks(kK);
      for (int j = 0; j < kK; ++j) blocks[j].block = data[j].data();
      outputs[t].assign(kM * kBytes, 0);
      RsEncode(RsParams{kK, kM, kBytes}, blocks.data(), outputs[t].data());
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (auto& thread : threads) thread.join();
  // Each thread's output must match the table-free reference byte for byte.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(outputs[t], expected) << "thread " << t;
}

}  // namespace
}  // namespace RSFEC
