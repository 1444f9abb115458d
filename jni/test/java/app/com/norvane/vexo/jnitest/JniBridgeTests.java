package com.norvane.vexo.jnitest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;
import static com.norvane.vexo.jnitest.JvmChecks.waitUntil;

import com.norvane.vexo.VEXOOrvixJni;
import com.norvane.vexo.core.BuiltinAudioDecoderFactoryFactory;
import com.norvane.vexo.core.BuiltinAudioEncoderFactoryFactory;
import com.norvane.vexo.core.PathUtils;
import com.norvane.vexo.core.RefCounted;
import com.norvane.vexo.core.audio.AudioDeviceJvmTests;
import com.norvane.vexo.gles.effector.format.LibYuvBridge;
import com.norvane.vexo.util.DeviceUtils;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The Java bridge's checks in a real JVM, one group per CTest entry. Fatal
 * paths run in a child JVM whose exit status and standard error are checked.
 */
public final class JniBridgeTests {
  private static final long CHILD_DEADLINE_SECONDS = 60;
  // The library under test: the test library (the bridge plus NativeProbe's
  // natives) or the SDK library itself.
  private static final String LIBRARY = System.getProperty("norvane.jni.library", "jni_bridge_probe");
  private static final boolean PROBES = LIBRARY.equals("jni_bridge_probe");

  public static int run(String appClassesDir, String group) throws Exception {
    System.loadLibrary(LIBRARY);
    if (group.startsWith("child:")) {
      runChild(group.substring("child:".length()));
      return 0;
    }
    final int failuresBefore = JvmChecks.failures();
    // Failures that suites with checks of their own count and return.
    int elsewhere = 0;
    final int globalsBefore = JniGlobals.count();
    switch (group) {
      case "onload": onLoad(appClassesDir); break;
      case "attach": attach(); break;
      case "classloader": classLoader(); break;
      case "strings": strings(); break;
      case "conversions": conversions(); break;
      case "device": device(); break;
      case "packed": packed(); break;
      case "token": token(); break;
      case "yuv": yuv(); break;
      case "audio": AudioDeviceJvmTests.run(); break;
      case "audio_codecs": audioCodecFactories(); break;
      case "voiceengine": elsewhere += VoiceEngineProbe.runAll(); break;
      case "engine": com.norvane.vexo.enginetest.EngineJvmTests.run(); break;
      case "capture": elsewhere += com.norvane.vexo.enginetest.CaptureJvmTests.run(); break;
      case "sdk":
      case "sdk_benchmark":
        com.norvane.vexo.sdktest.SdkJvmTests.run(group);
        break;
      default:
        if (group.equals("video_decoder")) {
          VideoDecoderJvmTests.run();
          break;
        }
        if (group.equals("video_encoder")) {
          VideoEncoderJvmTests.run();
          break;
        }
        if (group.equals("video_benchmark")) {
          VideoEncoderJvmTests.benchmark();
          break;
        }
        if (group.equals("video_sinks")) {
          VideoSinkJvmTests.run();
          break;
        }
        if (group.equals("mediacodec_codecs") || group.equals("mediacodec_benchmark")) {
          elsewhere += com.norvane.vexo.mediacodectest.NativeCodecTests.run(group);
          break;
        }
        if (group.equals("mediacodec_platform")) {
          com.norvane.vexo.mediacodectest.PlatformCodecTests.run();
          break;
        }
        if (group.startsWith("video_")) {
          VideoJvmTests.run(group);
          break;
        }
        if (group.startsWith("pc_")) {
          com.norvane.vexo.pctest.PeerConnectionJvmTests.run(group);
          break;
        }
        if (group.startsWith("services_")) {
          ServicesJvmTests.run(appClassesDir, group);
          break;
        }
        if (group.startsWith("death:")) {
          death(appClassesDir, group.substring("death:".length()));
          break;
        }
        fail("unknown group " + group);
    }
    if (globalsBefore >= 0) checkGlobalsBackAtBaseline(globalsBefore);
    final int failures = JvmChecks.failures() - failuresBefore + elsewhere;
    System.out.println(group + ": " + (failures == 0 ? "PASS" : failures + " FAILED"));
    return failures;
  }

