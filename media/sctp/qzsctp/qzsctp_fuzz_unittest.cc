// Bounded random and mutated packets through the receive path (the libFuzzer
// target runs the same round for longer in the fuzzing build).
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp/qzsctp_fuzz_target_for_testing.h"
#include "media/sctp/qzsctp/qzsctp_packet.h"
#include "rtc_base/logging.h"

namespace QZSctp {
namespace {

// Same 2-byte big-endian length framing that FuzzReceiveOnce splits on.
void Append(std::vector<uint8_t>* input, const uint8_t* data, size_t size) {
  input->push_back(static_cast<uint8_t>(size >> 8));
  input->push_back(static_cast<uint8_t>(size));
  input->insert(input->end(), data, data + size);
}

TEST(QzSctpFuzzTest, RandomAndMutatedPacketsNeverBreakTheHandler) {
  const int32_t old = rtc::GetMinLogSeverity();
  // Logging is silenced for the run, and the previous threshold is restored at the end.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // Fixed seed, so every run replays the same 400 rounds.
  std::mt19937 random(1234);
  const uint8_t payload[1000] = {7};
  // Valid packets of every kind as seeds.
  std::vector<Packet> seeds;
  // A 1000-byte first fragment at seq 0 on stream 5 with session config, followed by a 10-byte
  // last fragment at seq 1 on the same stream.
  Packet data = Packet::MakeDataFragment(0, 5, kFirstFragment, 2, 1, payload, 1000);
  data.SetSessionConfig(true, true, false);
  seeds.push_back(data);
  seeds.push_back(Packet::MakeDataFragment(1, 5, kLastFragment, 2, 1, payload, 10));
  const uint8_t bitmap[3] = {0xA0, 0xFF, 0x01};
  seeds.push_back(Packet::MakeSack(1, 1, 0, 0xFFFFFF00, bitmap, 3));
  seeds.push_back(Packet::MakeSack(2, 0, 0, 0xFFFFFF00, bitmap, 1));
  seeds.push_back(Packet::MakeAssociationPacket(kPacketHeartbeat, 3));
  Packet hb_ack = Packet::MakeAssociationPacket(kPacketHeartbeatAck, 3);
  hb_ack.SetLossReport(1000);
  seeds.push_back(hb_ack);

  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> input;
    // Each round holds 1 to 40 packets.
    const int packets = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < packets; ++i) {
      std::vector<uint8_t> bytes;
      // One packet in four is random bytes of length 0 to 1499. The rest are a seed with 1 to 6
      // bytes overwritten among its first 40, and one in five of those is then cut to a random
      // length from 0 to its full size.
      if (random() % 4 == 0) {
        bytes.resize(random() % 1500);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      } else {
        const Packet& seed = seeds[random() % seeds.size()];
        bytes.assign(seed.data(), seed.data() + seed.length());
        const int flips = 1 + static_cast<int>(random() % 6);
        for (int f = 0; f < flips && !bytes.empty(); ++f) {
          bytes[random() % std::min<size_t>(bytes.size(), 40)] = static_cast<uint8_t>(random());
        }
        if (random() % 5 == 0) bytes.resize(random() % (bytes.size() + 1));
      }
      Append(&input, bytes.data(), bytes.size());
    }
    FuzzReceiveOnce(input.data(), input.size());
  }
  rtc::SetLogSeverityThreshold(old);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file reads as empty, so the comparison below fails and names the path.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The hostile seeds run through the receive path, and the files the
// libFuzzer target starts from are these very inputs (regenerate them with
// NORVANE_WRITE_QZSCTP_SEEDS=1 after a change).
TEST(QzSctpFuzzTest, SeedInputsRunAndMatchTheSeedFiles) {
  const int32_t old = rtc::GetMinLogSeverity();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const std::string folder = NORVANE_QZSCTP_SEED_DIR;
  // Set in the environment to rewrite the seed files from FuzzSeedInputs.
  const bool write = getenv("NORVANE_WRITE_QZSCTP_SEEDS") != nullptr;
  for (const FuzzSeed& seed : FuzzSeedInputs()) {
    // Each seed runs through a fresh handler before its file is compared.
    FuzzReceiveOnce(seed.input.data(), seed.input.size());
    const std::string path = folder + "/" + seed.name;
    if (write) {
      // The temporary stream closes at the end of this statement, so ReadFile below sees the bytes
      // just written and the check passes.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(seed.input.data()),
                 static_cast<std::streamsize>(seed.input.size()));
    }
    EXPECT_EQ(ReadFile(path), seed.input) << path;
  }
  rtc::SetLogSeverityThreshold(old);
}

}  // namespace
}  // namespace QZSctp
