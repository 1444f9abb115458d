// An audio call between two voice media channels over the test bed: five
// seconds of a chirp that ffmpeg generates are captured by one fake device,
// sent as L16 RTP by the first channel's send stream, received by the second
// channel's unsignalled receive stream and played out by the second fake
// device. A numpy reference aligns the two by cross-correlation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "gtest/gtest.h"
#include "media/engine/test/chirp_correlation.h"
#include "media/engine/test/loopback_voice_call.h"
#include "media/engine/vrtc_voice_engine.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/audio_pipeline_fakes.h"
#include "test/audio/test_audio_device.h"
#include "test/child_process.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace rtcmedia {
namespace {

// Rate of the L16 codec, the chirp, capture and playout; a 10 ms device block is 480 samples.
constexpr int kRate = 48000;
constexpr uint32_t kSendSsrc = 0x5EED0001;
constexpr int kL16PayloadType = 96;



// Writes each byte as two lowercase digits, high nibble first, the form openssl's -K and -iv
// options take; 0x5E becomes "5e".
std::string Hex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// sox's "RMS lev dB" of a file given with its format options.
double SoxRmsDb(const std::string& input) {
  // sox stats prints to stderr, hence the redirect into the captured output.
  test::CommandResult stats = test::RunCommand("sox " + input + " -n stats 2>&1");
  const size_t at = stats.output.find("RMS lev dB");
  EXPECT_NE(std::string::npos, at) << stats.output;
  if (at == std::string::npos) return 0;
  // The label is 10 characters long; stod skips the spaces after it and reads the number. A
  // missing label records a failure and returns 0.
  return std::stod(stats.output.substr(at + 10));
}

// One endpoint: an engine over the given device with L16 codec factories and pass-through
// processing, a loopback call on the shared clock, and one media channel sending through link.
struct Peer {
  Peer(vrtc::TaskQueueFactory* task_queues, rtc::scoped_refptr<vrtc::AudioDeviceModule> adm,
       test::SimulatedClock* clock) {
    engine = std::make_unique<VrtcVoiceEngine>(
        task_queues, adm, new rtc::RefCountedObject<test::L16EncoderFactory>(),
        new rtc::RefCountedObject<test::L16DecoderFactory>(), nullptr,
        new rtc::RefCountedObject<test::PassThroughAudioProcessing>(), VoiceEngineSettings());
    // Init runs before the engine's audio state is handed to the call.
    engine->Init();
    call = std::make_unique<test::LoopbackVoiceCall>(engine->GetAudioState(), clock);
    channel.reset(engine->CreateMediaChannel(call.get(), MediaConfig(), AudioOptions(), {}));
    channel->SetInterface(&link, vrtc::MediaTransportConfig());
  }
  // Releases the channel before the call, and the call before the engine, because the channel was
  // made by the engine over that call.
  ~Peer() {
    channel.reset();
    call.reset();
    engine.reset();
  }

