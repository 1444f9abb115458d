// Every FEC scheme between its sender and its receiver over seeded loss
// channels (Bernoulli and Gilbert-Elliott): the residual media loss the
// receiver leaves, next to the expectation of a Python model that is given
// the same group shapes and send order. The figures are printed.
#include <math.h>
#include <stdio.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"
#include "modules/rtp_rtcp/source/rq_fec_receiver.h"
#include "modules/rtp_rtcp/source/rq_fec_sender.h"
#include "modules/rtp_rtcp/source/rs_fec_receiver.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/rs_backed_rq_coder.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/monotonic_clock.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x1111;
constexpr uint32_t kFecSsrc = 0x2222;
constexpr uint16_t kFirstSeq = 65000;  // the runs cross the wrap
constexpr int kFecInfoId = 5;

// One packet as sent: media packets count from kFirstSeq, and repair packets carry the trace's own
// group id.
struct Sent {
  bool media;
  int index;  // media: its number from 0; repair: its group
  std::string bytes;
};

// What a sender put on the wire, with the group shapes read back from it.
struct Trace {
  std::vector<Sent> sent;
  std::map<int, std::pair<int, std::vector<int>>> groups;  // id -> (m, members)
  // Number of media packets sent, counted across the sequence wrap.
  int media = 0;
};

// With p_gb 0 the model is Bernoulli and only loss_good is used. Otherwise it is Gilbert-Elliott:
// each packet moves good to bad with p_gb and bad to good with p_bg, and is lost with the rate of
// its current state.
struct LossModel {
  const char* name;
  double loss_good;
  double p_gb = 0;
  double p_bg = 0;
  double loss_bad = 0;
};

// The difference is taken modulo 65536, so numbering runs on across the wrap: sequence 0 gives
// 65536 - 65000 = 536.
int MediaIndex(uint16_t seq) { return static_cast<uint16_t>(seq - kFirstSeq); }

std::string Bytes(const RtpPacket& packet) {
  return std::string(reinterpret_cast<const char*>(packet.data()), packet.size());
}

// Reads the group of an RS FEC packet into the trace.
void AddRsGroup(const RtpPacketToSend& fec, int form, std::map<int, int>* ids, Trace* trace) {
  auto header = RSFEC::CreateRsFecHeader(form);
  ASSERT_TRUE(header->Parse(fec.payload().data(), fec.payload_size()));
  // emplace keeps an existing entry, so a second repair packet of the same key reuses the id and
  // ids->size() only grows for new keys.
  auto inserted = ids->emplace(header->GetKey(), static_cast<int>(ids->size()));
  const int id = inserted.first->second;
  if (inserted.second) {
    std::vector<int> members;
    for (uint16_t seq : header->ProtectedSequenceNumbers()) members.push_back(MediaIndex(seq));
    trace->groups[id] = {header->m, members};
  }
  trace->sent.push_back({false, id, Bytes(fec)});
}

RtpHeaderExtensionMap FecInfoMap() {
  RtpHeaderExtensionMap map;
  map.Register<RtpFecExtension>(kFecInfoId);
  return map;
}

// Packet sizes run from 300 to 799 bytes. For frame 1 and packet 2: (31 + 14) % 500 = 45, so 345
// bytes. The extension is reserved only when a map is given, which RqTrace does.
std::vector<std::unique_ptr<RtpPacketToSend>> VideoFrame(int frame, int packets, uint16_t* seq,
                                                         const RtpHeaderExtensionMap* map) {
  std::vector<std::unique_ptr<RtpPacketToSend>> out;
  for (int i = 0; i < packets; ++i) {
    auto packet = std::make_unique<RtpPacketToSend>(map);
    packet->SetPayloadType(96);
    packet->SetSequenceNumber((*seq)++);
    packet->SetTimestamp(3000u * static_cast<uint32_t>(frame));
    packet->SetSsrc(kMediaSsrc);
    packet->SetMarker(i + 1 == packets);
    if (map != nullptr) packet->ReserveExtension<RtpFecExtension>();
    const size_t size = 300 + static_cast<size_t>((frame * 31 + i * 7) % 500);
    uint8_t* body = packet->AllocatePayload(size);
    for (size_t b = 0; b < size; ++b) body[b] = static_cast<uint8_t>(b * 13 + i + frame);
    out.push_back(std::move(packet));
  }
  return out;
}