  // Every JNI global reference a group made to anything but a class is given
  // back by its end. Java objects whose release is left to the collector get
  // a few collections to run first.
  private static void checkGlobalsBackAtBaseline(int before) throws InterruptedException {
    int after = JniGlobals.count();
    for (int i = 0; i < 20 && after != before; i++) {
      System.gc();
      Thread.sleep(50);
      after = JniGlobals.count();
    }
    System.out.println("JNI global references (not classes): " + before + " before, " + after
        + " after");
    check(after == before, "JNI global references back at baseline; now held: " + JniGlobals.types());
  }

  // ---- built-in audio codec factories ---------------------------------------

  // Each native hands out a new factory with exactly one reference: the first
  // release drops the last one. Decoders advertised: Opus, ISAC x2, G722,
  // ILBC, PCMU, PCMA; encoders the same but iLBC.
  private static void audioCodecFactories() {
    for (int round = 0; round < 2; round++) {
      long decoders = BuiltinAudioDecoderFactoryFactory.createNativeAudioDecoderFactory();
      long encoders = BuiltinAudioEncoderFactoryFactory.createNativeAudioEncoderFactory();
      check(decoders != 0 && encoders != 0, "factory addresses");
      checkEq("formats=7 released_last=true",
          AudioCodecFactoryProbe.useAndReleaseDecoderFactory(decoders), "decoder factory");
      checkEq("formats=6 released_last=true",
          AudioCodecFactoryProbe.useAndReleaseEncoderFactory(encoders), "encoder factory");
    }
  }

  // ---- checks --------------------------------------------------------------

  private static String show(Object o) {
    return o instanceof byte[] ? Arrays.toString((byte[]) o) : String.valueOf(o);
  }

  // ---- child JVMs ------------------------------------------------------------

  private static final class ChildResult {
    int exitCode;
    String stderr;
  }

  private static ChildResult runChildJvm(String appClassesDir, String scenario) throws Exception {
    String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    ProcessBuilder builder = new ProcessBuilder(java, "-Xcheck:jni",
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        "-Dnorvane.jni.library=" + LIBRARY,
        "-cp", System.getProperty("java.class.path"), "jnirunner.JvmTestRunner", appClassesDir,
        "child:" + scenario);
    builder.redirectOutput(ProcessBuilder.Redirect.INHERIT);
    Process process = builder.start();
    ByteArrayOutputStream err = new ByteArrayOutputStream();
    Thread reader = new Thread(() -> {
      try (InputStream in = process.getErrorStream()) {
        in.transferTo(err);
      } catch (Exception ignored) {
        // The stream ends with the process.
      }
    });
    reader.start();
    ChildResult result = new ChildResult();
    if (!process.waitFor(CHILD_DEADLINE_SECONDS, TimeUnit.SECONDS)) {
      process.destroyForcibly();
      process.waitFor(10, TimeUnit.SECONDS);
      fail("child " + scenario + " did not end within " + CHILD_DEADLINE_SECONDS + " s");
    }
    reader.join(TimeUnit.SECONDS.toMillis(10));
    result.exitCode = process.isAlive() ? -1 : process.exitValue();
    result.stderr = err.toString(StandardCharsets.UTF_8);
    return result;
  }

  private static void runChild(String scenario) throws Exception {
    switch (scenario) {
      case "load": return;  // loading alone: JNI_OnLoad's line
      case "missing_class": NativeProbe.lazyGetMissingClass("com/norvane/vexo/core/NoSuchClass"); break;
      case "missing_method": NativeProbe.lazyGetMissingMethod("noSuchMethod", "()V"); break;
      case "java_exception":
        NativeProbe.enableLogging();
        NativeProbe.callThrowingJava();
        break;
      case "null_receiver":
        NativeProbe.enableLogging();
        NativeProbe.callOnNullReceiver();
        break;
      case "second_init": NativeProbe.initGlobalsAgain(); break;
      case "second_class_loader": NativeProbe.initClassLoaderAgain(); break;
      case "audio_record_not_10ms": AudioDeviceJvmTests.runChild(scenario); break;
      case "voiceengine_unknown_class": VoiceEngineProbe.unknownClass(); break;
      case "voiceengine_record_not_10ms": VoiceEngineProbe.recordNot10ms(); break;
      case "pc_unknown_stream": com.norvane.vexo.pctest.PeerConnectionRtpTests.removeUnknownStream(); break;
      default:
        if (!scenario.startsWith("services_")) throw new IllegalArgumentException(scenario);
        ServicesJvmTests.runChild(scenario);
    }
    System.out.println("child " + scenario + " survived");
  }