  // Declared first, so the link outlives the channel writing to it. It keeps the sent packets and
  // a count of RTP packets.
  test::PacketLink link;
  std::unique_ptr<VrtcVoiceEngine> engine;
  std::unique_ptr<test::LoopbackVoiceCall> call;
  std::unique_ptr<VrtcVoiceMediaChannel> channel;
};

TEST(VoiceChannelCallTest, ChirpCrossesTwoChannelsAndCorrelates) {
  const std::string ffmpeg = test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  if (test::FindTool("sox").empty() || test::FindTool("openssl").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("sox or openssl is not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir("norvane_voice_chirp");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(test::MakeChirp(ffmpeg, chirp));

  std::unique_ptr<vrtc::TaskQueueFactory> task_queues = vrtc::CreateDefaultTaskQueueFactory();
  test::SimulatedClock clock(1000000);
  std::vector<int16_t> played;
  // A only captures the chirp and B only renders, collecting samples into played at kRate.
  rtc::scoped_refptr<test::TestAudioDeviceModule> adm_a = test::TestAudioDeviceModule::Create(
      std::make_unique<test::WavCapturer>(chirp), nullptr);
  rtc::scoped_refptr<test::TestAudioDeviceModule> adm_b = test::TestAudioDeviceModule::Create(
      nullptr, std::make_unique<test::CollectingRenderer>(&played, kRate));
  Peer a(task_queues.get(), adm_a, &clock);
  Peer b(task_queues.get(), adm_b, &clock);
  // Each link delivers to the other peer's channel, so A's packets reach B.
  a.link.set_receiver(b.channel.get());
  b.link.set_receiver(a.channel.get());
  const std::string dump_base = dir.path() + "/received_";
  // Dumps are enabled before any stream exists, so the receive stream that appears later is
  // dumped.
  b.call->EnablePcmDumps(dump_base);

  AudioSendParameters send_params;
  send_params.codecs = {AudioCodec(kL16PayloadType, "L16", kRate, 0, 1)};
  ASSERT_TRUE(a.channel->SetSendParameters(send_params));
  AudioRecvParameters recv_params;
  recv_params.codecs = send_params.codecs;
  ASSERT_TRUE(b.channel->SetRecvParameters(recv_params));
  StreamParams sp;
  sp.ssrcs = {kSendSsrc};
  sp.cname = "a";
  ASSERT_TRUE(a.channel->AddSendStream(sp));
  test::SilentSource source;
  ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, &source));
  a.channel->SetSend(true);
  b.channel->SetPlayout(true);

  // 5 s of chirp and 0.5 s to drain, one 10 ms device block at a time.
  for (int tick = 0; tick < 550; ++tick) {
    // Per tick A captures one block, its packets cross to B before the clock moves, then B renders
    // a block; 550 ticks make 5.5 s.
    adm_a->Tick();
    a.link.Flush();
    clock.AdvanceMs(10);
    adm_b->Tick();
  }
  // 5 s of chirp is 500 blocks; requiring at least 490 packets leaves a little slack.
  EXPECT_GE(a.link.rtp_packets, 490);
  // B never adds a receive stream, so the stream it plays is the unsignalled one for A's SSRC.
  EXPECT_EQ((std::vector<uint32_t>{kSendSsrc}), b.channel->unsignaled_recv_ssrcs());
  // At least 240000 samples, the chirp's full 5 s.
  ASSERT_GE(played.size(), static_cast<size_t>(5 * kRate));

  a.channel->SetSend(false);
  // Detaches the source, which is declared after the peers and so is destroyed before them.
  ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, nullptr));

  const std::string played_path =
      dir.WriteFile("played.raw", std::string(reinterpret_cast<const char*>(played.data()),
                                              played.size() * sizeof(int16_t)));
  // Align finds the lag at which played best matches the chirp, and the correlation at that lag.
  const test::Alignment alignment = test::Align(&dir, chirp, played_path);
  EXPECT_GE(alignment.correlation, 0.99) << "lag " << alignment.lag;
  RecordProperty("correlation", std::to_string(alignment.correlation));
  RecordProperty("lag_samples", alignment.lag);
  // The bound is 24000 samples.
  EXPECT_LT(alignment.lag, kRate / 2) << "delay of at most half a second";
  // The receiving channel's decoded-audio dump, deciphered by openssl, has
  // the level of what was sent, by sox and by ffmpeg.
  b.channel.reset();  // closes the dump
  // Resetting B's channel closes the dump; its name carries the rate and the channel count.
  const std::string dump = dump_base + "48000_1.pcms";
  std::ifstream dump_file(dump, std::ios::binary);
  ASSERT_TRUE(dump_file.good()) << dump;
  // The header starts with the 8-byte magic checked next; bytes 8 to 23 are passed to openssl as
  // the IV.
  std::string header(rtc::PcmDumpFile::kHeaderSize, '\0');
  dump_file.read(&header[0], static_cast<std::streamsize>(header.size()));
  ASSERT_EQ("PCMSDMP1", header.substr(0, 8));
  const std::string decoded = dir.path() + "/received.raw";
  const std::string openssl = "openssl enc -d -aes-128-cbc -K " +
                              Hex(rtc::GetDumpCipherKey().data(), 16) + " -iv " +
                              Hex(reinterpret_cast<const uint8_t*>(header.data()) + 8, 16);
  // tail -c +25 starts at byte 25, skipping those 24 header bytes, so openssl sees only the
  // ciphertext.
  ASSERT_EQ(0, test::RunCommand("tail -c +25 " + dump + " | " + openssl + " > " + decoded)
                   .exit_status);
  const double sent_rms = SoxRmsDb("-t wav " + chirp);
  // The decrypted dump has no header, so sox is told the format: 48 kHz, signed 16-bit, mono.
  const double dump_rms = SoxRmsDb("-t raw -r 48000 -e signed -b 16 -c 1 " + decoded);
  EXPECT_NEAR(sent_rms, dump_rms, 1.0);
  test::CommandResult volume = test::RunCommand(
      ffmpeg + " -nostdin -hide_banner -f s16le -ar 48000 -ac 1 -i " + decoded +
      " -af volumedetect -f null - 2>&1");
  const size_t mean = volume.output.find("mean_volume: ");
  ASSERT_NE(std::string::npos, mean) << volume.output;
  // "mean_volume: " is 13 characters; stod reads the dB value after it.
  const double ffmpeg_rms = std::stod(volume.output.substr(mean + 13));
  // Both tools must measure the dump within 1 dB of the sent level.
  EXPECT_NEAR(sent_rms, ffmpeg_rms, 1.0);
  RecordProperty("sent_rms_db", std::to_string(sent_rms));
  RecordProperty("dump_rms_db_sox", std::to_string(dump_rms));
  RecordProperty("dump_rms_db_ffmpeg", std::to_string(ffmpeg_rms));
}

