package com.norvane.vexo.jnitest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;

import com.norvane.vexo.core.H264Utils;
import com.norvane.vexo.core.LibvpxVp8Decoder;
import com.norvane.vexo.core.VideoCodecInfo;
import com.norvane.vexo.core.VideoCodecStatus;
import com.norvane.vexo.core.VideoDecoder;
import com.norvane.vexo.core.VideoDecoderFactory;
import com.norvane.vexo.core.VideoDecoderFallback;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** A Java decoder behind the native decoder wrapper. */
final class VideoDecoderJvmTests {
  // Native codec type numbers.
  private static final int VP8 = 1;
  private static final int H264 = 4;
  private static final byte[] NO_DATA = new byte[0];


  static int run() {
    final int failuresBefore = JvmChecks.failures();
    lifecycle();
    outputMatchesRecords();
    javaQpTurnsParsingOff();
    errorResetsAndFallsBack();
    h264QpAndSeiFromX264();
    outputAfterTheWrapperEnded();
    staleOutputAfterRecreation();
    twoDecodersDeliverTogether();
    factories();
    decoderNatives();
    return JvmChecks.failures() - failuresBefore;
  }

  // Facts from Java, settings on init, -13 before a good init.
  private static void lifecycle() {
    EchoDecoder java = new EchoDecoder();
    long rig = VideoDecoderProbe.create(java);
    checkEq("EchoDecoder late=true", VideoDecoderProbe.facts(rig), "name and late decoding");
    checkEq(-13, VideoDecoderProbe.decode(rig, 900, 0, -1, NO_DATA), "decode before init");
    java.initStatus = VideoCodecStatus.ERROR;
    checkEq(-1, VideoDecoderProbe.init(rig, VP8, 320, 240), "a failed init returns its status");
    checkEq(-13, VideoDecoderProbe.decode(rig, 900, 0, -1, NO_DATA), "decode after a failed init");
    java.initStatus = VideoCodecStatus.OK;
    checkEq(0, VideoDecoderProbe.init(rig, VP8, 320, 240), "init");
    checkEq("init(3,320x240);init(3,320x240)", java.takeCalls(), "Settings(cores, width, height)");
    checkEq(0, VideoDecoderProbe.release(rig), "release");
    checkEq(-13, VideoDecoderProbe.decode(rig, 900, 0, -1, NO_DATA), "decode after release");
    VideoDecoderProbe.destroy(rig);
  }

  // RTP 900 is 10 ms; output of the third of three drops the first two;
  // an unknown timestamp empties the queue.
  private static void outputMatchesRecords() {
    EchoDecoder java = new EchoDecoder();
    long rig = VideoDecoderProbe.create(java);
    VideoDecoderProbe.init(rig, VP8, 64, 48);
    VideoDecoderProbe.decode(rig, 900, 111, 7, NO_DATA);
    checkEq(Arrays.asList(10_000_000L), java.decodedCaptureTimesNs, "RTP 900 -> 10 ms");
    java.emit(10_000_000L, null);
    checkEq("rtp=900 ntp=111 qp=7 decode=5 sei=none;", VideoDecoderProbe.takeDecoded(rig),
        "the frame with its record");
    VideoDecoderProbe.decode(rig, 1800, 1, -1, NO_DATA);
    VideoDecoderProbe.decode(rig, 2700, 2, -1, NO_DATA);
    VideoDecoderProbe.decode(rig, 3600, 3, -1, NO_DATA);
    java.emit(40_000_000L, null);
    checkEq("rtp=3600 ntp=3 qp=none decode=5 sei=none;", VideoDecoderProbe.takeDecoded(rig),
        "the third frame; no VP8 header, no QP");
    java.emit(20_000_000L, null);
    checkEq("", VideoDecoderProbe.takeDecoded(rig), "the dropped frames' records are gone");
    VideoDecoderProbe.decode(rig, 4500, 4, -1, NO_DATA);
    java.emit(99_000_000L, null);
    java.emit(50_000_000L, null);
    checkEq("", VideoDecoderProbe.takeDecoded(rig), "an unknown frame emptied the queue");
    VideoDecoderProbe.destroy(rig);
  }

