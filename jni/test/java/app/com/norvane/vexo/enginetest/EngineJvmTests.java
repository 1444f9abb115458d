package com.norvane.vexo.enginetest;

import static com.norvane.vexo.jnitest.JvmChecks.check;

import com.norvane.vexo.jnitest.JvmChecks;
import com.norvane.vexo.core.DefaultVideoDecoderFactory;
import com.norvane.vexo.core.DefaultVideoEncoderFactory;
import com.norvane.vexo.core.PathUtils;
import com.norvane.vexo.internal.VideoCapturerDevice;
import com.norvane.vexo.util.DeviceUtils;
import java.io.File;
import java.nio.file.Files;

/** The engine core's Java paths: device facts, the capture object, codec factories, views. */
public final class EngineJvmTests {
  private static void nativeResult(String result, String what) {
    check(result.isEmpty(), what + ": " + result);
  }

  public static int run() throws Exception {
    final int failuresBefore = JvmChecks.failures();
    deviceFacts();
    platformContext();
    codecFactories();
    renderViews();
    return JvmChecks.failures() - failuresBefore;
  }

  private static void deviceFacts() throws Exception {
    DeviceUtils.values.put("getDeviceType", "phone");
    DeviceUtils.values.put("getSdkVersion", "34");
    DeviceUtils.values.put("getUniqueDeviceId", "java-unique");
    DeviceUtils.values.put("getDeviceMode", "Model,X");
    DeviceUtils.values.put("getOsVersion", "14");
    DeviceUtils.values.put("getOsType", "android");
    DeviceUtils.values.put("getSdkType", "native");
    DeviceUtils.values.put("getCpuMaxFreq", "12.7");
    DeviceUtils.values.put("getCpuCoreCount", "8");
    DeviceUtils.values.put("getCpuName", "Arm,A78");
    DeviceUtils.values.put("getTotalMemory", "6144");
    File dir = Files.createTempDirectory("engine_jvm").toFile();
    String data = new File(dir, "files").getPath();
    PathUtils.dataDirectory = data;
    nativeResult(EngineProbe.deviceFacts(data), "device facts");
    check(new File(data, "dump_data").isDirectory(), "dump_data made under " + data);
    check(new File(data, "download").isDirectory(), "download made under " + data);
  }

  private static void platformContext() {
    int destroyedBefore = VideoCapturerDevice.destroyed.get();
    nativeResult(EngineProbe.platformContext(), "platform context");
    check(!VideoCapturerDevice.lastFlag, "VideoCapturerDevice(false)");
    check(VideoCapturerDevice.destroyed.get() == destroyedBefore + 1, "onDestroy on release");
  }

  private static void codecFactories() {
    DefaultVideoEncoderFactory.last = null;
    DefaultVideoDecoderFactory.last = null;
    nativeResult(EngineProbe.codecFactories(true), "codec factories");
    DefaultVideoEncoderFactory encoder = DefaultVideoEncoderFactory.last;
    DefaultVideoDecoderFactory decoder = DefaultVideoDecoderFactory.last;
    check(encoder != null, "encoder factory constructed");
    check(decoder != null, "decoder factory constructed");
    if (encoder != null) {
      check(encoder.eglContext == VideoCapturerDevice.SHARED_CONTEXT, "encoder gets the shared EGL context");
      check(!encoder.enableIntelVp8Encoder && encoder.enableH264HighProfile && encoder.enableH265,
          "encoder flags (false, true, true)");
    }
    if (decoder != null) {
      check(decoder.eglContext == VideoCapturerDevice.SHARED_CONTEXT, "decoder gets the shared EGL context");
    }
    DefaultVideoEncoderFactory.last = null;
    nativeResult(EngineProbe.codecFactories(false), "codec factories without platform");
    check(DefaultVideoEncoderFactory.last != null && DefaultVideoEncoderFactory.last.eglContext == null,
        "without a platform context the factory gets no EGL context");
  }

  private static void renderViews() {
    TestVideoSink first = new TestVideoSink();
    TestVideoSink second = new TestVideoSink();
    nativeResult(EngineProbe.renderViews(first, second), "render views");
    check(first.frames.get() == 1, "the moved view got one frame, from the second track: " + first.frames.get());
    check(first.lastWidth == 4 && first.lastHeight == 2, "frame size 4x2");
    check(first.lastTimestampUs == 1234, "frame time");
    check(second.frames.get() == 0, "the unbound view got nothing");
  }

  private EngineJvmTests() {}
}