TEST(VoiceChannelCallTest, SentRtpAndTelephoneEventsDecodeInTshark) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  test::TempDir dir("norvane_voice_rtp");
  // A tone; only the packets matter here.
  std::vector<int16_t> tone(kRate);
  // A sawtooth from -9600 up to 9200 with a period of 48 samples, which is 1 kHz at 48 kHz,
  // lasting one second.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i % 48) * 400 - 9600);
  std::string wav_path = dir.path() + "/tone.wav";
  {
    // The writer is scoped so the file is complete before the capturer opens it.
    test::WavRenderer writer(wav_path, kRate, 1);
    writer.Render(tone.data(), tone.size());
  }
  std::unique_ptr<vrtc::TaskQueueFactory> task_queues = vrtc::CreateDefaultTaskQueueFactory();
  test::SimulatedClock clock(1000000);
  rtc::scoped_refptr<test::TestAudioDeviceModule> adm =
      test::TestAudioDeviceModule::Create(std::make_unique<test::WavCapturer>(wav_path), nullptr);
  // This peer's link has no receiver; packets are only kept in link.sent.
  Peer a(task_queues.get(), adm, &clock);

  // L16 allows comfort noise, so the telephone-event of its rate is used.
  AudioSendParameters send_params;
  send_params.codecs = {AudioCodec(kL16PayloadType, "L16", kRate, 0, 1),
                        AudioCodec(100, "telephone-event", 8000, 0, 1),
                        AudioCodec(101, "telephone-event", kRate, 0, 1)};
  ASSERT_TRUE(a.channel->SetSendParameters(send_params));
  // Of the two telephone-event codecs, the one at 48000, L16's rate, becomes the DTMF payload
  // type.
  EXPECT_EQ(101, a.channel->dtmf_payload_type().value_or(-1));
  StreamParams sp;
  sp.ssrcs = {kSendSsrc};
  ASSERT_TRUE(a.channel->AddSendStream(sp));
  test::SilentSource source;
  ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, &source));
  a.channel->SetSend(true);
  // 60 blocks make 600 ms; event 5 is inserted at tick 20, 200 ms in.
  for (int tick = 0; tick < 60; ++tick) {
    if (tick == 20) {
      ASSERT_TRUE(a.channel->InsertDtmf(0, 5, 100));
    }
    adm->Tick();
    clock.AdvanceMs(10);
  }
  a.channel->SetSend(false);
  ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, nullptr));

  // Wraps each sent packet in UDP from port 40000 to 5004, the port that tshark is told to decode
  // as RTP.
  const std::string pcap = dir.WriteFile("voice.pcap", test::MakeUdpPcap(a.link.sent, 40000, 5004));
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==5004,rtp",
      {"rtp.p_type", "rtp.marker", "rtp.ssrc", "rtpevent.event_id", "rtpevent.end_of_event"});
  // Every sent packet must decode as exactly one frame.
  ASSERT_EQ(a.link.sent.size(), frames.size());
  int audio = 0, events = 0, event_ends = 0;
  for (const test::TsharkFrame& frame : frames) {
    // tshark prints the SSRC as lowercase hex.
    EXPECT_EQ("0x5eed0001", frame.Value("rtp.ssrc"));
    if (frame.Value("rtp.p_type") == "96") {
      ++audio;
    } else {
      EXPECT_EQ("101", frame.Value("rtp.p_type"));
      EXPECT_EQ("5", frame.Value("rtpevent.event_id"));
      if (frame.Value("rtpevent.end_of_event") == "1") ++event_ends;
      ++events;
    }
  }
  // Audio packets give way while the event is sent.
  EXPECT_GE(audio, 40);
  // At least 40 of the 60 blocks stay audio, and at least three event packets are sent, one with
  // the end bit.
  EXPECT_GE(events, 3);
  EXPECT_GE(event_ends, 1);
  // The first packet of the stream and the first packet of the event carry
  // the marker (RFC 3551, RFC 4733 2.5.1.3).
  EXPECT_EQ("1", frames[0].Value("rtp.marker"));
  // Only the first event packet is checked for the marker.
  for (const test::TsharkFrame& frame : frames) {
    if (frame.Value("rtp.p_type") == "101") {
      EXPECT_EQ("1", frame.Value("rtp.marker"));
      break;
    }
  }
}