// Media packets go out every 20 ms from kFirstSeq with payloads of 60 to 99 bytes. Each repair
// packet the sender returns is read with header form 1.
Trace AudioTrace(int level, int packets) {
  rtc::ManualMonotonicClock clock(1000);
  AudioFECSender::Settings settings;
  settings.allocate_bitrate = true;
  AudioFECSender sender(107, kFecSsrc, kMediaSsrc, nullptr, settings, &clock);
  EXPECT_TRUE(sender.SetAudioFecLevel(level));
  Trace trace;
  std::map<int, int> ids;
  for (int i = 0; i < packets; ++i) {
    const uint16_t seq = static_cast<uint16_t>(kFirstSeq + i);
    const std::string bytes =
        fec_test::MediaPacket(kMediaSsrc, seq, false, 60 + i % 40, i, 111, 960u * i);
    RtpPacketToSend packet(nullptr);
    EXPECT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
    auto repair = sender.AddPacketAndGenerateFec(packet);
    trace.sent.push_back({true, i, bytes});
    for (const auto& fec : repair) AddRsGroup(*fec, 1, &ids, &trace);
    clock.AdvanceMs(20);
  }
  trace.media = packets;
  return trace;
}

// Key frames get twice the delta rate. Repair headers are read in form 1 for modes 1 and up, and
// in form 0 for mode 0.
Trace VideoTrace(int mode, int level, int frame_packets, int rate, int burst, int frames) {
  rtp_test::SimulatedClock clock(1000);
  RSfecSender::Settings settings;
  settings.grouping_mode = mode;
  settings.optimize_level = level;
  RSfecSender sender(120, kFecSsrc, kMediaSsrc, "", "", {}, {}, nullptr, &clock, settings);
  FecProtectionParams delta;
  delta.fec_rate = rate;
  delta.burst_loss_len = burst;
  FecProtectionParams key = delta;
  key.fec_rate = 2 * rate;
  Trace trace;
  std::map<int, int> ids;
  uint16_t seq = kFirstSeq;
  for (int f = 0; f < frames; ++f) {
    auto frame = VideoFrame(f, frame_packets, &seq, nullptr);
    sender.AddPacketsAndEncode(frame, key, delta, false);
    for (const auto& packet : frame) {
      trace.sent.push_back({true, MediaIndex(packet->SequenceNumber()), Bytes(*packet)});
    }
    for (const auto& fec : sender.TakeFecPackets()) AddRsGroup(*fec, mode >= 1 ? 1 : 0, &ids, &trace);
    clock.AdvanceMs(33);
  }
  // The masked difference keeps the count right after seq wraps past 65535.
  trace.media = static_cast<int>(seq - kFirstSeq) & 0xFFFF;
  return trace;
}

// RQ groups are read from the media packets' own FecInfo. Only packets tagged with fec_type 1 join
// a group, m is the group's repair_packets, and each repair packet is filed under its wire
// group_id.
Trace RqTrace(int frame_packets, int rate, int frames, RqErasureCoder* coder) {
  rtp_test::SimulatedClock clock(1000);
  const RtpHeaderExtensionMap map = FecInfoMap();
  RqfecSender sender(118, kFecSsrc, kMediaSsrc, "", "", {{RtpExtension::kFecInfoUri, kFecInfoId}},
                     {}, true, nullptr, &clock, coder);
  FecProtectionParams params;
  params.fec_rate = rate;
  Trace trace;
  uint16_t seq = kFirstSeq;
  for (int f = 0; f < frames; ++f) {
    auto frame = VideoFrame(f, frame_packets, &seq, &map);
    EXPECT_TRUE(sender.AddRtpPackets(frame, params, params, false));
    for (const auto& packet : frame) {
      FecInfo info;
      if (packet->GetExtension<RtpFecExtension>(&info) && info.fec_type == 1) {
        auto& group = trace.groups[info.group_id];
        group.first = info.repair_packets;
        group.second.push_back(MediaIndex(packet->SequenceNumber()));
      }
      trace.sent.push_back({true, MediaIndex(packet->SequenceNumber()), Bytes(*packet)});
    }
    for (const auto& fec : sender.TakeFecPackets()) {
      FecInfo info;
      EXPECT_TRUE(fec->GetExtension<RtpFecExtension>(&info));
      trace.sent.push_back({false, info.group_id, Bytes(*fec)});
    }
    clock.AdvanceMs(33);
  }
  trace.media = static_cast<int>(seq - kFirstSeq) & 0xFFFF;
  return trace;
}