  // A QP from Java wins and stops parsing (the image's own QP is then not
  // recorded either); without one, parsing resumes.
  private static void javaQpTurnsParsingOff() {
    EchoDecoder java = new EchoDecoder();
    long rig = VideoDecoderProbe.create(java);
    VideoDecoderProbe.init(rig, VP8, 64, 48);
    VideoDecoderProbe.decode(rig, 90, 0, 11, NO_DATA);
    java.emit(1_000_000L, 33);
    VideoDecoderProbe.decode(rig, 180, 0, 12, NO_DATA);
    java.emit(2_000_000L, null);
    VideoDecoderProbe.decode(rig, 270, 0, 13, NO_DATA);
    java.emit(3_000_000L, null);
    checkEq("rtp=90 ntp=0 qp=33 decode=5 sei=none;rtp=180 ntp=0 qp=none decode=5 sei=none;"
            + "rtp=270 ntp=0 qp=13 decode=5 sei=none;",
        VideoDecoderProbe.takeDecoded(rig), "Java QP, then none recorded, then parsed again");
    VideoDecoderProbe.destroy(rig);
  }

  // -1 resets the Java decoder and still asks for fallback; -13 and -7 ask
  // without a reset.
  private static void errorResetsAndFallsBack() {
    EchoDecoder java = new EchoDecoder();
    long rig = VideoDecoderProbe.create(java);
    VideoDecoderProbe.init(rig, VP8, 64, 48);
    java.takeCalls();
    java.decodeStatuses.add(VideoCodecStatus.ERROR);
    checkEq(-13, VideoDecoderProbe.decode(rig, 90, 0, -1, NO_DATA), "-1 -> -13");
    checkEq("decode;release;init(3,64x48)", java.takeCalls(), "reset after -1");
    java.decodeStatuses.add(VideoCodecStatus.FALLBACK_SOFTWARE);
    checkEq(-13, VideoDecoderProbe.decode(rig, 180, 0, -1, NO_DATA), "-13 -> -13");
    java.decodeStatuses.add(VideoCodecStatus.UNINITIALIZED);
    checkEq(-13, VideoDecoderProbe.decode(rig, 270, 0, -1, NO_DATA), "-7 -> -13");
    checkEq("decode;decode", java.takeCalls(), "no reset for a fallback request");
    java.decodeStatuses.add(VideoCodecStatus.NO_OUTPUT);
    checkEq(1, VideoDecoderProbe.decode(rig, 360, 0, -1, NO_DATA), "positive statuses pass");
    VideoDecoderProbe.destroy(rig);
  }

