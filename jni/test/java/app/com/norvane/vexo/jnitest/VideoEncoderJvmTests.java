package com.norvane.vexo.jnitest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;

import com.norvane.vexo.core.EncodedImage;
import com.norvane.vexo.core.JavaI420Buffer;
import com.norvane.vexo.core.LibvpxVp8Encoder;
import com.norvane.vexo.core.VideoCodecInfo;
import com.norvane.vexo.core.VideoCodecStatus;
import com.norvane.vexo.core.VideoEncoder;
import com.norvane.vexo.core.VideoEncoderFactory;
import com.norvane.vexo.core.VideoEncoderFallback;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** A Java encoder behind the native encoder wrapper. */
final class VideoEncoderJvmTests {
  // Native codec type numbers.
  private static final int GENERIC = 0;
  private static final int VP8 = 1;
  private static final int VP9 = 2;
  private static final int H264 = 4;
  private static final int H265 = 5;
  // Native frame type numbers.
  private static final int KEY = 3;
  private static final int DELTA = 4;


  static int run() {
    final int failuresBefore = JvmChecks.failures();
    lifecycleAndLimits();
    layerConfigs();
    scalingSettings();
    rates();
    statusHandling();
    encodedFrameMetadata();
    vp8AndVp9Facts();
    h264FragmentsAndQpFromX264();
    outputThreadAndEndedWrapper();
    anyThreadCalls();
    factories();
    encoderNatives();
    return JvmChecks.failures() - failuresBefore;
  }

  // {type, width, height, start kbps, max fps, simulcast streams, frame
  // dropping, automatic resize, loss notification, cores}
  private static int[] codec(int type, int width, int height, int streams, boolean dropping,
      boolean resize) {
    return new int[] {type, width, height, 500, 30, streams, dropping ? 1 : 0, resize ? 1 : 0, 1, 2};
  }

  private static int[] simulcast(int count) {
    int[] streams = new int[7 * count];
    for (int i = 0; i < count; i++) {
      int scale = 1 << (count - 1 - i);
      int[] stream = {320 / scale, 180 / scale, i == 1 ? 0 : 1, 15 + i, 100 * (i + 1), 200 * (i + 1),
          i + 1};
      System.arraycopy(stream, 0, streams, 7 * i, 7);
    }
    return streams;
  }