// A UDP port on 127.0.0.1 that was free a moment ago.
int PickFreeUdpPort() {
  // The zeroed address leaves port 0, so bind takes a free port that getsockname reads back; the
  // result is -1 if either call fails.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Closing the socket frees the port for ffmpeg to bind.
  close(fd);
  return port;
}

// Whether some socket is bound to UDP `port` on this host.
TEST(VoiceChannelCallTest, FfmpegDecodesTheChannelsL16RtpFromAHandWrittenSdp) {
  const std::string ffmpeg = test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  test::TempDir dir("norvane_voice_ffmpeg");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(test::MakeChirp(ffmpeg, chirp));

  // The sending channel's RTP for the whole chirp.
  std::unique_ptr<vrtc::TaskQueueFactory> task_queues = vrtc::CreateDefaultTaskQueueFactory();
  test::SimulatedClock clock(1000000);
  rtc::scoped_refptr<test::TestAudioDeviceModule> adm =
      test::TestAudioDeviceModule::Create(std::make_unique<test::WavCapturer>(chirp), nullptr);
  std::vector<std::string> packets;
  {
    // Scoped so the peer is torn down before the packets are replayed; they are copied out first.
    Peer a(task_queues.get(), adm, &clock);
    AudioSendParameters send_params;
    send_params.codecs = {AudioCodec(kL16PayloadType, "L16", kRate, 0, 1)};
    ASSERT_TRUE(a.channel->SetSendParameters(send_params));
    StreamParams sp;
    sp.ssrcs = {kSendSsrc};
    ASSERT_TRUE(a.channel->AddSendStream(sp));
    test::SilentSource source;
    ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, &source));
    a.channel->SetSend(true);
    // 500 ticks cover the chirp's 5 s.
    for (int tick = 0; tick < 500; ++tick) {
      adm->Tick();
      clock.AdvanceMs(10);
    }
    a.channel->SetSend(false);
    ASSERT_TRUE(a.channel->SetAudioSend(kSendSsrc, true, nullptr, nullptr));
    packets = a.link.sent;
  }
  ASSERT_GE(packets.size(), 490u);

  const int port = PickFreeUdpPort();
  ASSERT_GT(port, 0);
  std::ostringstream sdp;
  // A minimal SDP with one audio stream on port, whose rtpmap maps payload type 96 to L16 at 48000
  // Hz mono.
  sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=voice\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      << "m=audio " << port << " RTP/AVP " << kL16PayloadType << "\r\n"
      << "a=rtpmap:" << kL16PayloadType << " L16/48000/1\r\n";
  const std::string sdp_path = dir.WriteFile("voice.sdp", sdp.str());
  const std::string out_path = dir.path() + "/decoded.raw";
  // The whitelist lets the SDP file open UDP and RTP inputs, and -t 4.9 makes ffmpeg stop after
  // 4.9 s of output so it exits by itself.
  test::ChildProcess decoder(dir.path() + "/ffmpeg.log",
                             {ffmpeg, "-nostdin", "-loglevel", "error", "-protocol_whitelist",
                              "file,udp,rtp", "-i", sdp_path, "-t", "4.9", "-f", "s16le", "-ac", "1",
                              "-ar", "48000", "-y", out_path});
  ASSERT_TRUE(decoder.started());
  // Packets sent before ffmpeg binds the port would be lost.
  ASSERT_TRUE(test::WaitUntil([&] { return test::UdpPortBound(port); }, test::kLongWaitMs))
      << decoder.Output();

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const std::string& packet : packets) {
    ASSERT_EQ(static_cast<ssize_t>(packet.size()),
              sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)));
    // At 500 µs per packet, 500 packets take about a quarter of a second.
    usleep(500);  // the decoder's socket buffer must not overflow
  }
  close(fd);
  ASSERT_TRUE(test::WaitUntil([&] { return decoder.Exited(); }, test::kLongWaitMs))
      << decoder.Output();

  struct stat info;
  ASSERT_EQ(0, stat(out_path.c_str(), &info)) << decoder.Output();
  // 384000 bytes is 4 s of 16-bit mono audio at 48 kHz.
  EXPECT_GE(info.st_size, 4 * kRate * 2);
  const test::Alignment alignment = test::Align(&dir, chirp, out_path);
  EXPECT_GE(alignment.correlation, 0.99) << "lag " << alignment.lag;
  RecordProperty("ffmpeg_correlation", std::to_string(alignment.correlation));
  RecordProperty("ffmpeg_decoded_bytes", static_cast<int>(info.st_size));
}

}  // namespace
}  // namespace rtcmedia