  // x264 access units (-qp 30, a user-data SEI in the first; no weighted P
  // prediction, whose slices the parser leaves without QP): each frame's QP
  // is 26 + pic_init_qp_minus26 + slice_qp_delta from ffmpeg's own header
  // trace, and only the first carries the SEI text.
  private static void h264QpAndSeiFromX264() {
    try {
      File stream = File.createTempFile("norvane-decoder", ".h264");
      stream.deleteOnExit();
      run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=64x48:rate=10", "-frames:v", "3", "-c:v", "libx264", "-qp", "30",
          "-x264-params", "weightp=0", "-bsf:v",
          "h264_metadata=aud=insert:sei_user_data=086f3693-7030-4f2c-6030-21492feee5b8+hello",
          "-f", "h264", stream.getPath());
      String trace = run("ffmpeg", "-hide_banner", "-loglevel", "trace", "-i", stream.getPath(),
          "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-");
      int picInitQpMinus26 = 0;
      List<Integer> expectedQps = new ArrayList<>();
      Matcher m = Pattern.compile("(pic_init_qp_minus26|slice_qp_delta) +[01]+ = (-?\\d+)")
                      .matcher(trace);
      while (m.find()) {
        int value = Integer.parseInt(m.group(2));
        if (m.group(1).equals("pic_init_qp_minus26")) {
          picInitQpMinus26 = value;
        } else {
          expectedQps.add(26 + picInitQpMinus26 + value);
        }
      }
      checkEq(3, expectedQps.size(), "three slices in the trace");
      List<byte[]> units = accessUnits(Files.readAllBytes(stream.toPath()));
      checkEq(3, units.size(), "three access units");

      EchoDecoder java = new EchoDecoder();
      long rig = VideoDecoderProbe.create(java);
      VideoDecoderProbe.init(rig, H264, 64, 48);
      StringBuilder expected = new StringBuilder();
      for (int i = 0; i < units.size(); i++) {
        int rtp = 9000 * (i + 1);
        VideoDecoderProbe.decode(rig, rtp, 0, -1, units.get(i));
        java.emit(rtp / 90 * 1_000_000L, null);
        expected.append("rtp=").append(rtp).append(" ntp=0 qp=")
            .append(i < expectedQps.size() ? expectedQps.get(i) : -1).append(" decode=5 sei=")
            .append(i == 0 ? "hello" : "none").append(";");
      }
      checkEq(expected.toString(), VideoDecoderProbe.takeDecoded(rig), "QP and SEI per frame");
      VideoDecoderProbe.destroy(rig);
    } catch (Exception e) {
      fail("x264 stream: " + e);
    }
  }

  // Java's callback outliving the wrapper: its output is dropped, not used.
  private static void outputAfterTheWrapperEnded() {
    EchoDecoder java = new EchoDecoder();
    long rig = VideoDecoderProbe.create(java);
    VideoDecoderProbe.init(rig, VP8, 64, 48);
    VideoDecoderProbe.decode(rig, 90, 0, -1, NO_DATA);
    VideoDecoderProbe.destroy(rig);
    java.emit(1_000_000L, null);
  }

  // A wrapper made at the very address of an ended one: the old Java
  // decoder's late frame is dropped, not taken as the new decoder's.
  private static void staleOutputAfterRecreation() {
    EchoDecoder old = new EchoDecoder();
    long rig = VideoDecoderProbe.create(old);
    VideoDecoderProbe.init(rig, VP8, 64, 48);
    VideoDecoderProbe.decode(rig, 900, 0, -1, NO_DATA);
    EchoDecoder fresh = new EchoDecoder();
    check(VideoDecoderProbe.recreateInPlace(rig, fresh), "the new wrapper at the old address");
    VideoDecoderProbe.init(rig, VP8, 64, 48);
    VideoDecoderProbe.decode(rig, 900, 1, -1, NO_DATA);
    old.emit(10_000_000L, null);
    checkEq("", VideoDecoderProbe.takeDecoded(rig), "the old decoder's late frame dropped");
    fresh.emit(10_000_000L, null);
    checkEq("rtp=900 ntp=1 qp=none decode=5 sei=none;", VideoDecoderProbe.takeDecoded(rig),
        "the new decoder's frame with its own record");
    VideoDecoderProbe.destroy(rig);
  }

  // Two decoders' output threads deliver at the same time: each delivery
  // waits inside the native callback until the other has arrived there too.
  private static void twoDecodersDeliverTogether() {
    EchoDecoder[] javas = {new EchoDecoder(), new EchoDecoder()};
    long[] rigs = new long[2];
    for (int i = 0; i < 2; i++) {
      rigs[i] = VideoDecoderProbe.create(javas[i]);
      VideoDecoderProbe.init(rigs[i], VP8, 64, 48);
      VideoDecoderProbe.decode(rigs[i], 900, i, -1, NO_DATA);
      VideoDecoderProbe.meetOnDecoded(rigs[i]);
    }
    VideoDecoderProbe.expectAtRendezvous(2);
    Thread[] outputs = new Thread[2];
    for (int i = 0; i < 2; i++) {
      EchoDecoder java = javas[i];
      outputs[i] = new Thread(() -> java.emit(10_000_000L, null), "decoder-output-" + i);
      outputs[i].start();
    }
    try {
      for (Thread output : outputs) output.join(60_000);
    } catch (InterruptedException e) {
      fail("interrupted");
    }
    for (int i = 0; i < 2; i++) {
      check(!outputs[i].isAlive(), "decoder " + i + " output thread ended");
      checkEq("rtp=900 ntp=" + i + " qp=none decode=5 sei=none met;",
          VideoDecoderProbe.takeDecoded(rigs[i]), "decoder " + i + " delivered beside the other");
      VideoDecoderProbe.destroy(rigs[i]);
    }
  }

  // A null factory gives none; formats are asked anew each time; a Java
  // decoder with a native one of its own is used without a wrapper; a null
  // Java decoder gives none.
  private static void factories() {
    checkEq("none", VideoDecoderProbe.factoryAnswers(null, new String[0]), "null factory");
    final List<String> supported = new ArrayList<>(Arrays.asList("VP8", "H264"));
    VideoDecoderFactory factory = new VideoDecoderFactory() {
      @Override public VideoDecoder createDecoder(VideoCodecInfo info) {
        switch (info.name) {
          case "VP8": return new EchoDecoder();
          case "H264": return new EchoDecoder() {
            @Override public long createNativeVideoDecoder() {
              return VideoDecoderProbe.newNativeDecoder();
            }
          };
          default: return null;
        }
      }
      @Override public VideoCodecInfo[] getSupportedCodecs() {
        VideoCodecInfo[] infos = new VideoCodecInfo[supported.size()];
        for (int i = 0; i < infos.length; i++) {
          infos[i] = new VideoCodecInfo(supported.get(i), new HashMap<>());
        }
        return infos;
      }
    };
    checkEq("formats=VP8,H264, VP8=EchoDecoder H264=NativeTestDecoder AV1=none",
        VideoDecoderProbe.factoryAnswers(factory, new String[] {"VP8", "H264", "AV1"}),
        "formats and decoders");
    supported.add("VP9");
    checkEq("formats=VP8,H264,VP9,", VideoDecoderProbe.factoryAnswers(factory, new String[0]),
        "formats asked anew");
  }

  // The fallback decoder over two Java decoders, the built-in VP8 decoder and
  // the H.264 profile comparison.
  private static void decoderNatives() {
    EchoDecoder fallback = new EchoDecoder();
    EchoDecoder primary = new EchoDecoder();
    String name = VideoDecoderProbe.nameAndDelete(
        VideoDecoderFallback.nativeCreateDecoder(fallback, primary));
    check(name.contains("EchoDecoder"), "the fallback decoder names a Java decoder: " + name);
    checkEq("init(1,64x48)", primary.takeCalls().split(";")[0], "the primary is set up first");
    check(VideoDecoderProbe.nameAndDelete(LibvpxVp8Decoder.nativeCreateDecoder()).length() > 0,
        "the built-in VP8 decoder");
    Map<String, String> baseline = new HashMap<>();
    baseline.put("profile-level-id", "42e01f");
    Map<String, String> baselineOtherLevel = new HashMap<>();
    baselineOtherLevel.put("profile-level-id", "42e00b");
    Map<String, String> high = new HashMap<>();
    high.put("profile-level-id", "640c1f");
    check(H264Utils.nativeIsSameH264Profile(baseline, baselineOtherLevel), "levels not compared");
    check(!H264Utils.nativeIsSameH264Profile(baseline, high), "baseline is not high");
  }

  // Access units split at their access unit delimiters (00 00 00 01 09).
  private static List<byte[]> accessUnits(byte[] stream) {
    List<Integer> starts = new ArrayList<>();
    for (int i = 0; i + 4 < stream.length; i++) {
      if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1
          && (stream[i + 4] & 0x1f) == 9) {
        starts.add(i);
      }
    }
    List<byte[]> units = new ArrayList<>();
    for (int k = 0; k < starts.size(); k++) {
      int end = k + 1 < starts.size() ? starts.get(k + 1) : stream.length;
      units.add(Arrays.copyOfRange(stream, starts.get(k), end));
    }
    return units;
  }

  // Runs a tool to its end (60 s at most) and returns its output and errors.
  private static String run(String... command) throws Exception {
    Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (InputStream in = process.getInputStream()) {
      in.transferTo(out);
    }
    if (!process.waitFor(60, TimeUnit.SECONDS)) {
      process.destroyForcibly();
      throw new IllegalStateException(command[0] + " did not finish");
    }
    if (process.exitValue() != 0) {
      throw new IllegalStateException(command[0] + " failed: " + out);
    }
    return out.toString("UTF-8");
  }

  private VideoDecoderJvmTests() {}
}