  // ---- groups ----------------------------------------------------------------

  private static void onLoad(String appClassesDir) throws Exception {
    ChildResult child = runChildJvm(appClassesDir, "load");
    checkEq(0, child.exitCode, "a JVM that loads the library exits cleanly");
    check(child.stderr.contains("E/VEXO_Android: ==== JNI_OnLoad ===="),
        "JNI_OnLoad's line at error priority under VEXO_Android, got: " + child.stderr);
    // In this JVM the load already ran: natives work and the class loader is set.
    if (PROBES) check(NativeProbe.attachOnJavaThread(), "environment after load");
  }

  private static void death(String appClassesDir, String scenario) throws Exception {
    String[][] expected = {
        {"missing_class", "Check failed: !env->ExceptionCheck()",
            "com/norvane/vexo/core/NoSuchClass"},
        {"missing_method", "Check failed: !env->ExceptionCheck()",
            "error during GetMethodID: noSuchMethod, ()V", "java.lang.NoSuchMethodError"},
        {"java_exception", "vexo jni error:java.lang.NullPointerException",
            "Check failed: !env->ExceptionCheck()"},
        {"null_receiver", "vexo jni error:java.lang.NullPointerException: Java method hashCode "
            + "called on null", "Check failed: !env->ExceptionCheck()"},
        {"second_init", "Check failed: !g_jvm", "InitGlobalJniVariables!"},
        {"second_class_loader", "Check failed: g_class_loader == nullptr"},
        {"voiceengine_unknown_class", "Unable to find class in lookup table"},
        {"voiceengine_record_not_10ms",
            "Check failed: frames_per_buffer_ == audio_parameters_.frames_per_10ms_buffer()",
            "441 vs. 480"},
        {"audio_record_not_10ms",
            "Check failed: frames_per_buffer_ == audio_parameters_.frames_per_10ms_buffer()"},
        {"pc_unknown_stream", "Check failed: it != remote_streams_.end()", "unexpected stream: "},
    };
    for (String[] row : expected) {
      if (!row[0].equals(scenario)) continue;
      ChildResult child = runChildJvm(appClassesDir, scenario);
      check(child.exitCode != 0, scenario + " ends the process, exit " + child.exitCode);
      for (int i = 1; i < row.length; i++) {
        check(child.stderr.contains(row[i]), scenario + " report holds <" + row[i] + ">");
      }
      check(!child.stderr.contains("WARNING in native method"),
          scenario + " makes no JNI call with an exception pending");
      if (JvmChecks.failures() > 0) System.out.println("child stderr:\n" + child.stderr);
      return;
    }
    fail("unknown death scenario " + scenario);
  }

  private static boolean javaThreadNamed(String name) {
    for (Thread t : Thread.getAllStackTraces().keySet()) {
      if (t.getName().equals(name)) return true;
    }
    return false;
  }

  private static void attach() throws Exception {
    String[][] cases = {{"worker_thread", "worker_thread"},
        {"a_very_long_thread_name", "a_very_long_thr"}};  // prctl keeps 15 bytes
    for (String[] c : cases) {
      String[] r = NativeProbe.attachOnNativeThread(c[0], false);
      String name = c[1] + " - " + r[1];
      checkEq(name, r[0], "attach name of " + c[0]);
      checkEq("true", r[2], "second call reuses the environment");
      check(waitUntil(() -> !javaThreadNamed(name), 5000), name + " detached at thread exit");
    }
    String[] self = NativeProbe.attachOnNativeThread("self_detach", true);
    checkEq("self_detach - " + self[1], self[0], "self-detaching thread attach name");

    check(NativeProbe.attachOnJavaThread(), "the main thread's own environment");
    AtomicInteger javaThreadOk = new AtomicInteger();
    Thread t = new Thread(() -> javaThreadOk.set(NativeProbe.attachOnJavaThread() ? 1 : 2),
        "java_created");
    t.start();
    t.join(10000);
    checkEq(1, javaThreadOk.get(), "a Java-created thread keeps its own environment");
    check(!t.isAlive(), "the Java-created thread ended normally");
  }

