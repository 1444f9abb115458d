// The flat interface as a caller sees it: null handles, handles without an
// implementation object, the fixed answers, and Opus speech through a
// jittery, lossy, reordering, duplicating link across the sequence wrap.
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/neteq/src/ovelo_neteq_handle.h"
#include "engine/neteq/test/info_lines.h"
#include "engine/neteq/test/opus_speech_packets.h"
#include "engine/neteq/test/spy_core.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/ovelo/ovelo_netEq_interface.h"

namespace ovelo {
namespace {

// Every export's answer for one handle, as one record.
struct Answers {
  // Points at the string the version export returns; it is compared with EXPECT_STREQ, not by
  // address.
  const char* version;
  int32_t insert;
  int32_t get_audio;
  int32_t get_audio_and_info;
  int32_t remove_payload_type;
  bool set_minimum;
  bool set_maximum;
  bool set_base_minimum;
  int32_t base_minimum;
  int32_t target;
  int32_t filtered;
  int32_t network_statistics;
  uint32_t playout_timestamp;
  int32_t last_rate;
  // Only whether the first 152 bytes of the lifetime record were zero is kept; the record itself
  // is not.
  bool lifetime_zero;
  bool operations_zero;
};

// Compares the first bytes bytes of record with a zero buffer of that length; memcmp reads exactly
// that many bytes from record, so the count must not exceed the record's size.
template <typename T>
bool AllZero(const T& record, size_t bytes) {
  std::vector<uint8_t> zeros(bytes, 0);
  return memcmp(&record, zeros.data(), bytes) == 0;
}

// Calls every export once with the same dummy inputs and keeps each return value; the void exports
// run last, only to show they return. Both callers pass a handle that should never reach a
// decoder.
Answers AskEverything(::OveloNetEq* handle) {
  OveloNetEqRtpHeader header;
  memset(&header, 0, sizeof(header));
  const uint8_t payload[4] = {1, 2, 3, 4};
  int16_t samples[7680];
  uint32_t timestamp = 0;
  size_t per_channel = 0, channels = 0;
  // count starts at 15, the length of infos: the packet-info pull takes it as the room in infos
  // and writes back how many records it filled.
  int rate = 0, speech = 0, vad = 0, count = 15;
  bool muted = false;
  OveloNetEqPacketInfo infos[15];
  OveloNetEqNetworkStatistics network;
  memset(&network, 0, sizeof(network));
  Answers answers;
  answers.version = ovelo_netEq_get_version(handle);
  answers.insert = ovelo_netEq_insert_packet(handle, &header, nullptr, payload, 4);
  answers.get_audio = ovelo_netEq_get_audio(handle, -1, &timestamp, samples, &per_channel, &rate,
                                            &speech, &vad, &channels, &muted);
  answers.get_audio_and_info = ovelo_netEq_get_audio_and_packet_info(
      handle, -1, &timestamp, samples, &per_channel, &rate, &speech, &vad, &channels, &muted,
      infos, &count);
  answers.remove_payload_type = ovelo_netEq_remove_payload_type(handle, 0);
  answers.set_minimum = ovelo_netEq_set_minimum_delay(handle, 100);
  answers.set_maximum = ovelo_netEq_set_maximum_delay(handle, 100);
  answers.set_base_minimum = ovelo_netEq_set_base_minimum_delay_ms(handle, 100);
  answers.base_minimum = ovelo_netEq_get_base_minimum_delay_ms(handle);
  answers.target = ovelo_netEq_target_delay_ms(handle);
  answers.filtered = ovelo_netEq_filtered_current_delay_ms(handle);
  answers.network_statistics = ovelo_netEq_network_statistics(handle, &network);
  answers.playout_timestamp = ovelo_netEq_get_playout_timestamp(handle);
  answers.last_rate = ovelo_netEq_last_output_sample_rate_hz(handle);
  const OveloNetEqLifetimeStatistics lifetime = ovelo_netEq_get_lifetime_statistics(handle);
  // The byte counts 152 and 57 are fixed by the test, not taken from sizeof.
  answers.lifetime_zero = AllZero(lifetime, 152);
  const OveloNetEqOperationsAndState operations = ovelo_netEq_get_operations_and_state(handle);
  answers.operations_zero = AllZero(operations, 57);
  // The void exports must not fault either.
  ovelo_netEq_insert_empty_packet(handle, &header);
  ovelo_netEq_clear_receive_codecs(handle);
  ovelo_netEq_set_receive_codecs(handle, 96, "PCMU", 8000, 1);
  ovelo_netEq_updata_receive_codecs(handle);
  ovelo_netEq_remove_all_payload_types(handle);
  ovelo_netEq_enable_vad(handle);
  ovelo_netEq_disable_vad(handle);
  ovelo_netEq_flush_buffers(handle);
  ovelo_netEq_enable_nack(handle, 100);
  ovelo_netEq_disable_nack(handle);
  // The NACK list gets room for four numbers, and nack_count says so.
  uint16_t numbers[4];
  int nack_count = 4;
  ovelo_netEq_get_nack_list(handle, 100, numbers, &nack_count);
  return answers;
}

// These answers differ from those of a handle without an implementation object (0 where that one
// gives -1 or -5, another version string), so each handle kind has its own expectations.
TEST(OveloNetEqExportsTest, NullHandleAnswers) {
  const Answers answers = AskEverything(nullptr);
  EXPECT_STREQ("0.0.0.xxxxxx", answers.version);
  EXPECT_EQ(0, answers.insert);  // the same as a successful insertion
  EXPECT_EQ(0, answers.get_audio);
  EXPECT_EQ(0, answers.get_audio_and_info);
  EXPECT_EQ(0, answers.remove_payload_type);
  EXPECT_FALSE(answers.set_minimum);
  EXPECT_FALSE(answers.set_maximum);
  EXPECT_FALSE(answers.set_base_minimum);
  EXPECT_EQ(0, answers.base_minimum);
  EXPECT_EQ(0, answers.target);
  EXPECT_EQ(0, answers.filtered);
  EXPECT_EQ(0, answers.network_statistics);
  EXPECT_EQ(0u, answers.playout_timestamp);
  EXPECT_EQ(0, answers.last_rate);
  EXPECT_TRUE(answers.lifetime_zero);
  EXPECT_TRUE(answers.operations_zero);
  // Both destroyers must accept a null handle without faulting.
  destroy_ovelo_netEq(nullptr);
  destroy_ovelo_netEq_c(nullptr);
}

// The expected values are OveloNetEqImpl's fallbacks for a missing implementation object: -1, -5,
// false, 0, an all-ones playout timestamp and zero-filled records.
TEST(OveloNetEqExportsTest, HandleWithoutImplementationObjectAnswers) {
  ::OveloNetEq* handle = ToHandle(new OveloNetEqImpl(nullptr));
  const Answers answers = AskEverything(handle);
  EXPECT_STREQ("1.1.3.1cd0e7816b", answers.version);
  EXPECT_EQ(-1, answers.insert);
  EXPECT_EQ(-5, answers.get_audio);
  EXPECT_EQ(-5, answers.get_audio_and_info);
  EXPECT_EQ(-1, answers.remove_payload_type);
  EXPECT_FALSE(answers.set_minimum);
  EXPECT_FALSE(answers.set_maximum);
  EXPECT_FALSE(answers.set_base_minimum);
  EXPECT_EQ(0, answers.base_minimum);
  EXPECT_EQ(0, answers.target);
  EXPECT_EQ(0, answers.filtered);
  EXPECT_EQ(-1, answers.network_statistics);
  EXPECT_EQ(0xffffffffu, answers.playout_timestamp);
  EXPECT_EQ(-1, answers.last_rate);
  EXPECT_TRUE(answers.lifetime_zero);
  EXPECT_TRUE(answers.operations_zero);
  destroy_ovelo_netEq(handle);
}

TEST(OveloNetEqExportsTest, LiveHandleFixedAnswers) {
  ::OveloNetEq* handle = create_ovelo_netEq_c();
  ASSERT_NE(nullptr, handle);
  EXPECT_STREQ("1.1.3.1cd0e7816b", ovelo_netEq_get_version(handle));
  // The receive format is written by nobody.
  int payload_type = 77, rate = 78, channels = 79;
  char name[32];
  // Filling name with 'x' makes a write anywhere near either end visible in the checks on name[0]
  // and name[31].
  memset(name, 'x', sizeof(name));
  ovelo_netEq_get_receive_format(handle, &payload_type, name, &rate, &channels);
  EXPECT_EQ(77, payload_type);
  EXPECT_EQ(78, rate);
  EXPECT_EQ(79, channels);
  EXPECT_EQ('x', name[0]);
  EXPECT_EQ('x', name[31]);
  // The maximum delay is the handle's own: any request answers true.
  const int32_t target = ovelo_netEq_target_delay_ms(handle);
  EXPECT_TRUE(ovelo_netEq_set_maximum_delay(handle, 1));
  EXPECT_TRUE(ovelo_netEq_set_maximum_delay(handle, -5));
  // The target delay is read before and after, so the accepted maximum requests, even a negative
  // one, are shown not to move it.
  EXPECT_EQ(target, ovelo_netEq_target_delay_ms(handle));
  // A fresh handle reports 100 ms without any set call.
  EXPECT_EQ(100, ovelo_netEq_get_base_minimum_delay_ms(handle));
  OveloNetEqNetworkStatistics* no_record = nullptr;
  // A null record pointer is refused with -1, as OveloNetEqImpl::NetworkStatistics checks stats
  // before forwarding.
  EXPECT_EQ(-1, ovelo_netEq_network_statistics(handle, no_record));
  EXPECT_EQ(1u, ovelo_netEq_get_lifetime_statistics(handle).neteq_version);
  // Flat values a caller may get wrong.
  vrtc::ovelo::test::InfoLines log;
  ovelo_netEq_enable_nack(handle, -1);
  ovelo_netEq_enable_nack(handle, 501);
  // Both values outside 1..500 are refused, and each refusal is counted once by the log reader
  // created just before.
  EXPECT_EQ(2, log.CountContaining("refused (1..500)"));
  // 500 is the top of the accepted range, so NACK is on for the list request below.
  ovelo_netEq_enable_nack(handle, 500);
  uint16_t numbers[2] = {7, 7};
  int count = -3;
  // A negative count is answered with 0 and no write: numbers[0] keeps its 7.
  ovelo_netEq_get_nack_list(handle, 100, numbers, &count);
  EXPECT_EQ(0, count);
  EXPECT_EQ(7, numbers[0]);
  // A null codec name must not fault; there is no return value to check.
  ovelo_netEq_set_receive_codecs(handle, 96, nullptr, 8000, 1);
  // Each creator is paired with its own destroyer: the _c one here, create_ovelo_netEq with
  // destroy_ovelo_netEq below.
  destroy_ovelo_netEq_c(handle);
  // The second creator makes the same kind of handle.
  handle = create_ovelo_netEq();
  EXPECT_STREQ("1.1.3.1cd0e7816b", ovelo_netEq_get_version(handle));
  destroy_ovelo_netEq(handle);
}

TEST(OveloNetEqExportsTest, NullHeaderIsRefused) {
  ::OveloNetEq* handle = create_ovelo_netEq_c();
  ASSERT_NE(nullptr, handle);
  const uint8_t payload[4] = {1, 2, 3, 4};
  vrtc::ovelo::test::InfoLines log;
  // Each refusal returns -1 and logs one line, so the two inserts give the count of 2 checked
  // below.
  EXPECT_EQ(-1, ovelo_netEq_insert_packet(handle, nullptr, nullptr, payload, 4));
  // Refused before the payload is looked at.
  EXPECT_EQ(-1, ovelo_netEq_insert_packet(handle, nullptr, nullptr, nullptr, 4));
  // The empty-packet insert has no return value, so only its own log line shows it was ignored.
  ovelo_netEq_insert_empty_packet(handle, nullptr);
  EXPECT_EQ(2, log.CountContaining("InsertPacket without an RTP header refused"));
  EXPECT_EQ(1, log.CountContaining("InsertEmptyPacket without an RTP header ignored"));
  // A packet with its header is taken as before.
  OveloNetEqRtpHeader header;
  memset(&header, 0, sizeof(header));
  header.payload_type = 0;
  header.sequence_number = 1;
  const std::vector<uint8_t> silence(160, 0xff);
  // A normal insert after the refusals still returns 0, showing the refused calls left the handle
  // usable.
  EXPECT_EQ(0, ovelo_netEq_insert_packet(handle, &header, nullptr, silence.data(), 160));
  destroy_ovelo_netEq_c(handle);
}

TEST(OveloNetEqExportsTest, PullWithoutAnOutputIsRefused) {
  ::OveloNetEq* handle = create_ovelo_netEq_c();
  ASSERT_NE(nullptr, handle);
  OveloNetEqRtpHeader header;
  memset(&header, 0, sizeof(header));
  header.sequence_number = 1;
  const std::vector<uint8_t> silence(160, 0xff);
  // One packet is inserted first, so any pull that did go through would have audio to consume,
  // which the final pull checks.
  ASSERT_EQ(0, ovelo_netEq_insert_packet(handle, &header, nullptr, silence.data(), 160));
  // Each case leaves out one of the places the pull writes to (and partly
  // reads from); every pull must be refused, not fault.
  enum class Missing { kTimestamp, kPerChannel, kRate, kSpeech, kVad, kChannels, kMuted };
  // The enum order gives each case a number from 0 to 6, which `which` prints when an expectation
  // fails.
  const Missing cases[] = {Missing::kTimestamp, Missing::kPerChannel, Missing::kRate,
                           Missing::kSpeech,    Missing::kVad,        Missing::kChannels,
                           Missing::kMuted};
  int16_t samples[7680];
  vrtc::ovelo::test::InfoLines log;
  for (const Missing missing : cases) {
    uint32_t timestamp = 0;
    size_t per_channel = 0, channels = 0;
    int rate = 0, speech = 0, vad = 0, count = 15;
    bool muted = false;
    OveloNetEqPacketInfo infos[15];
    // Exactly one of the seven pointers is null in each pass; the rest point at locals.
    uint32_t* timestamp_at = missing == Missing::kTimestamp ? nullptr : &timestamp;
    size_t* per_channel_at = missing == Missing::kPerChannel ? nullptr : &per_channel;
    int* rate_at = missing == Missing::kRate ? nullptr : &rate;
    int* speech_at = missing == Missing::kSpeech ? nullptr : &speech;
    int* vad_at = missing == Missing::kVad ? nullptr : &vad;
    size_t* channels_at = missing == Missing::kChannels ? nullptr : &channels;
    bool* muted_at = missing == Missing::kMuted ? nullptr : &muted;
    const int which = static_cast<int>(missing);
    EXPECT_EQ(-1, ovelo_netEq_get_audio(handle, -1, timestamp_at, samples, per_channel_at,
                                        rate_at, speech_at, vad_at, channels_at, muted_at))
        << which;
    EXPECT_EQ(-1, ovelo_netEq_get_audio_and_packet_info(handle, -1, timestamp_at, samples,
                                                        per_channel_at, rate_at, speech_at,
                                                        vad_at, channels_at, muted_at, infos,
                                                        &count))
        << which;
  }
  // Seven cases with two pulls each make 14. Every one logs this same timestamp text, whichever
  // output pointer is missing.
  EXPECT_EQ(2 * 7, log.CountContaining("GetAudio without a place for the frame's timestamp"));
  // Without the packet count (or with a count but no records) the pull with
  // packet information is refused before anything is pulled.
  uint32_t timestamp = 0;
  size_t per_channel = 0, channels = 0;
  int rate = 0, speech = 0, vad = 0, count = 3;
  bool muted = false;
  // Neither records nor count.
  EXPECT_EQ(-1, ovelo_netEq_get_audio_and_packet_info(handle, -1, &timestamp, samples,
                                                      &per_channel, &rate, &speech, &vad,
                                                      &channels, &muted, nullptr, nullptr));
  // A count of 3 without a record array is refused as well.
  EXPECT_EQ(-1, ovelo_netEq_get_audio_and_packet_info(handle, -1, &timestamp, samples,
                                                      &per_channel, &rate, &speech, &vad,
                                                      &channels, &muted, nullptr, &count));
  EXPECT_EQ(2, log.CountContaining("GetAudioAndPacketInfo without a packet count or records"));
  // Nothing was pulled: the packet is still there for a complete pull (had
  // the sixteen refused pulls played out, its 20 ms would be long gone).
  OveloNetEqPacketInfo infos[15];
  count = 15;
  // 14 refused pulls in the loop plus the 2 above make the sixteen in the comment before.
  EXPECT_EQ(0, ovelo_netEq_get_audio_and_packet_info(handle, -1, &timestamp, samples,
                                                     &per_channel, &rate, &speech, &vad,
                                                     &channels, &muted, infos, &count));
  // count went in as 15 and comes back as 1, the one inserted packet, whose sequence number was 1.
  EXPECT_EQ(1, count);
  EXPECT_EQ(1, infos[0].sequence_number);
  // No records wanted: a null record array with a zero count is fine.
  count = 0;
  // A zero count with null records is accepted, and the pull returns 0.
  EXPECT_EQ(0, ovelo_netEq_get_audio_and_packet_info(handle, -1, &timestamp, samples,
                                                     &per_channel, &rate, &speech, &vad,
                                                     &channels, &muted, nullptr, &count));
  destroy_ovelo_netEq_c(handle);
}

TEST(OveloNetEqExportsTest, SideInformationTravelsByteForByte) {
  ::OveloNetEq* handle = create_ovelo_netEq_c();
  OveloNetEqPacketSideInfo side;
  // Each field gets a distinct value, including a negative one and one near the unsigned maximum,
  // so any byte change or mix-up fails the byte-for-byte comparison.
  side.value0 = -7;
  for (int i = 0; i < 8; ++i) side.bytes[i] = static_cast<uint8_t>(0xa0 + i);
  side.value1 = 0x01020304;
  side.value2 = 0xfffffffe;
  const std::vector<uint8_t> silence(160, 0xff);
  int16_t samples[7680];
  uint32_t timestamp = 0;
  size_t per_channel = 0, channels = 0;
  int rate = 0, speech = 0, vad = 0;
  bool muted = false;
  bool found = false;
  // Up to 30 packets, stopping after the first pass in which a packet with side information is
  // reported. Even sequence numbers carry side, odd ones pass null.
  for (uint16_t seq = 0; seq < 30 && !found; ++seq) {
    OveloNetEqRtpHeader header;
    memset(&header, 0, sizeof(header));
    header.sequence_number = seq;
    // The timestamp advances 160 per packet, one 160-byte payload each.
    header.timestamp = 160u * seq;
    header.ssrc = 42;
    ASSERT_EQ(0, ovelo_netEq_insert_packet(handle, &header, seq % 2 ? nullptr : &side,
                                           silence.data(), 160));
    // Two pulls follow each insert.
    for (int pull = 0; pull < 2; ++pull) {
      OveloNetEqPacketInfo infos[15];
      // The records are zeroed before each pull, so unused ones hold no stack bytes.
      memset(infos, 0, sizeof(infos));
      int count = 15;
      ASSERT_EQ(0, ovelo_netEq_get_audio_and_packet_info(handle, -1, &timestamp, samples,
                                                         &per_channel, &rate, &speech, &vad,
                                                         &channels, &muted, infos, &count));
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(42u, infos[i].ssrc);
        // Even packets must report side byte for byte; odd packets, inserted without side
        // information, must report an all-zero record.
        if (infos[i].sequence_number % 2 == 0) {
          EXPECT_EQ(0, memcmp(&side, &infos[i].side_info, sizeof(side)));
          found = true;
        } else {
          EXPECT_TRUE(AllZero(infos[i].side_info, sizeof(side)));
        }
      }
    }
  }
  EXPECT_TRUE(found);
  destroy_ovelo_netEq_c(handle);
}

// Opus speech over a seeded trace of more than 65,536 packets (so the
// sequence numbers wrap), with jitter, loss, reordering and duplicates, on a
// simulated clock, through the exports.
TEST(OveloNetEqExportsTest, OpusSpeechOverAnImpairedTraceAcrossTheWrap) {
  // The clock is static so Now::Nanos, a plain function with no captures, can read it and be
  // passed as a function pointer.
  static vrtc::ovelo::test::ManualClock clock;
  struct Now {
    // Microseconds times 1000 give nanoseconds.
    static int64_t Nanos() { return clock.now_us * 1000; }
  };
  vrtc::ovelo::test::SpyCoreFactory factory(&clock);
  ::OveloNetEq* handle = ToHandle(
      new OveloNetEqImpl(std::make_unique<OveloNetEqM124Impl>(&Now::Nanos, &factory)));
  // 250 matches the room in nack_numbers and the count passed with each list request.
  ovelo_netEq_enable_nack(handle, 250);

  // 200 Opus packets are reused in turn: packet index i sends speech[i % 200].
  const std::vector<std::vector<uint8_t>> speech = test::OpusSpeechPackets(200, 1);
  ASSERT_EQ(200u, speech.size());

  constexpr int kPackets = 66000;
  // From 60000 the sequence wraps to 0 at index 5536 (65536 - 60000). The last index, 65999, gets
  // (60000 + 65999) mod 65536 = 60463, so the numbers 60000..60463 are used twice in the run.
  constexpr uint16_t kFirstSequence = 60000;
  struct Arrival {
    int64_t time_us;
    int index;
  };
  // A fixed seed makes the trace, and so `lost`, the same on every run. Each packet draws one to
  // four numbers, so reordering the draws changes the whole trace.
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Arrival> arrivals;
  int lost = 0;
  for (int i = 0; i < kPackets; ++i) {
    // About 3% of packets are dropped and counted, and get no arrival.
    if (unit(random) < 0.03) {
      ++lost;
      continue;
    }
    // Sent every 20 ms, plus a 30 ms base delay and up to 40 ms of uniform jitter. For example, i
    // = 2 with a draw of 0.5 arrives at 40000 + 30000 + 20000 = 90000 us. Since the jitter exceeds
    // the 20 ms spacing, neighbours can swap even without the extra 25 ms.
    int64_t time_us = 20000LL * i + 30000 + static_cast<int64_t>(unit(random) * 40000);
    if (unit(random) < 0.03) time_us += 25000;  // overtaken by the next
    arrivals.push_back({time_us, i});
    if (unit(random) < 0.02) arrivals.push_back({time_us + 5000, i});  // duplicate
  }
  // stable_sort keeps arrivals with equal times in the order they were pushed.
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& a, const Arrival& b) { return a.time_us < b.time_us; });

  int16_t samples[7680];
  size_t next = 0;
  int pulls = 0;
  int failed_pulls = 0;
  int wrong_length = 0;
  uint16_t nack_numbers[250];
  // The run ends 200 ms after the last packet's nominal send time, leaving time to play out what
  // is buffered.
  const int64_t end_us = 20000LL * kPackets + 200000;
  // Each 10 ms step inserts every arrival due by now, then pulls once. The clock runs 1 s ahead of
  // the trace time.
  for (int64_t now = 0; now < end_us; now += 10000) {
    clock.now_us = 1000000 + now;
    while (next < arrivals.size() && arrivals[next].time_us <= now) {
      const int index = arrivals[next].index;
      OveloNetEqRtpHeader header;
      memset(&header, 0, sizeof(header));
      header.payload_type = 100;
      // The uint16_t cast makes the wrap. The timestamp steps 960 per packet, which is 20 ms at 48
      // kHz, and at most 960 * 65999 fits in uint32_t.
      header.sequence_number = static_cast<uint16_t>(kFirstSequence + index);
      header.timestamp = 960u * static_cast<uint32_t>(index);
      header.ssrc = 0xabc;
      const std::vector<uint8_t>& payload = speech[static_cast<size_t>(index) % speech.size()];
      ASSERT_EQ(0, ovelo_netEq_insert_packet(handle, &header, nullptr, payload.data(),
                                             static_cast<int>(payload.size())));
      ++next;
    }
    uint32_t timestamp = 0;
    size_t per_channel = 0, channels = 0;
    int rate = 0, speech_type = 0, vad = 0;
    bool muted = false;
    // A failed pull is counted, not asserted, so the run continues and reports a total.
    if (ovelo_netEq_get_audio(handle, 48000, &timestamp, samples, &per_channel, &rate,
                              &speech_type, &vad, &channels, &muted) != 0) {
      ++failed_pulls;
    }
    // 480 samples is 10 ms at 48 kHz, mono; this is checked after every pull, failed or not.
    if (per_channel != 480 || channels != 1 || rate != 48000) ++wrong_length;
    ++pulls;
    // A NACK list is requested every fifth pull (every 50 ms) with an 80 ms round trip, and the
    // count returned must stay within the 250 slots.
    if (pulls % 5 == 0) {
      int count = 250;
      ovelo_netEq_get_nack_list(handle, 80, nack_numbers, &count);
      ASSERT_GE(count, 0);
      ASSERT_LE(count, 250);
    }
  }
  EXPECT_EQ(0, failed_pulls);
  EXPECT_EQ(0, wrong_length);

  const OveloNetEqLifetimeStatistics lifetime = ovelo_netEq_get_lifetime_statistics(handle);
  const double lost_fraction = static_cast<double>(lost) / kPackets;
  const double concealed_fraction =
      static_cast<double>(lifetime.concealed_samples) / lifetime.total_samples_received;
  // With about 1980 lost packets (3% of 66000), more than 495 concealment events are needed.
  EXPECT_GT(lifetime.concealment_events, static_cast<uint64_t>(lost) / 4);
  // With a loss fraction near 0.03, the concealed fraction must fall between about 0.015 and 0.14.
  EXPECT_GT(concealed_fraction, 0.5 * lost_fraction);
  EXPECT_LT(concealed_fraction, 4.0 * lost_fraction + 0.02);
  // Integer division: for example, 1234 ms must come with 61 units.
  EXPECT_EQ(lifetime.jitter_buffer_delay_ms / 20, lifetime.jitter_buffer_delay_20ms_units);
  // RecordProperty adds these values to the test's XML output.
  RecordProperty("lost_packets", lost);
  RecordProperty("concealment_events", static_cast<int>(lifetime.concealment_events));
  printf("lost %d of %d, concealed %.4f of %llu samples, %llu events, discarded %llu\n", lost,
         kPackets, concealed_fraction,
         static_cast<unsigned long long>(lifetime.total_samples_received),
         static_cast<unsigned long long>(lifetime.concealment_events),
         static_cast<unsigned long long>(lifetime.packets_discarded));
  // Destroyed with the _c destroyer, like the handles from create_ovelo_netEq_c.
  destroy_ovelo_netEq_c(handle);
}

}  // namespace
}  // namespace ovelo