// Feeds a receiver; returns it as a packet sink and reports rebuilt packets.
using ReceiverFactory = std::function<std::function<void(const RtpPacketReceived&)>(
    fec_test::RecordingRecoveredPacketReceiver* call)>;

// raw_loss is the fraction of all sent packets dropped. residual is the mean over runs of the
// unrepaired media fraction, and standard_error is the error of that mean.
struct Measured {
  double raw_loss;
  double residual;
  double standard_error;
};

// Each run builds a fresh receiver through the factory and feeds it the surviving packets in send
// order. A lost media packet counts against the run only if no rebuilt packet carries its sequence
// number.
Measured RunChannel(const Trace& trace, const LossModel& model, const ReceiverFactory& factory,
                    int runs, uint32_t seed, const RtpHeaderExtensionMap* map) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double sum = 0, sum_squares = 0;
  int sent = 0, dropped = 0;
  // Parsed once: every run offers the same packets, the receivers take them
  // by reference and copy what they keep.
  std::vector<RtpPacketReceived> packets;
  packets.reserve(trace.sent.size());
  for (const Sent& item : trace.sent) {
    packets.emplace_back(map);
    EXPECT_TRUE(packets.back().Parse(fec_test::Bytes(item.bytes), item.bytes.size()));
  }
  for (int run = 0; run < runs; ++run) {
    fec_test::RecordingRecoveredPacketReceiver call;
    auto feed = factory(&call);
    // The first state is drawn from the chain's steady state: with p_gb 0.05 and p_bg 0.4 a run
    // starts bad with probability 0.05 / 0.45, about 0.11.
    bool bad = model.p_gb > 0 && uniform(rng) < model.p_gb / (model.p_gb + model.p_bg);
    std::set<int> lost;
    for (size_t i = 0; i < trace.sent.size(); ++i) {
      const Sent& item = trace.sent[i];
      const bool drop = uniform(rng) < (bad ? model.loss_bad : model.loss_good);
      // The state moves after the drop is decided, so it governs the next packet; the bad state is
      // left with probability p_bg.
      if (model.p_gb > 0) bad = bad ? uniform(rng) >= model.p_bg : uniform(rng) < model.p_gb;
      ++sent;
      if (drop) {
        ++dropped;
        // Only media losses count toward the residual; a lost repair packet just leaves its group
        // with less repair.
        if (item.media) lost.insert(item.index);
        continue;
      }
      feed(packets[i]);
    }
    std::set<int> rebuilt;
    for (const std::string& bytes : call.packets()) {
      RtpPacketReceived packet;
      if (packet.Parse(fec_test::Bytes(bytes), bytes.size())) {
        rebuilt.insert(MediaIndex(packet.SequenceNumber()));
      }
    }
    int residual = 0;
    for (int index : lost) residual += rebuilt.count(index) ? 0 : 1;
    const double r = static_cast<double>(residual) / trace.media;
    sum += r;
    sum_squares += r * r;
  }
  const double mean = sum / runs;
  // Population variance from the two sums; a negative value from rounding is treated as zero
  // before taking the error sqrt(variance / runs).
  const double variance = sum_squares / runs - mean * mean;
  return {static_cast<double>(dropped) / sent, mean, sqrt(variance > 0 ? variance / runs : 0)};
}