  // Limits read once at construction; encode before a good init is -13; the
  // encoder information after init.
  private static void lifecycleAndLimits() {
    ReplayEncoder java = new ReplayEncoder();
    java.limits = new VideoEncoder.ResolutionBitrateLimits[] {
        new VideoEncoder.ResolutionBitrateLimits(76800, 100, 50, 400),
        new VideoEncoder.ResolutionBitrateLimits(921600, 900, 300, 2500)};
    long rig = VideoEncoderProbe.create(java);
    java.limits = new VideoEncoder.ResolutionBitrateLimits[0];
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "encode before init");
    java.initStatus = VideoCodecStatus.ERROR;
    checkEq(-1, VideoEncoderProbe.init(rig, codec(GENERIC, 320, 180, 0, true, true), new int[0]),
        "a failed init returns its status");
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "encode after a failed init");
    java.initStatus = VideoCodecStatus.OK;
    java.hardware = false;
    checkEq(0, VideoEncoderProbe.init(rig, codec(GENERIC, 320, 180, 0, true, true), new int[0]),
        "init");
    checkEq("ReplayEncoder hw=0 native=1 internal=0 scaling=off min=14400 "
            + "limits=(76800,100,50,400)(921600,900,300,2500)",
        VideoEncoderProbe.info(rig), "encoder information");
    checkEq(0, VideoEncoderProbe.encode(rig, 90, 1000, null), "encode after init");
    checkEq(0, VideoEncoderProbe.release(rig), "release");
    checkEq(-13, VideoEncoderProbe.encode(rig, 180, 2000, null), "encode after release");
    checkEq("init;init;encode(90,1000000,4x2,);release", java.takeCalls(), "calls");
    VideoEncoderProbe.destroy(rig);
  }

  // One layer at the codec's size without simulcast; with simulcast, layers
  // made last to first, the fifth argument false and the tenth 5; frame
  // dropping by codec; the Settings values.
  private static void layerConfigs() {
    ReplayEncoder java = new ReplayEncoder();
    long rig = VideoEncoderProbe.create(java);
    VideoEncoder.LayerConfig.made.clear();
    VideoEncoderProbe.init(rig, codec(H264, 640, 360, 0, true, false), new int[0]);
    VideoEncoder.Settings s = java.lastSettings;
    checkEq("2 640x360 500 30 0 true true", s.numberOfCores + " " + s.width + "x" + s.height + " "
            + s.startBitrate + " " + s.maxFramerate + " " + s.numberOfSimulcastLayers + " "
            + s.automaticResizeOn + " " + s.capabilities.lossNotification,
        "Settings (H.264 always resizes)");
    checkEq("[L(0,640x360,false,false,0.0,0,0,true,5,0)]", Arrays.toString(s.layerConfigs),
        "one layer at the codec size");
    checkEq(Arrays.asList(0), new ArrayList<>(VideoEncoder.LayerConfig.made), "one layer made");

    VideoEncoder.LayerConfig.made.clear();
    VideoEncoderProbe.init(rig, codec(VP8, 320, 180, 3, false, false), simulcast(3));
    s = java.lastSettings;
    checkEq(Arrays.asList(2, 1, 0), new ArrayList<>(VideoEncoder.LayerConfig.made),
        "layers made last to first");
    checkEq("[L(0,80x45,true,false,15.0,100,200,false,5,1), "
            + "L(1,160x90,false,false,16.0,200,400,false,5,2), "
            + "L(2,320x180,true,false,17.0,300,600,false,5,3)]",
        Arrays.toString(s.layerConfigs), "VP8 layers (no frame dropping)");
    check(s.numberOfSimulcastLayers == 3 && !s.automaticResizeOn, "VP8 Settings: 3 streams, no resize");

    int[][] dropping = {{GENERIC, 0, 1}, {VP9, 1, 1}, {VP9, 0, 0}, {H265, 1, 1}, {H265, 0, 0}};
    for (int[] c : dropping) {
      VideoEncoderProbe.init(rig, codec(c[0], 64, 48, 0, c[1] != 0, true), new int[0]);
      checkEq(c[2] != 0, java.lastSettings.layerConfigs[0].frameDropping,
          "frame dropping of codec " + c[0] + " set " + c[1]);
    }
    VideoEncoderProbe.init(rig, codec(VP9, 64, 48, 0, false, true), new int[0]);
    check(java.lastSettings.automaticResizeOn, "VP9 takes its resize flag");
    VideoEncoderProbe.destroy(rig);
  }

  // Java's answer and the codec decide the thresholds: both of Java's when it
  // gives both, else the codec's (VP9's whatever Java gave); at least 14400
  // pixels.
  private static void scalingSettings() {
    Object[][] cases = {
        // codec, Java's settings, expected
        {VP9, new VideoEncoder.ScalingSettings(10, 20), "10,20"},
        {VP9, new VideoEncoder.ScalingSettings((Integer) 10, null), "96,185"},
        {H264, new VideoEncoder.ScalingSettings((Integer) 20, null), "20,37"},
        {H264, new VideoEncoder.ScalingSettings((Integer) null, null), "24,37"},
        {H264, new VideoEncoder.ScalingSettings(20, 30), "20,30"},
        {VP8, new VideoEncoder.ScalingSettings((Integer) null, null), "29,95"},
        {VP8, new VideoEncoder.ScalingSettings((Integer) null, (Integer) 70), "29,70"},
        {H265, new VideoEncoder.ScalingSettings((Integer) null, null), "off"},
        {H265, new VideoEncoder.ScalingSettings(20, 30), "20,30"},
        {H264, VideoEncoder.ScalingSettings.OFF, "off"},
    };
    for (Object[] c : cases) {
      ReplayEncoder java = new ReplayEncoder();
      java.scaling = (VideoEncoder.ScalingSettings) c[1];
      long rig = VideoEncoderProbe.create(java);
      VideoEncoderProbe.init(rig, codec((Integer) c[0], 64, 48, 0, true, true), new int[0]);
      String info = VideoEncoderProbe.info(rig);
      checkEq("scaling=" + c[2] + " min=14400",
          info.replaceAll(".* (scaling=\\S+ min=\\d+).*", "$1"), "scaling of codec " + c[0]);
      VideoEncoderProbe.destroy(rig);
    }
  }

  // A 5 x 4 bps table; frame rate rounded half up.
  private static void rates() {
    ReplayEncoder java = new ReplayEncoder();
    long rig = VideoEncoderProbe.create(java);
    VideoEncoderProbe.init(rig, codec(VP8, 64, 48, 0, true, true), new int[0]);
    VideoEncoderProbe.setRates(rig, new int[] {0, 0, 100000, 1, 2, 5000, 4, 3, 7}, 29.5);
    checkEq(30, java.lastFramerate, "29.5 fps -> 30");
    int[][] table = java.lastAllocation.bitratesBbs;
    checkEq(5, table.length, "five spatial rows");
    checkEq("[100000, 0, 0, 0][0, 0, 5000, 0][0, 0, 0, 0][0, 0, 0, 0][0, 0, 0, 7]",
        Arrays.toString(table[0]) + Arrays.toString(table[1]) + Arrays.toString(table[2])
            + Arrays.toString(table[3]) + Arrays.toString(table[4]),
        "bps by (spatial, temporal)");
    VideoEncoderProbe.setRates(rig, new int[0], 29.4);
    checkEq(29, java.lastFramerate, "29.4 fps -> 29");
    VideoEncoderProbe.destroy(rig);
  }

  // -7 and -13 ask for fallback without a reset; another error resets
  // (release, init) and gives -1, or -13 when the reset fails; set rates
  // handles its status the same way.
  private static void statusHandling() {
    ReplayEncoder java = new ReplayEncoder();
    long rig = VideoEncoderProbe.create(java);
    VideoEncoderProbe.init(rig, codec(VP8, 64, 48, 0, true, true), new int[0]);
    java.takeCalls();
    java.encodeStatuses.add(VideoCodecStatus.UNINITIALIZED);
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "-7 -> -13");
    java.encodeStatuses.add(VideoCodecStatus.FALLBACK_SOFTWARE);
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "-13 -> -13");
    checkEq("encode(90,1000000,4x2,);encode(90,1000000,4x2,)", java.takeCalls(),
        "no reset for a fallback request");
    java.encodeStatuses.add(VideoCodecStatus.ERROR);
    checkEq(-1, VideoEncoderProbe.encode(rig, 90, 1000, null), "-1 -> reset -> -1");
    checkEq("encode(90,1000000,4x2,);release;init", java.takeCalls(), "reset after -1");
    java.encodeStatuses.add(VideoCodecStatus.ERROR);
    java.initStatus = VideoCodecStatus.ERROR;
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "-1 with a failing init -> -13");
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "not initialized after that");
    java.initStatus = VideoCodecStatus.OK;
    VideoEncoderProbe.init(rig, codec(VP8, 64, 48, 0, true, true), new int[0]);
    java.releaseStatus = VideoCodecStatus.ERROR;
    java.encodeStatuses.add(VideoCodecStatus.MEMORY);
    java.takeCalls();
    checkEq(-13, VideoEncoderProbe.encode(rig, 90, 1000, null), "failing release -> -13");
    checkEq("encode(90,1000000,4x2,);release", java.takeCalls(), "no init after a failed release");
    java.releaseStatus = VideoCodecStatus.OK;
    VideoEncoderProbe.init(rig, codec(VP8, 64, 48, 0, true, true), new int[0]);
    java.takeCalls();
    java.rateStatuses.add(VideoCodecStatus.ERROR);
    VideoEncoderProbe.setRates(rig, new int[0], 30);
    checkEq("rates;release;init", java.takeCalls(), "set rates resets too");
    java.encodeStatuses.add(VideoCodecStatus.NO_OUTPUT);
    checkEq(1, VideoEncoderProbe.encode(rig, 90, 1000, null), "positive statuses pass");
    VideoEncoderProbe.destroy(rig);
  }

  // RTP timestamp and capture time from the Java image (the frame's own),
  // frame types to Java and back, QP: Java's when given (also a negative one
  // other than -1), else parsed; a generic frame is one fragment; a retained
  // Java image is released once its native copy is gone.
  private static void encodedFrameMetadata() {
    ReplayEncoder java = new ReplayEncoder();
    long rig = VideoEncoderProbe.create(java);
    VideoEncoderProbe.init(rig, codec(GENERIC, 64, 48, 0, true, true), new int[0]);
    java.takeCalls();
    java.units.add(new byte[] {1, 2, 3, 4, 5});
    java.units.add(new byte[] {6, 7, 8});
    java.units.add(new byte[] {9});
    java.qp = 33;
    VideoEncoderProbe.encode(rig, 1234567, 2_500_000, new int[] {KEY});
    java.qp = null;
    VideoEncoderProbe.encode(rig, -2, 2_533_000, new int[] {DELTA, DELTA});
    java.qp = -5;
    VideoEncoderProbe.encode(rig, 90, 0, new int[0]);
    checkEq("encode(1234567,2500000000,4x2,VideoFrameKey,);"
            + "encode(4294967294,2533000000,4x2,VideoFrameDelta,VideoFrameDelta,);"
            + "encode(90,0,4x2,)",
        java.takeCalls(), "RTP timestamp, capture time and frame types reach Java");
    checkEq("rtp=1234567 capture=2500 qp=33 type=3 size=4x2 frags=0+5;"
            + "rtp=4294967294 capture=2533 qp=-1 type=4 size=4x2 frags=0+3;"
            + "rtp=90 capture=0 qp=-5 type=4 size=4x2 frags=0+1;",
        VideoEncoderProbe.takeEncoded(rig), "encoded images");
    for (EncodedImage image : java.delivered) {
      check(image.retains.get() == 1 && image.releases.get() == 1,
          "a retained image is released once: " + image.retains + "/" + image.releases);
    }
    VideoEncoderProbe.destroy(rig);
  }

  // VP8: no temporal index, no key index, a reference frame. VP9: the
  // one-frame group, restarted by key frames; key frames carry the
  // structure and the resolution.
  private static void vp8AndVp9Facts() {
    ReplayEncoder java = new ReplayEncoder();
    long rig = VideoEncoderProbe.create(java);
    VideoEncoderProbe.init(rig, codec(VP8, 64, 48, 0, true, true), new int[0]);
    java.units.add(new byte[] {0, 0, 0});
    VideoEncoderProbe.encode(rig, 90, 0, new int[] {DELTA});
    checkEq("rtp=90 capture=0 qp=-1 type=4 size=4x2 frags=0+3 vp8=tl255,key-1,nonref0;",
        VideoEncoderProbe.takeEncoded(rig), "VP8 facts (a short header parses no QP)");
    VideoEncoderProbe.init(rig, codec(VP9, 64, 48, 0, true, true), new int[0]);
    for (int i = 0; i < 3; i++) java.units.add(new byte[] {0});
    VideoEncoderProbe.encode(rig, 1, 0, new int[] {KEY});
    VideoEncoderProbe.encode(rig, 2, 0, new int[] {DELTA});
    VideoEncoderProbe.encode(rig, 3, 0, new int[] {DELTA});
    checkEq("rtp=1 capture=0 qp=-1 type=3 size=4x2 frags=0+1 vp9=gof0,ss1,inter0,tl255,res1,4x2,"
            + "frames1,diff1;"
            + "rtp=2 capture=0 qp=-1 type=4 size=4x2 frags=0+1 vp9=gof0,ss0,inter1,tl255,res0;"
            + "rtp=3 capture=0 qp=-1 type=4 size=4x2 frags=0+1 vp9=gof0,ss0,inter1,tl255,res0;",
        VideoEncoderProbe.takeEncoded(rig), "VP9 facts");
    VideoEncoderProbe.destroy(rig);
  }

  // x264 access units (-qp 30; no weighted P prediction, whose slices the
  // parser leaves without QP) replayed by the Java encoder: each image's
  // fragments are its NAL units in the order and with the types of ffmpeg's
  // own header trace, tiling the packet after their start codes, and its QP
  // is 26 + pic_init_qp_minus26 + slice_qp_delta from the trace. A second
  // layer has its own parser (which never saw the parameter sets), a layer
  // index beyond the layers uses the first; data without start codes has no
  // fragments.
  private static void h264FragmentsAndQpFromX264() {
    try {
      File stream = File.createTempFile("norvane-encoder", ".h264");
      stream.deleteOnExit();
      run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=64x48:rate=10", "-frames:v", "3", "-c:v", "libx264", "-qp", "30",
          "-x264-params", "weightp=0", "-bsf:v",
          "h264_metadata=aud=insert:sei_user_data=086f3693-7030-4f2c-6030-21492feee5b8+hello",
          "-f", "h264", stream.getPath());
      String trace = run("ffmpeg", "-hide_banner", "-loglevel", "trace", "-i", stream.getPath(),
          "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-");
      // Per packet: its size, its NAL unit types and its slice QPs.
      List<Integer> packetSizes = new ArrayList<>();
      List<List<Integer>> packetTypes = new ArrayList<>();
      List<Integer> qps = new ArrayList<>();
      int picInitQpMinus26 = 0;
      Matcher m = Pattern.compile("Packet: (\\d+) bytes|nal_unit_type: (\\d+)\\(|"
          + "(pic_init_qp_minus26|slice_qp_delta) +[01]+ = (-?\\d+)").matcher(trace);
      while (m.find()) {
        if (m.group(1) != null) {
          packetSizes.add(Integer.parseInt(m.group(1)));
          packetTypes.add(new ArrayList<>());
        } else if (m.group(2) != null) {
          if (!packetTypes.isEmpty()) packetTypes.get(packetTypes.size() - 1).add(Integer.parseInt(m.group(2)));
        } else if (m.group(3).equals("pic_init_qp_minus26")) {
          picInitQpMinus26 = Integer.parseInt(m.group(4));
        } else {
          qps.add(26 + picInitQpMinus26 + Integer.parseInt(m.group(4)));
        }
      }
      List<byte[]> units = accessUnits(Files.readAllBytes(stream.toPath()));
      checkEq(3, units.size(), "three access units");
      checkEq(3, packetSizes.size(), "three packets in the trace");
      checkEq(3, qps.size(), "three slices in the trace");

      ReplayEncoder java = new ReplayEncoder();
      long rig = VideoEncoderProbe.create(java);
      VideoEncoderProbe.init(rig, codec(H264, 64, 48, 2, true, true), simulcast(2));
      java.units.addAll(units);
      for (int i = 0; i < units.size(); i++) {
        VideoEncoderProbe.encode(rig, 9000 * (i + 1), 0, new int[] {i == 0 ? KEY : DELTA});
      }
      String[] images = VideoEncoderProbe.takeEncoded(rig).split(";");
      checkEq(3, images.length, "three images");
      for (int i = 0; i < Math.min(images.length, Math.min(units.size(), packetSizes.size())); i++) {
        byte[] unit = units.get(i);
        checkEq(packetSizes.get(i), unit.length, "access unit " + i + " is the trace's packet");
        String[] fragments = images[i].replaceAll(".*frags=(\\S*).*", "$1").split(",");
        List<Integer> types = new ArrayList<>();
        int end = 0;
        boolean tiled = true;
        for (String fragment : fragments) {
          String[] parts = fragment.split("\\+");
          int offset = Integer.parseInt(parts[0]);
          int length = Integer.parseInt(parts[1]);
          // Each payload follows a start code that follows the previous payload.
          int codeLength = offset - end;
          tiled &= (codeLength == 3 || codeLength == 4) && unit[offset - 1] == 1
              && unit[offset - 2] == 0 && unit[offset - 3] == 0;
          types.add(unit[offset] & 0x1f);
          end = offset + length;
        }
        check(tiled && end == unit.length, "fragments tile access unit " + i + ": " + images[i]);
        checkEq(packetTypes.get(i), types, "NAL unit types of access unit " + i);
        checkEq(qps.get(i), Integer.parseInt(images[i].replaceAll(".*qp=(-?\\d+).*", "$1")),
            "QP of access unit " + i);
      }

      // The second P frame again: layer 1's parser has no parameter sets,
      // layer 7 (beyond the two layers) uses layer 0's.
      java.units.add(units.get(2));
      java.spatialIndex = 1;
      VideoEncoderProbe.encode(rig, 1, 0, new int[] {DELTA});
      java.units.add(units.get(2));
      java.spatialIndex = 7;
      VideoEncoderProbe.encode(rig, 2, 0, new int[] {DELTA});
      java.spatialIndex = 0;
      String again = VideoEncoderProbe.takeEncoded(rig);
      checkEq("qp=-1|qp=" + qps.get(2),
          again.replaceAll("rtp=1 .*?(qp=-?\\d+).*?;rtp=2 .*?(qp=-?\\d+).*", "$1|$2"),
          "index 1 -> second parser, index 7 -> first");

      java.units.add(new byte[] {9, 8, 7, 6, 5, 4, 3, 2});
      VideoEncoderProbe.encode(rig, 3, 0, new int[] {DELTA});
      checkEq("rtp=3 capture=0 qp=-1 type=4 size=4x2 frags=;", VideoEncoderProbe.takeEncoded(rig),
          "no start code -> no fragments");
      VideoEncoderProbe.destroy(rig);
    } catch (Exception e) {
      fail("x264 stream: " + e);
    }
  }

  // Output on the encoder's own thread reaches the callback; output after the
  // wrapper ended is dropped (and its retained image still released).
  private static void outputThreadAndEndedWrapper() {
    try {
      ReplayEncoder java = new ReplayEncoder();
      java.deliverAtOnce = false;
      long rig = VideoEncoderProbe.create(java);
      VideoEncoderProbe.init(rig, codec(GENERIC, 64, 48, 0, true, true), new int[0]);
      java.units.add(new byte[] {1, 2});
      java.units.add(new byte[] {3});
      VideoEncoderProbe.encode(rig, 90, 1000, new int[] {KEY});
      java.deliverPendingOnOutputThread();
      checkEq("rtp=90 capture=1 qp=-1 type=3 size=4x2 frags=0+2;",
          VideoEncoderProbe.takeEncoded(rig), "output from the output thread");
      VideoEncoderProbe.encode(rig, 180, 2000, new int[] {DELTA});
      VideoEncoderProbe.destroy(rig);
      java.deliverPendingOnOutputThread();
      EncodedImage late = java.delivered.get(java.delivered.size() - 1);
      checkEq(0, late.retains.get() - late.releases.get(), "the dropped image holds no count");
    } catch (InterruptedException e) {
      fail("interrupted");
    }
  }

  // Active layers and the quality-controller question go to Java from any
  // thread, asked anew each time.
  private static void anyThreadCalls() {
    ReplayEncoder java = new ReplayEncoder();
    long rig = VideoEncoderProbe.create(java);
    java.vqc = true;
    check(VideoEncoderProbe.activeAndVqcFromNativeThread(rig, 0b101, 3), "isSupportVQC true");
    checkEq("[true, false, true]", Arrays.toString(java.lastActive), "active layers");
    java.vqc = false;
    check(!VideoEncoderProbe.activeAndVqcFromNativeThread(rig, 0, 0), "isSupportVQC asked anew");
    checkEq("[]", Arrays.toString(java.lastActive), "no layers");
    VideoEncoderProbe.destroy(rig);
  }

  // A null factory gives none; the codec lists are read once; the query asks
  // a new Java encoder (not kept) whether it is hardware; a Java encoder with
  // a native one of its own is used without a wrapper; a null Java encoder
  // gives none.
  private static void factories() {
    checkEq(0L, VideoEncoderProbe.newFactory(null), "null factory");
    final List<String> supported = new ArrayList<>(Arrays.asList("VP8", "H264"));
    final AtomicInteger made = new AtomicInteger();
    VideoEncoderFactory factory = new VideoEncoderFactory() {
      @Override public VideoEncoder createEncoder(VideoCodecInfo info) {
        made.incrementAndGet();
        switch (info.name) {
          case "VP8": {
            ReplayEncoder encoder = new ReplayEncoder();
            encoder.hardware = false;
            encoder.name = "JavaVp8";
            return encoder;
          }
          case "H264": return new ReplayEncoder() {
            @Override public long createNativeVideoEncoder() {
              return VideoEncoderProbe.newNativeEncoder();
            }
          };
          default: return null;
        }
      }
      @Override public VideoCodecInfo[] getSupportedCodecs() { return infos(supported); }
      @Override public VideoCodecInfo[] getImplementations() {
        List<String> implementations = new ArrayList<>(supported);
        implementations.add("H265");
        return infos(implementations);
      }
    };
    long wrapper = VideoEncoderProbe.newFactory(factory);
    supported.add("VP9");
    checkEq("formats=VP8,H264, implementations=VP8,H264,H265, VP8=JavaVp8 init=0/sw "
            + "H264=NativeTestEncoder init=0/hw AV1=none/sw",
        VideoEncoderProbe.factoryAnswers(wrapper, new String[] {"VP8", "H264", "AV1"}),
        "lists read at construction, encoders and their kind");
    checkEq(6, made.get(), "one Java encoder per query and per creation");
    VideoEncoderProbe.deleteFactory(wrapper);
  }

  // The fallback encoder over two Java encoders and the built-in VP8 encoder.
  private static void encoderNatives() {
    ReplayEncoder fallback = new ReplayEncoder();
    fallback.name = "Fallback";
    ReplayEncoder primary = new ReplayEncoder();
    primary.name = "Primary";
    String name = VideoEncoderProbe.nameAndDelete(
        VideoEncoderFallback.nativeCreateEncoder(fallback, primary));
    checkEq("Primary init=0", name, "the fallback encoder uses the primary while it works");
    primary.initStatus = VideoCodecStatus.FALLBACK_SOFTWARE;
    name = VideoEncoderProbe.nameAndDelete(
        VideoEncoderFallback.nativeCreateEncoder(fallback, primary));
    checkEq("Fallback init=0", name, "a refusing primary hands over to the fallback");
    name = VideoEncoderProbe.nameAndDelete(LibvpxVp8Encoder.nativeCreateEncoder());
    check(name.endsWith(" init=0") && name.length() > " init=0".length(),
        "the built-in VP8 encoder sets up: " + name);
  }

  // ---- benchmarks ----

  // The capture entry with a 720p Java I420 buffer, each frame reaching one
  // sink. (Buffers of other formats add their own toI420(), whose plane work
  // the YUV benchmark measures against libyuv.)
  private static void frameCapturedBenchmark() {
    final String name = "BM_NativeOnFrameCaptured_I420_720p";
    String report =
        VideoBenchmarkProbe.benchmarkFrameCaptured(JavaI420Buffer.allocate(1280, 720), name);
    System.out.println(report);
    check(report.contains(name), "benchmark " + name + " ran");
    check(report.contains("sink frames>0=1 size=1280x720"), "frames reached the sink: " + report);
  }

  static int benchmark() {
    final int failuresBefore = JvmChecks.failures();
    frameCapturedBenchmark();
    try {
      File stream = File.createTempFile("norvane-encoder-bench", ".h264");
      stream.deleteOnExit();
      run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=1280x720:rate=30", "-frames:v", "1", "-c:v", "libx264", "-qp", "36",
          "-f", "h264", stream.getPath());
      byte[] frame = Files.readAllBytes(stream.toPath());
      final int size = 30_000;
      check(frame.length + 6 <= size, "the key frame fits 30 KB: " + frame.length);
      byte[] unit = Arrays.copyOf(frame, Math.max(size, frame.length));
      // Filler data (NAL type 12) up to the size: 00 00 00 01 0c ff .. ff 80.
      if (frame.length + 6 <= size) {
        unit[frame.length + 3] = 1;
        unit[frame.length + 4] = 12;
        Arrays.fill(unit, frame.length + 5, size - 1, (byte) 0xff);
        unit[size - 1] = (byte) 0x80;
      }
      ReplayEncoder java = new ReplayEncoder();
      long rig = VideoEncoderProbe.create(java);
      VideoEncoderProbe.init(rig, codec(H264, 1280, 720, 0, true, true), new int[0]);
      EncodedImage image = java.image(unit, 90, 1_000_000, true);
      String report = VideoEncoderProbe.benchmarkEncodedFrame(rig, image, "BM_NativeOnEncodedFrame_H264_30KB");
      System.out.println(report);
      check(report.contains("BM_NativeOnEncodedFrame_H264_30KB"), "benchmark ran");
      // x264 codes its key frames a few QP below -qp.
      check(report.matches("(?s).*delivered fragments=[5-9] qp=3[0-6] images>0=1.*"),
          "the benchmarked frames were fragmented and QP-parsed");
      check(image.retains.get() == image.releases.get(), "every retain released");
      VideoEncoderProbe.destroy(rig);
    } catch (Exception e) {
      fail("benchmark: " + e);
    }
    return JvmChecks.failures() - failuresBefore;
  }

  private static VideoCodecInfo[] infos(List<String> names) {
    VideoCodecInfo[] infos = new VideoCodecInfo[names.size()];
    for (int i = 0; i < infos.length; i++) infos[i] = new VideoCodecInfo(names.get(i), new HashMap<>());
    return infos;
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

  private VideoEncoderJvmTests() {}
}