  private static void classLoader() {
    check(!NativeProbe.findClassOnNativeThread("com/norvane/vexo/core/JniHelper"),
        "an attached native thread cannot find the SDK's classes by itself");
    check(NativeProbe.findClassOnNativeThread("java/lang/String"),
        "an attached native thread finds system classes");
    checkEq("com.norvane.vexo.core.NetworkMonitorAutoDetect$IPAddress",
        NativeProbe.getClassNameOnNativeThread(
            "com/norvane/vexo/core/NetworkMonitorAutoDetect$IPAddress"),
        "nested class through the application's loader");
    checkEq("com.norvane.vexo.util.DeviceUtils",
        NativeProbe.getClassNameOnNativeThread("com/norvane/vexo/util/DeviceUtils"),
        "SDK class through the application's loader");
    for (int round = 0; round < 20; round++) {
      check(NativeProbe.lazyGetClassRace("com/norvane/vexo/core/PathUtils", 8),
          "8 threads resolving one class share one global reference, round " + round);
    }
  }

  private static byte[] utf8(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  private static byte[] bytes(int... values) {
    byte[] b = new byte[values.length];
    for (int i = 0; i < values.length; i++) b[i] = (byte) values[i];
    return b;
  }

  private static void strings() {
    StringBuilder bmp = new StringBuilder();
    for (int c = 1; c < 0x10000; c++) {
      if (c < 0xD800 || c > 0xDFFF) bmp.append((char) c);
    }
    StringBuilder supplementary = new StringBuilder();
    for (int c = 0x10000; c <= 0x10FFFF; c++) supplementary.appendCodePoint(c);
    String[][] samples = {
        {"empty", ""}, {"ascii", "Hello, room 42!"}, {"two-byte", "\u00e9\u00df\u0416"},
        {"three-byte", "\u20ac\u4e2d\uffff"}, {"four-byte", "\ud83d\ude00\udbff\udfff"},
        {"lone high surrogate", "a\ud800b"}, {"lone low surrogate", "\udc00"},
        {"NUL", "a\u0000b"}, {"all of the basic plane", bmp.toString()},
        {"all supplementary", supplementary.toString()},
    };
    for (String[] s : samples) {
      byte[] got = NativeProbe.javaToStdString(s[1]);
      checkEq(utf8(s[1]), got, "UTF-8 bytes of " + s[0]);
      checkEq(new String(utf8(s[1]), StandardCharsets.UTF_8),
          new String(got, StandardCharsets.UTF_8), "round trip of " + s[0]);
    }
    // Lone surrogates come out as Java's encoder writes them: '?'.
    checkEq("a?b", new String(NativeProbe.javaToStdString("a\ud800b"), StandardCharsets.UTF_8),
        "lone surrogate replaced");

    // The modified-UTF-8 form: surrogate pairs as two 3-byte sequences, NUL as C0 80.
    checkEq(bytes(0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80),
        NativeProbe.javaToModifiedUtf8("\ud83d\ude00"), "modified UTF-8 of U+1F600");
    checkEq(bytes(0x61, 0xC0, 0x80), NativeProbe.javaToModifiedUtf8("a\u0000"),
        "modified UTF-8 of NUL");
    checkEq(utf8(bmp.toString()), NativeProbe.javaToModifiedUtf8(bmp.toString()),
        "modified UTF-8 of the basic plane equals UTF-8");

    // Native text to Java String.
    checkEq(bmp.toString(), NativeProbe.nativeToJavaString(utf8(bmp.toString())),
        "basic plane from UTF-8");
    checkEq(supplementary.toString(),
        NativeProbe.nativeToJavaString(NativeProbe.javaToModifiedUtf8(supplementary.toString())),
        "supplementary characters from modified UTF-8");
    checkEq("", NativeProbe.nativeToJavaString(new byte[0]), "empty text");
  }

  private static final class Counted implements RefCounted {
    final AtomicInteger releases = new AtomicInteger();

    @Override
    public void release() {
      releases.incrementAndGet();
    }
  }

  private static void conversions() {
    Object[] arrays = NativeProbe.boxedArrays();
    checkEq("[true, false]", Arrays.toString((Boolean[]) arrays[0]), "Boolean[]");
    checkEq("[1.5, -0.25]", Arrays.toString((Double[]) arrays[1]), "Double[]");
    checkEq("[1, -2147483648]", Arrays.toString((Integer[]) arrays[2]), "Integer[]");
    checkEq("[9223372036854775807, -2]", Arrays.toString((Long[]) arrays[3]), "Long[]");
    checkEq("[a, \u00e9t\u00e9]", Arrays.toString((String[]) arrays[4]), "String[]");
    checkEq("[false, true, true]", Arrays.toString((boolean[]) arrays[5]), "boolean[]");
    checkEq("[7, -1, 2147483647]", Arrays.toString((int[]) arrays[6]), "int[]");
    checkEq(0, ((String[]) arrays[7]).length, "String[0]");

    checkEq("b=empty d=empty i=empty l=5 back=ok",
        NativeProbe.optionals(null, null, null, 5L), "null boxes are empty values");
    checkEq("b=false d=1.500000 i=7 l=-9 back=ok",
        NativeProbe.optionals(Boolean.FALSE, 1.5, 7, -9L), "boxed values");
    checkEq("b=true d=-0.000000 i=-2147483648 l=9223372036854775807 back=ok",
        NativeProbe.optionals(Boolean.TRUE, -0.0, Integer.MIN_VALUE, Long.MAX_VALUE),
        "boxed extremes");
    checkEq("RUNNABLE", NativeProbe.enumName(Thread.State.RUNNABLE), "enum name");

    checkEq("", NativeProbe.iterableStrings(null), "null list");
    checkEq("", NativeProbe.iterableStrings(Collections.emptyList()), "empty list");
    checkEq("x|\u00e9|\ud83d\ude00|",
        NativeProbe.iterableStrings(List.of("x", "\u00e9", "\ud83d\ude00")), "list of strings");
    checkEq(0, NativeProbe.iterableCount(Collections.emptySet()), "empty iterable");
    checkEq(3, NativeProbe.iterableCount(Set.of(1, 2, 3)), "iterable of 3");

    Map<String, String> map = new LinkedHashMap<>();
    map.put("c", "3");
    map.put("a", "1");
    map.put("b", "\u00fc");
    checkEq("a=1;b=\u00fc;c=3;", NativeProbe.mapStrings(map), "map in key order");

    Object list = NativeProbe.buildList();
    check(list instanceof ArrayList, "list builder makes an ArrayList");
    checkEq(List.of(3, 1, 2), list, "list builder order");
    Object built = NativeProbe.buildMap();
    check(built instanceof LinkedHashMap, "map builder makes a LinkedHashMap");
    checkEq("{z=122, a=97, m=109}", String.valueOf(built), "map builder order");

    byte[] random = new byte[1000];
    new Random(7).nextBytes(random);
    checkEq(random, NativeProbe.byteArrayRoundTrip(random), "byte[] round trip");
    checkEq(0, NativeProbe.byteArrayRoundTrip(new byte[0]).length, "empty byte[]");
    checkEq("[<p>, <\u00fc>]",
        Arrays.toString(NativeProbe.objectArrayToVector(new String[] {"p", "\u00fc"})),
        "object array to vector");
    checkEq(0, NativeProbe.objectArrayToVector(new String[0]).length, "empty object array");

    ByteBuffer direct = NativeProbe.directBuffer();
    check(direct.isDirect(), "direct buffer");
    byte[] content = new byte[direct.capacity()];
    direct.get(content);
    checkEq("native bytes", new String(content, StandardCharsets.US_ASCII), "direct content");

    Counted here = new Counted();
    NativeProbe.dropRefCounted(here, false);
    checkEq(1, here.releases.get(), "release() once when the holder ends");
    Counted there = new Counted();
    NativeProbe.dropRefCounted(there, true);
    checkEq(1, there.releases.get(), "release() once on a native thread");
    NativeProbe.dropEmptyRefCounted();
  }

  private static void device() {
    DeviceUtils.values.put("getDeviceMode", "Pixel 9");
    DeviceUtils.values.put("getDeviceType", "phone");
    DeviceUtils.values.put("getOsType", "Android");
    DeviceUtils.values.put("getSdkType", "native");
    DeviceUtils.values.put("getOsVersion", "15");
    DeviceUtils.values.put("getUniqueDeviceId", "from-java");
    DeviceUtils.values.put("getCpuCoreCount", "8");
    DeviceUtils.values.put("getCpuMaxFreq", "");
    DeviceUtils.values.put("getCpuName", "Vendor,Model,X1");
    DeviceUtils.values.put("getSdkVersion", "35");
    DeviceUtils.values.put("getTotalMemory", "3000");
    PathUtils.dataDirectory = "/data/user/0/app/\u00e9";
    String[] v = NativeProbe.deviceValues();
    String[] expected = {"Pixel 9", "phone", "Android", "native", "15", "from-java", "8", "",
        "Vendor,Model,X1", "35", "3000", "8.000000", "2.93", "Vendor_Model_X1",
        "Vendor,Model,X1", "", "/data/user/0/app/\u00e9"};
    for (int i = 0; i < expected.length; i++) checkEq(expected[i], v[i], "device value " + i);
    check(v[17].matches("[0-9]+") && Long.parseLong(v[17]) > 0,
        "process memory in MiB, got " + v[17]);
    checkEq(1, DeviceUtils.uniqueIdCalls.get(), "unique id asked from Java once");

    DeviceUtils.values.put("getCpuMaxFreq", "2.5");
    DeviceUtils.values.put("getCpuCoreCount", "abc");
    checkEq("2.500000", NativeProbe.deviceValues()[11], "non-numeric core count counts as 1");

    NativeProbe.setUniqueDeviceId("cached-id");
    int callsBefore = DeviceUtils.uniqueIdCalls.get();
    checkEq("cached-id", NativeProbe.deviceValues()[5], "cached device id");
    checkEq(callsBefore, DeviceUtils.uniqueIdCalls.get(), "cached id does not call Java");
  }

  // A packed array as the Java packer writes it: little-endian, two unread bytes.
  private static final class Packer {
    private final ByteBuffer buffer =
        ByteBuffer.allocate(1 << 17).order(ByteOrder.LITTLE_ENDIAN).put((byte) 0x5A)
            .put((byte) 0xA5);

    Packer i32(int v) { buffer.putInt(v); return this; }
    Packer u16(int v) { buffer.putShort((short) v); return this; }
    Packer u8(int v) { buffer.put((byte) v); return this; }
    Packer text(String s) {
      byte[] b = utf8(s);
      return text(b);
    }
    Packer text(byte[] b) {
      buffer.putShort((short) b.length);
      buffer.put(b);
      return this;
    }
    byte[] bytes() {
      return Arrays.copyOf(buffer.array(), buffer.position());
    }
  }

  private static void checkUnpack(int kind, byte[] array, String expected, String what) {
    checkEq(expected, NativeProbe.unpack(kind, array), what);
    // Every shorter cut is refused, never read past.
    for (int cut = 0; cut < array.length; cut++) {
      String got = NativeProbe.unpack(kind, Arrays.copyOf(array, cut));
      if (got != null) {
        fail(what + ": accepted a cut of " + cut + " of " + array.length + " bytes: " + got);
        break;
      }
    }
  }

  private static void packed() {
    checkUnpack(0, new Packer().text("app").text("tok\u00e9").text("n").text("1734").bytes(),
        "appId=app,token=tok\u00e9,nonce=n,timestamp=1734", "authentication");
    byte[] empty = new Packer().text("").text("").text("").text("").bytes();
    checkEq(10, empty.length, "empty authentication is ten bytes");
    checkUnpack(0, empty, "appId=,token=,nonce=,timestamp=", "empty authentication");
    checkUnpack(0, new Packer().text("a").text(new byte[] {'t', 0, 'x'}).text("").text("").bytes(),
        "appId=a,token=t,nonce=,timestamp=", "a NUL ends the text");

    checkUnpack(1, new Packer().text("").i32(2).u8(1).u8(1).bytes(),
        "pushLiveUrl=,roomTemplate=2,usedLive=1,isBroadcaster=1", "room configuration");
    checkUnpack(1, new Packer().text("rtmp://x").i32(-1).u8(0).u8(0xFF).bytes(),
        "pushLiveUrl=rtmp://x,roomTemplate=-1,usedLive=0,isBroadcaster=1", "room with url");

    checkUnpack(2, new Packer().u8(0).u8(0).u8(0).u8(0).u8(0).u8(1).bytes(), "flags=000001",
        "only enableCustomAudioCapture");
    checkUnpack(2, new Packer().u8(2).u8(0xFF).u8(0).u8(1).u8(0x80).u8(0).bytes(),
        "flags=110110", "any non-zero flag byte is true");

    byte[] encoder = new Packer().i32(1).i32(4).i32(3).i32(25).i32(30).i32(1400000)
        .i32(1000000).u8(1).i32(1).bytes();
    checkEq(35, encoder.length, "encoder array length");
    checkUnpack(3, encoder, "1 4 3 0 25 30 1400000 1000000 1 1 ",
        "video encoder configuration, unaligned codecType, orientation 0");
    checkUnpack(4, new Packer().i32(3).i32(30).i32(-800).bytes(), "3 30 -800 0",
        "capture configuration, reserved 0");
    checkUnpack(5, new Packer().i32(2).i32(1280).i32(720).i32(Integer.MIN_VALUE).bytes(),
        "2 1280 720 -2147483648", "subscription options");
    checkUnpack(6, new Packer().text("rtmp://mix").i32(44100).i32(64).i32(2).i32(1000)
        .i32(640).i32(480).i32(15).i32(30).text("sei").bytes(),
        "pushLiveUrl=rtmp://mix 44100 64 2 1000 640 480 15 30,seiText=sei",
        "mix-stream encoder parameters");

    checkUnpack(7, new Packer().i32(0xFF00FF00).text("").u16(0).bytes(),
        "backgroundColor=4278255360,backgroundImg=,layoutCount=0", "mixing with no layouts");
    Packer two = new Packer().i32(7).text("").u16(2);
    two.text("a").i32(1).i32(2).i32(3).i32(4).i32(5).u8(1).u8(0).i32(-1).text("").i32(2)
        .i32(1);
    two.text("bc").i32(-1).i32(-2).i32(-3).i32(-4).i32(-5).u8(2).u8(0xFF).i32(9).text("")
        .i32(8).i32(2);
    byte[] mixing = two.bytes();
    checkEq(10 + 39 + 40, mixing.length, "two layouts: 10 + 39 + 40 bytes");
    checkUnpack(7, mixing,
        "backgroundColor=7,backgroundImg=,layoutCount=2;a 1 2 3 4 5 1 0 4294967295 2 1 "
            + ";bc -1 -2 -3 -4 -5 2 255 9 8 2 ",
        "mixing with two layouts in array order");
    // A layout count the array cannot hold, and a text length past the end.
    checkEq(null, NativeProbe.unpack(7, new Packer().i32(0).text("").u16(0xFFFF).bytes()),
        "layout count beyond the array");
    checkEq(null, NativeProbe.unpack(0, new Packer().u16(0xFFFF).u8('x').bytes()),
        "text length beyond the array");
  }

  private static String runShell(String command) throws Exception {
    Process p = new ProcessBuilder("/bin/sh", "-c", command).redirectErrorStream(true).start();
    byte[] out = p.getInputStream().readAllBytes();
    if (!p.waitFor(30, TimeUnit.SECONDS)) {
      p.destroyForcibly();
      throw new IllegalStateException("timed out: " + command);
    }
    return p.exitValue() == 0 ? new String(out, StandardCharsets.UTF_8) : null;
  }

  private static void token() throws Exception {
    checkEq(null, VEXOOrvixJni.nativeGenerateToken("a", "b", "c", "d", null, 1),
        "a null signing key gives no token");
    checkEq(null, VEXOOrvixJni.nativeGenerateToken(null, "b", "c", "d", "k", 1),
        "a null identifier gives no token");
    if (runShell("command -v openssl && command -v base64") == null) {
      System.out.println("SKIP: openssl or base64 missing");
      return;
    }
    // {appId, appKey, roomId, userId, key, timestamp, the signed document}
    String[][] cases = {
        {"a", "b", "c", "d", "k", "1",
            "{\"appId\":\"a\",\"appKey\":\"b\",\"roomId\":\"c\",\"timestamp\":1,\"userId\":\"d\"}"},
        {"app-7", "key-7", "room \"x\"", "\u00e9l\u00e8ve", "signing secret", "1734170000123",
            "{\"appId\":\"app-7\",\"appKey\":\"key-7\",\"roomId\":\"room \\\"x\\\"\","
                + "\"timestamp\":1734170000123,\"userId\":\"\u00e9l\u00e8ve\"}"},
        {"", "", "", "", "", "-5",
            "{\"appId\":\"\",\"appKey\":\"\",\"roomId\":\"\",\"timestamp\":-5,\"userId\":\"\"}"},
    };
    for (String[] c : cases) {
      String token = VEXOOrvixJni.nativeGenerateToken(c[0], c[1], c[2], c[3], c[4],
          Long.parseLong(c[5]));
      checkEq(60, token.length(), "token length for " + c[6]);
      check(token.endsWith("_") && token.matches("[A-Za-z0-9*_-]+"), "token alphabet " + token);
      // The inputs hold no single quote, so plain shell quoting is safe.
      String expected = runShell("printf '%s' '" + c[6] + "' | openssl dgst -sha256 -hmac '"
          + c[4] + "' -binary | base64 -w0 | base64 -w0 | tr '+=/' '*_-'");
      checkEq(expected, token, "token of " + c[6]);
    }
  }

  private static ByteBuffer direct(int size, int fill) {
    ByteBuffer b = ByteBuffer.allocateDirect(size);
    for (int i = 0; i < size; i++) b.put(i, (byte) fill);
    return b;
  }

  private static void yuv() {
    // 4x2 white image (Y 235, U = V = 128) to ABGR: R, G, B near 255, alpha 255.
    ByteBuffer y = direct(8, 235), u = direct(2, 128), v = direct(2, 128);
    ByteBuffer abgr = direct(32, 0);
    checkEq(0, LibYuvBridge.nativeI420ToAbgrInternal(y, 4, u, 2, v, 2, 4, 2, abgr),
        "I420 to ABGR");
    for (int i = 0; i < 32; i += 4) {
      check((abgr.get(i) & 0xFF) >= 250 && (abgr.get(i + 1) & 0xFF) >= 250
              && (abgr.get(i + 2) & 0xFF) >= 250 && (abgr.get(i + 3) & 0xFF) == 255,
          "white pixel at " + i);
    }
    // And back: Y near 235, chroma near 128.
    ByteBuffer y2 = direct(8, 0), u2 = direct(2, 0), v2 = direct(2, 0);
    checkEq(0, LibYuvBridge.nativeAbgrToI420Internal(abgr, 4, 2, y2, 4, u2, 2, v2, 2),
        "ABGR to I420");
    check(Math.abs((y2.get(0) & 0xFF) - 235) <= 2 && Math.abs((u2.get(0) & 0xFF) - 128) <= 2,
        "round trip keeps white");

    // Odd sizes: a 3x3 image has 2x2 chroma planes.
    checkEq(0, LibYuvBridge.nativeI420ToAbgrInternal(direct(9, 16), 3, direct(4, 128), 2,
        direct(4, 128), 2, 3, 3, direct(36, 0)), "3x3 image");

    // Refused before libyuv touches memory: too-small buffers, short strides, heap buffers.
    ByteBuffer guard = direct(31, 7);
    Object[][] refused = {
        {"ABGR buffer one byte short", y, 4, u, 2, v, 2, 4, 2, guard},
        {"Y plane too small", direct(7, 0), 4, u, 2, v, 2, 4, 2, abgr},
        {"U plane too small", y, 4, direct(1, 0), 2, v, 2, 4, 2, abgr},
        {"Y stride shorter than a row", y, 3, u, 2, v, 2, 4, 2, abgr},
        {"V stride shorter than a row", y, 4, u, 2, v, 1, 4, 2, abgr},
        {"heap buffer", ByteBuffer.allocate(8), 4, u, 2, v, 2, 4, 2, abgr},
        {"zero width", y, 4, u, 2, v, 2, 0, 2, abgr},
        {"null buffer", y, 4, null, 2, v, 2, 4, 2, abgr},
    };
    for (Object[] r : refused) {
      checkEq(-1, LibYuvBridge.nativeI420ToAbgrInternal((ByteBuffer) r[1], (Integer) r[2],
          (ByteBuffer) r[3], (Integer) r[4], (ByteBuffer) r[5], (Integer) r[6], (Integer) r[7],
          (Integer) r[8], (ByteBuffer) r[9]), "I420 to ABGR refuses: " + r[0]);
      checkEq(-1, LibYuvBridge.nativeAbgrToI420Internal((ByteBuffer) r[9], (Integer) r[7],
          (Integer) r[8], (ByteBuffer) r[1], (Integer) r[2], (ByteBuffer) r[3], (Integer) r[4],
          (ByteBuffer) r[5], (Integer) r[6]), "ABGR to I420 refuses: " + r[0]);
    }
    for (int i = 0; i < 31; i++) check(guard.get(i) == 7, "refused buffer untouched at " + i);
  }

  private JniBridgeTests() {}
}