// One text block per scheme and model: the loss model, the iterative flag, 600 trials, the seed,
// the send order as m<index> or r<group>, then one line per group with its id, m and members, and
// end. A media packet 0 followed by repair of group 0 gives order m0 r0.
std::string ModelInput(const Trace& trace, const LossModel& model, bool iterative, uint32_t seed) {
  std::ostringstream out;
  if (model.p_gb == 0) {
    out << "model bernoulli " << model.loss_good << "\n";
  } else {
    out << "model gilbert " << model.p_gb << " " << model.p_bg << " " << model.loss_good << " "
        << model.loss_bad << "\n";
  }
  out << "iterative " << (iterative ? 1 : 0) << "\ntrials 600\nseed " << seed << "\norder";
  for (const Sent& item : trace.sent) out << (item.media ? " m" : " r") << item.index;
  out << "\n";
  for (const auto& group : trace.groups) {
    out << "group " << group.first << " " << group.second.first;
    for (int member : group.second.second) out << " " << member;
    out << "\n";
  }
  out << "end\n";
  return out.str();
}

// iterative is handed to the model; map is used to parse the packets, and only the RQ scheme needs
// one for its extension.
struct Scheme {
  std::string name;
  Trace trace;
  ReceiverFactory factory;
  bool iterative;
  const RtpHeaderExtensionMap* map = nullptr;
};

// The factories return lambdas holding raw receiver pointers, so each new receiver is kept alive
// in one of these vectors for the rest of the test.
class FecChannelTest : public ::testing::Test {
 protected:
  rtc::ManualMonotonicClock clock_{1000};
  rq_test::RsBackedRqCoder rq_coder_;
  std::vector<std::unique_ptr<AudioFECReceiver>> audio_;
  std::vector<std::unique_ptr<RSfecReceiver>> video_;
  std::vector<std::unique_ptr<RqFecReceiver>> rq_;
  const RtpHeaderExtensionMap fec_info_map_ = FecInfoMap();

  ReceiverFactory Audio() {
    return [this](fec_test::RecordingRecoveredPacketReceiver* call) {
      AudioFECReceiver::Settings settings;
      audio_.push_back(std::make_unique<AudioFECReceiver>(call, kFecSsrc, kMediaSsrc, nullptr,
                                                          nullptr, settings, &clock_));
      AudioFECReceiver* receiver = audio_.back().get();
      return [receiver](const RtpPacketReceived& p) { receiver->OnRtpPacket(p); };
    };
  }
  // A rebuilt packet is fed back into the same receiver, so it can complete another group that
  // also held it; run_limit is set to 1000.
  ReceiverFactory Video(int form) {
    return [this, form](fec_test::RecordingRecoveredPacketReceiver* call) {
      RSfecReceiver::Settings settings;
      settings.header_form = form;
      settings.run_limit = 1000;
      video_.push_back(
          std::make_unique<RSfecReceiver>(kFecSsrc, kMediaSsrc, call, settings, &clock_));
      RSfecReceiver* receiver = video_.back().get();
      // Like the call: rebuilt packets come straight back.
      call->set_redeliver([receiver](const RtpPacketReceived& p) { receiver->OnRtpPacket(p); });
      return [receiver](const RtpPacketReceived& p) { receiver->OnRtpPacket(p); };
    };
  }
  ReceiverFactory Rq() {
    return [this](fec_test::RecordingRecoveredPacketReceiver* call) {
      rq_.push_back(std::make_unique<RqFecReceiver>(kFecSsrc, kMediaSsrc, call, &rq_coder_, &clock_));
      RqFecReceiver* receiver = rq_.back().get();
      return [receiver](const RtpPacketReceived& p) { receiver->OnRtpPacket(p); };
    };
  }
};

TEST_F(FecChannelTest, ResidualLossMatchesTheGroupModel) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  FILE* file = fopen(FEC_TEST_DATA_DIR "/fec_window_model.py", "rb");
  ASSERT_NE(file, nullptr);
  std::string script;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) script.append(chunk, n);
  fclose(file);

  std::vector<Scheme> schemes;
  for (int level : {50, 100, 200, 400}) {
    schemes.push_back({"audio level " + std::to_string(level), AudioTrace(level, 600), Audio(), false});
  }
  schemes.push_back({"video mode 0 plain", VideoTrace(0, 0, 12, 51, 0, 60), Video(0), false});
  schemes.push_back({"video mode 0 level 1", VideoTrace(0, 1, 7, 80, 0, 90), Video(0), false});
  schemes.push_back({"video mode 1 ext", VideoTrace(1, 1, 7, 80, 2, 90), Video(1), true});
  schemes.push_back({"video mode 2 ext", VideoTrace(2, 0, 6, 100, 0, 90), Video(1), true});
  schemes.push_back({"rq test coder", RqTrace(8, 80, 80, &rq_coder_), Rq(), false, &fec_info_map_});

  const LossModel models[] = {
      {"bernoulli 5%", 0.05},
      {"bernoulli 15%", 0.15},
      {"gilbert-elliott", 0.01, 0.05, 0.4, 0.6},
  };
  std::string input;
  uint32_t seed = 11;
  for (const Scheme& scheme : schemes) {
    // A scheme with no groups would give the model nothing to repair.
    ASSERT_FALSE(scheme.trace.groups.empty()) << scheme.name;
    for (const LossModel& model : models) input += ModelInput(scheme.trace, model, scheme.iterative, seed++);
  }
  const test::CommandResult result = test::RunPythonScript(script, input);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  seed = 1;
  for (const Scheme& scheme : schemes) {
    for (const LossModel& model : models) {
      double expected = 0, expected_se = 0;
      ASSERT_TRUE(lines >> expected >> expected_se);
      const Measured measured = RunChannel(scheme.trace, model, scheme.factory, 40, seed++, scheme.map);
      printf("%-22s %-16s raw loss %6.2f%%  residual %7.3f%% (+-%.3f)  model %7.3f%% (+-%.3f)\n",
             scheme.name.c_str(), model.name, 100 * measured.raw_loss, 100 * measured.residual,
             100 * measured.standard_error, 100 * expected, 100 * expected_se);
      const double tolerance =
          5 * sqrt(measured.standard_error * measured.standard_error + expected_se * expected_se) +
          2e-3;
      EXPECT_NEAR(measured.residual, expected, tolerance) << scheme.name << " " << model.name;
    }
  }
}

// Losing a run of at most m packets inside every group leaves nothing lost.
TEST_F(FecChannelTest, BurstsNoLongerThanMAreRepaired) {
  struct Case {
    std::string name;
    Trace trace;
    ReceiverFactory factory;
    const RtpHeaderExtensionMap* map;
  };
  std::vector<Case> cases;
  cases.push_back({"audio level 400", AudioTrace(400, 200), Audio(), nullptr});
  cases.push_back({"audio level 100", AudioTrace(100, 200), Audio(), nullptr});
  cases.push_back({"video mode 0", VideoTrace(0, 0, 12, 51, 0, 30), Video(0), nullptr});
  cases.push_back({"rq", RqTrace(12, 60, 20, &rq_coder_), Rq(), &fec_info_map_});
  for (const Case& c : cases) {
    // The first burst of each group: its first m members.
    std::set<int> drop;
    std::set<int> covered;
    for (const auto& group : c.trace.groups) {
      const int m = group.second.first;
      const std::vector<int>& members = group.second.second;
      bool overlaps = false;
      for (int member : members) overlaps |= covered.count(member) > 0;
      // Chosen groups share no members, so none of them loses more than its own m from these
      // drops.
      if (overlaps) continue;
      // A group with fewer than m members loses all of them.
      for (int i = 0; i < m && i < static_cast<int>(members.size()); ++i) drop.insert(members[i]);
      covered.insert(members.begin(), members.end());
    }
    ASSERT_FALSE(drop.empty()) << c.name;
    fec_test::RecordingRecoveredPacketReceiver call;
    auto feed = c.factory(&call);
    for (const Sent& item : c.trace.sent) {
      // Repair packets are all delivered; only the chosen media packets are withheld.
      if (item.media && drop.count(item.index)) continue;
      RtpPacketReceived packet(c.map);
      ASSERT_TRUE(packet.Parse(fec_test::Bytes(item.bytes), item.bytes.size()));
      feed(packet);
    }
    std::set<int> rebuilt;
    for (const std::string& bytes : call.packets()) {
      RtpPacketReceived packet;
      ASSERT_TRUE(packet.Parse(fec_test::Bytes(bytes), bytes.size()));
      rebuilt.insert(MediaIndex(packet.SequenceNumber()));
    }
    for (int index : drop) EXPECT_TRUE(rebuilt.count(index)) << c.name << " " << index;
  }
}

}  // namespace
}  // namespace vrtc
