package com.norvane.vexo.sdktest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.VEXOOrvixJni.*;

import com.norvane.vexo.jnitest.JvmChecks;
import com.norvane.vexo.AudioVolumeInfo;
import com.norvane.vexo.IRtcEngineEventHandler;
import com.norvane.vexo.RtcConnection;
import com.norvane.vexo.RtcStats;
import com.norvane.vexo.VEXOOrvixJni;
import com.norvane.vexo.core.VideoFrame;
import com.norvane.vexo.engine.VEXOVideoView;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicBoolean;

/** The SDK class's natives against a recording engine, in a real JVM. */
public final class SdkJvmTests {
  private static final RtcConnection CONN = new RtcConnection("room-1", "user-1");
  private static final String C = "conn{\"room-1\",\"user-1\"}";

  public static int run(String group) throws Exception {
    final int failuresBefore = JvmChecks.failures();
    if (group.equals("sdk_benchmark")) {
      benchmark();
      return JvmChecks.failures() - failuresBefore;
    }
    zeroHandle();
    conversions();
    externalMedia();
    handler();
    observers();
    destroyThenCreate();
    return JvmChecks.failures() - failuresBefore;
  }

  // ---- helpers ----

  private static void eq(Object expected, Object actual, String what) {
    boolean same = expected == null ? actual == null : expected.equals(actual);
    check(same, what + ": expected <" + expected + "> got <" + actual + ">");
  }

  private static String calls(long h) { return SdkProbe.takeCalls(h); }

  private static boolean logHas(String log, String severityAndText) {
    for (String line : log.split("\n")) {
      int space = line.indexOf(' ');
      if (space < 0) continue;
      String severity = line.substring(0, space);
      String parts[] = severityAndText.split(" ", 2);
      if (severity.equals(parts[0]) && line.contains(parts[1])) return true;
    }
    return false;
  }

  // Severities as the logger numbers them.
  private static final String SENSITIVE = "0";
  private static final String INFO = "2";
  private static final String WARNING = "3";
  private static final String ERROR = "4";

  // ---- the zero handle ----

  private static void zeroHandle() {
    SdkProbe.startLog();
    int[] ints = {
      nativeSetSDKConfig(0, "{}"), nativeQueryDeviceScore(0), nativeSetLogLevel(0, 1),
      nativeWriteLog(0, 1, "x"), nativeJoinRoom(0, CONN, new byte[8], new byte[8], new byte[8]),
      nativeLeaveRoom(0, CONN), nativeConnectOtherRoom(0, true, "u", "r", CONN),
      nativeDisconnectOtherRoom(0, "u", "r", CONN), nativeSubscribeMillionAudio(0, CONN),
      nativeUnSubscribeMillionAudio(0, CONN), nativeStartPublishMixStream(0, null, null),
      nativeStopPublishMixStream(0), nativeMuteLocalAudioStream(0, true, CONN),
      nativeMuteLocalVideoStream(0, true, 0, CONN), nativeMuteRemoteAudioStream(0, true, "u", CONN),
      nativeMuteRemoteVideoStream(0, true, "u", 0, CONN), nativeMuteAllRemoteAudioStreams(0, true, ""),
      nativeMuteAllRemoteVideoStreams(0, true, ""),
      nativeSetSubscribeAudioBlocklist(0, new String[] {"a"}, CONN),
      nativeSetSubscribeAudioAllowlist(0, new String[] {"a"}, CONN),
      nativeSetSubscribeVideoBlocklist(0, new String[] {"a"}, CONN),
      nativeSetSubscribeVideoAllowlist(0, new String[] {"a"}, CONN),
      nativeSetRemoteVideoSubscriptionOptions(0, "u", new byte[20], CONN),
      nativeChangeSubscribeVideoStream(0, "u", 1, 0, 0, CONN), nativeSetupLocalVideo(0, null),
      nativeSetupRemoteVideo(0, null, "u", CONN), nativeStartPreview(0, 0), nativeStopPreview(0, 0),
      nativeSetVideoEncoderConfiguration(0, new byte[40]), nativeSetLocalRenderMode(0, 0, 0, 0),
      nativeSetLocalRenderTargetFps(0, 0, 15), nativeSetRemoteRenderTargetFps(0, 0, 15),
      nativeSetRemoteRenderMode(0, "u", 0, 0, 0, CONN), nativeStartCameraCapture(0, new byte[20]),
      nativeStopCameraCapture(0), nativeSetCameraDeviceOrientation(0, 0, 90),
      nativeStartScreenCapture(0, new byte[20]), nativeStopScreenCapture(0),
      nativeSetScreenCaptureOrientation(0, 0, 90), nativeSetCameraZoomRatio(0, 2f),
      nativeEnableCameraTorch(0, true), nativeEnableCameraAutoFocus(0, true),
      nativeSetCameraFocusPosition(0, 0.5f, 0.5f), nativeSetBeautyEffect(0, true),
      nativeSetWhitenessLevel(0, 1f), nativeSetBeautyLevel(0, 1f), nativeSetToneLevel(0, 1f),
      nativeEnableAudioVolumeIndication(0, 200, 3, true), nativeEnableInEarMonitoring(0, true),
      nativeEnableLoopbackRecording(0, true, "d"), nativeAdjustLoopbackSignalVolume(0, 50),
      nativeGetLoopbackRecordingVolume(0),
    };
    for (int i = 0; i < ints.length; ++i) eq(-1, ints[i], "zero handle int export #" + i);
    boolean[] bools = {
      nativeSendSEIMsg(0, "m", CONN), nativeSendCustomRoomMessage(0, "e", "d", CONN),
      nativeSendCustomMessage(0, "u", "e", "d", CONN), nativeIsFrontCamera(0),
      nativeIsCameraZoomSupported(0), nativeIsCameraTorchSupported(0), nativeIsAutoFocusEnabled(0),
    };
    for (int i = 0; i < bools.length; ++i) eq(false, bools[i], "zero handle boolean export #" + i);
    eq(0.0f, nativeGetCameraZoomMaxRatio(0), "zero handle zoom ratio");
    eq("", nativeGetVersion(0), "zero handle version");
    eq("", nativeGetErrorDescription(0, 5), "zero handle error description");
    eq(null, nativeGetUserInfoByUserId(0, "u"), "zero handle user info");
    eq(null, nativeRegisterLocalUserInfo(0, "u"), "zero handle local user info");
    // The void exports simply return.
    nativeDestroyEngine(0);
    nativeSetEventHandler(0, new IRtcEngineEventHandler());
    nativeSetDeviceId(0, "d");
    nativeSetEnv(0, true);
    nativeRegisterAudioFrameObserver(0, new RecordingAudioObserver());
    nativeRegisterRoomAudioFrameObserver(0, new RecordingAudioObserver());
    nativeSwitchCamera(0);
    nativeSetAudioCaptureVolume(0, 0, 50);
    nativeMixExternalAudioData(0, CONN, new byte[4], 48000, 2, 0, 0, 0);
    nativePushExternalAudioFrame(0, new byte[4], 1, 2, 48000, 0, 0);
    nativePushExternalVideoFrame(0, 0, new byte[6], 6, 2, 2, 2, 1, 1, 0, 0);
    nativeExternalVideoBuffer(0, 0, null, 0);
    nativeCleanSendBuffer(0, 1f);
    String log = SdkProbe.takeLog();
    check(!log.contains("JavaToNativeRtcConnection") && !log.contains("ToVideoCanvas"),
        "a zero handle converts nothing: " + log);
  }

  // ---- argument conversion ----

  private static void conversions() {
    long h = SdkProbe.newEngine();
    SdkProbe.startLog();
    eq(7, nativeLeaveRoom(h, null), "null connection result");
    eq("leaveRoom(conn{null,null})\n", calls(h), "null connection record");
    eq(7, nativeSetupLocalVideo(h, null), "null canvas result");
    eq("setupLocalVideo(canvas{0,noview,0,0})\n", calls(h), "null canvas record");
    String log = SdkProbe.takeLog();
    check(logHas(log, WARNING + " JavaToNativeRtcConnection: j_connection is null"),
        "null connection logged: " + log);
    check(logHas(log, WARNING + " ToVideoCanvas: from is null"), "null canvas logged: " + log);

    SdkProbe.startLog();
    VEXOOrvixJni.VideoCanvas canvas = new VEXOOrvixJni.VideoCanvas(2, new VEXOVideoView(), 1, 1);
    eq(7, nativeSetupRemoteVideo(h, canvas, "u2", CONN), "remote canvas result");
    eq("setupRemoteVideo(canvas{2,view,1,1},\"u2\"," + C + ")\n", calls(h), "remote canvas record");
    log = SdkProbe.takeLog();
    check(logHas(log, INFO + " JavaToNativeRtcConnection: roomId=room-1, userId=user-1"),
        "connection logged: " + log);
    check(logHas(log, INFO + " ToVideoCanvas: sourceType=2, view="), "canvas logged: " + log);

    // A null Java String reaches the engine as a null text.
    nativeSetSDKConfig(h, null);
    eq("setSDKConfig(null)\n", calls(h), "null String");
    nativeMuteRemoteAudioStream(h, true, "ü-1", CONN);
    eq("muteRemoteAudioStream(true,\"ü-1\"," + C + ")\n", calls(h), "UTF-8 text");

    // Lists: empty gives a null array and 0; three names in order.
    nativeSetSubscribeAudioBlocklist(h, new String[0], CONN);
    eq("setSubscribeAudioBlocklist(nullptr,0," + C + ")\n", calls(h), "empty list");
    nativeSetSubscribeVideoAllowlist(h, new String[] {"a", "b", "c"}, CONN);
    eq("setSubscribeVideoAllowlist([\"a\",\"b\",\"c\"],3," + C + ")\n", calls(h), "three names");

    // Text results through the rewrite: 0xFF (and, in byte strings, NUL)
    // become '?'; null gives "".
    SdkProbe.setTextResult(h, new byte[] {'a', (byte) 0xFF, 'b'});
    eq("a?b", nativeGetVersion(h), "version rewritten");
    eq("a?b?", SdkProbe.toJavaString(new byte[] {'a', 0, 'b', (byte) 0xFF}), "byte string rewritten");
    SdkProbe.setTextResult(h, null);
    eq("", nativeGetErrorDescription(h, 3), "null text result");
    calls(h);

    // Valid UTF-8 (4-byte forms included) reads as Java's own decoder reads it.
    Random random = new Random(69);
    for (int i = 0; i < 300; ++i) {
      StringBuilder text = new StringBuilder();
      for (int k = 0; k < 12; ++k) {
        int cp = random.nextInt(4) == 0 ? 0x10000 + random.nextInt(0xFFFFF)
                                        : 1 + random.nextInt(0xD7FF);
        text.appendCodePoint(cp);
      }
      byte[] utf8 = text.toString().getBytes(StandardCharsets.UTF_8);
      String expected = new String(utf8, StandardCharsets.UTF_8);
      String actual = SdkProbe.toJavaString(utf8);
      if (!expected.equals(actual)) {
        eq(expected, actual, "UTF-8 round trip " + i);
        break;
      }
    }
    eq("\uD83D\uDE00", SdkProbe.toJavaString(new byte[] {(byte) 0xF0, (byte) 0x9F, (byte) 0x98,
        (byte) 0x80}), "4-byte form as one code point");

    // Camera: the other side of the active one.
    SdkProbe.setFrontCamera(h, true);
    nativeSwitchCamera(h);
    eq("isFrontCamera()\nswitchCamera(false)\n", calls(h), "switch from the front camera");
    SdkProbe.setFrontCamera(h, false);
    nativeSwitchCamera(h);
    eq("isFrontCamera()\nswitchCamera(true)\n", calls(h), "switch from the back camera");

    // Arrays the unpackers refuse never reach the engine.
    eq(-1, nativeJoinRoom(h, CONN, null, null, null), "join without records");
    eq("", calls(h), "join refused before the engine");
    eq(null, nativeGetUserInfoByUserId(h, "u"), "user info is always null");
    eq("getUserInfoByUserId(\"u\",ptr)\n", calls(h), "user info asks the engine");
    SdkProbe.deleteEngine(h);
  }

  private static void externalMedia() {
    long h = SdkProbe.newEngine();
    SdkProbe.startLog();
    nativeMixExternalAudioData(h, CONN, new byte[3842], 48000, 2, 0, 0, 0);
    eq("mixExternalAudioData(audio{type=0,samples=960,channels=2,rate=48000,size=3840}," + C
        + ")\n", calls(h), "mix 3,842 bytes");
    nativeMixExternalAudioData(h, CONN, new byte[100], 16000, 0, 0, 0, 1);
    eq("mixExternalAudioDataForType1(audio{type=0,samples=0,channels=0,rate=16000,size=0}," + C
        + ")\n", calls(h), "mix type 1, no channels");
    String log = SdkProbe.takeLog();
    check(logHas(log, SENSITIVE + " 960 2 48000"), "mix line at the most detailed severity: " + log);
    check(!logHas(log, ERROR + " 960 2 48000"), "mix line not at error: " + log);

    SdkProbe.startLog();
    nativePushExternalAudioFrame(h, new byte[100], 25, 2, 48000, 2, 0);
    nativePushExternalAudioFrame(h, new byte[100], 25, 2, 48000, -1, 0);
    nativePushExternalAudioFrame(h, new byte[100], 25, 2, 48000, 0, 101);
    nativePushExternalAudioFrame(h, null, 25, 2, 48000, 0, 0);
    nativePushExternalAudioFrame(h, new byte[0], 25, 2, 48000, 0, 0);
    eq("", calls(h), "refused audio pushes");
    log = SdkProbe.takeLog();
    check(logHas(log, ERROR + " JNI_VEXOOrvixJni_PushExternalAudioFrame: invalid codecType=2"),
        "codec 2 refused: " + log);
    check(logHas(log, ERROR + " JNI_VEXOOrvixJni_PushExternalAudioFrame: invalid codecType=-1"),
        "codec -1 refused");
    check(logHas(log, ERROR
        + " JNI_VEXOOrvixJni_PushExternalAudioFrame: dataSize too large, dataSize=101, bufferSize=100"),
        "one byte over refused");
    check(logHas(log, ERROR + " JNI_VEXOOrvixJni_PushExternalAudioFrame: data is null"), "null data");
    check(logHas(log, ERROR + " JNI_VEXOOrvixJni_PushExternalAudioFrame: buffer is empty"), "empty");
    nativePushExternalAudioFrame(h, new byte[100], 25, 2, 48000, 0, 0);
    nativePushExternalAudioFrame(h, new byte[100], 1, 2, 48000, 1, 60);
    eq("pushExternalAudioFrame(audio{type=0,samples=25,channels=2,rate=48000,size=100})\n"
        + "pushExternalAudioFrame(audio{type=1,samples=1,channels=2,rate=48000,size=60})\n",
        calls(h), "accepted audio pushes");

    SdkProbe.startLog();
    nativePushExternalVideoFrame(h, 0, new byte[6], 6, 0, 2, 2, 1, 1, 9, 0);
    nativePushExternalVideoFrame(h, 0, null, 6, 2, 2, 2, 1, 1, 9, 0);
    nativePushExternalVideoFrame(h, 0, new byte[6], 7, 2, 2, 2, 1, 1, 9, 0);
    eq("", calls(h), "refused video pushes");
    log = SdkProbe.takeLog();
    check(logHas(log, ERROR + " JNI_VEXOOrvixJni_PushExternalVideoFrame: invalid parameters"),
        "width 0 refused: " + log);
    check(logHas(log, ERROR + " JNI_VEXOOrvixJni_PushExternalVideoFrame: invalid dataSize=7 arrayLength=6"),
        "dataSize over the array refused: " + log);
    nativePushExternalVideoFrame(h, 0, new byte[6], 6, 2, 2, 2, 1, 1, 9, 45);
    nativePushExternalVideoFrame(h, 0, new byte[6], 6, 2, 2, 2, 1, 1, 9, 270);
    eq("pushExternalVideoFrame(0,video{format=0,size=6,2x2,strides=2/1/1,ts=9,rotation=0})\n"
        + "pushExternalVideoFrame(0,video{format=0,size=6,2x2,strides=2/1/1,ts=9,rotation=270})\n",
        calls(h), "rotation 45 becomes 0, 270 passes");

    VideoFrame frame = new VideoFrame(new TestI420(4, 2), 90, 5_000_000L);
    nativeExternalVideoBuffer(h, 0, frame, 1234);
    eq("pushExternalVideoBuffer(0,frame{4x2,rotation=90,rtp=1234},1234,0)\n", calls(h),
        "Java frame converted");
    SdkProbe.deleteEngine(h);
  }

  private static final class TestI420 implements VideoFrame.I420Buffer {
    private final int width;
    private final int height;

    TestI420(int width, int height) {
      this.width = width;
      this.height = height;
    }

    public VideoFrame.I420Buffer toI420() { return this; }
    public int getWidth() { return width; }
    public int getHeight() { return height; }
    public ByteBuffer getDataY() { return ByteBuffer.allocateDirect(width * height); }
    public ByteBuffer getDataU() { return ByteBuffer.allocateDirect(width * height / 4); }
    public ByteBuffer getDataV() { return ByteBuffer.allocateDirect(width * height / 4); }
    public int getStrideY() { return width; }
    public int getStrideU() { return width / 2; }
    public int getStrideV() { return width / 2; }
    public void retain() {}
    public void release() {}
  }

  // ---- the event handler ----

  private static final String[] EXPECTED_EVENTS = {
    "onJoinRoomSuccess[" + "conn{room-1,user-1}, 11]",
    "onLeaveRoom[conn{room-1,user-1}]",
    "onUserJoined[conn{room-1,user-1}, u2, nick, 12]",
    "onUserOffline[conn{room-1,user-1}, u2]",
    "onAudioStreamPublishStateChanged[conn{room-1,user-1}, 1, 2, 13]",
    "onVideoStreamPublishStateChanged[conn{room-1,user-1}, 2, 1, 3, 14]",
    "onUserMuteAudio[conn{room-1,user-1}, u2, true]",
    "onUserMuteVideo[conn{room-1,user-1}, u2, 2, false]",
    "onAudioSubscribeStateChanged[conn{room-1,user-1}, u2, 1, 3, 15]",
    "onVideoSubscribeStateChanged[conn{room-1,user-1}, u2, 2, 1, 3, 16]",
    "onVideoSizeChanged[conn{room-1,user-1}, 2, u2, 640, 360, 90]",
    "onConnectOtherRoom[conn{room-1,user-1}, u3, 0, ok]",
    "onDisconnectOtherRoom[conn{room-1,user-1}, u3, 1, bye]",
    "onEventReportCallback[{\"e\":1}]",
    "onLogMessage[a line, 2, tag]",
    "onSEIMessageReceived[conn{room-1,user-1}, u2, sei-text]",
    "onCustomRoomMessage[conn{room-1,user-1}, u2, nick, ev, data]",
    "onCustomMessage[conn{room-1,user-1}, u2, nick, ev2, data2]",
    "onFirstRemoteVideoFrameReceived[conn{room-1,user-1}, u2, 0, 320, 240, 17]",
    "onError[conn{room-1,user-1}, -5, bad]",
    "onWarning[conn{room-1,user-1}, -1, meh]",
    "onNetworkTypeChanged[conn{room-1,user-1}, 4]",
    "onConnectionLost[conn{room-1,user-1}]",
    "onConnectionStateChanged[conn{room-1,user-1}, 3, 2]",
  };

  private static final String[] EXPECTED_LOG = {
    INFO + " onJoinRoomSuccess - , elapsed: 11msuser-1 room-1",
    INFO + " onLeaveRoom - ",
    INFO + " onUserJoined - , remoteUid: u2, nickname: nick, elapsed: 12ms",
    INFO + " onUserOffline - , remoteUid: u2",
    INFO + " onUserMuteAudio - , remoteUid: u2, muted: true",
    INFO + " onUserMuteVideo - , remoteUid: u2, muted: false",
    INFO + " onVideoSizeChanged - , sourceType: 2, uid: u2, size: 640x360, rotation: 90",
    INFO + " onEventReportCallback - info: {\"e\":1}",
    INFO + " onSEIMessageReceived - , remoteUid: u2, sei: sei-text",
    INFO + " onCustomRoomMessage - , userId: u2, nickName: nick, eventName: ev, appData: data",
    INFO + " onCustomMessage - , userId: u2, nickName: nick, eventName: ev2, appData: data2",
    ERROR + " onError - err=-5, msg=bad",
    WARNING + " onWarning - warn=-1, msg=meh",
    INFO + " onNetworkTypeChanged - , networkType: 4",
    WARNING + " onConnectionLost - ",
    INFO + " onConnectionStateChanged - , state: 3, reason: 2",
  };

  private static List<String> withoutThread(List<String> lines) {
    List<String> out = new ArrayList<>();
    for (String line : lines) out.add(line.substring(0, line.lastIndexOf(" @")));
    return out;
  }

  private static void handler() throws Exception {
    long h = SdkProbe.newEngine();
    IRtcEngineEventHandler handler = new IRtcEngineEventHandler();
    nativeSetEventHandler(h, handler);
    eq("setEventHandler(ptr)\n", calls(h), "bridge registered");
    SdkProbe.startLog();
    check(SdkProbe.raiseEvents(h, true), "events raised");
    List<String> got = handler.take();
    eq(Arrays.asList(EXPECTED_EVENTS), withoutThread(got), "events on a native thread");
    for (String line : got) {
      check(!line.endsWith("@main"), "callback ran on the native thread: " + line);
    }
    String log = SdkProbe.takeLog();
    for (String line : EXPECTED_LOG) check(logHas(log, line), "log line <" + line + ">");

    // Without a Java handler the lines are still written; Java sees nothing.
    nativeSetEventHandler(h, null);
    eq("setEventHandler(ptr)\n", calls(h), "bridge stays registered for a null handler");
    SdkProbe.startLog();
    SdkProbe.raiseEvents(h, true);
    log = SdkProbe.takeLog();
    check(logHas(log, INFO + " onUserJoined - , remoteUid: u2, nickname: nick, elapsed: 12ms"),
        "line without a handler: " + log);
    eq(0, handler.take().size(), "no Java call without a handler");

    // Volume entries and statistics.
    nativeSetEventHandler(h, handler);
    SdkProbe.raiseVolume(h, 0);
    SdkProbe.raiseVolume(h, 3);
    eq(Arrays.asList("onAudioVolumeIndication[conn{room-1,user-1}, [], 0, 77]",
           "onAudioVolumeIndication[conn{room-1,user-1}, [vol{speaker,100,true}, vol{,101,false},"
               + " vol{speaker,102,true}], 3, 77]"),
        withoutThread(handler.take()), "volume entries (an empty array, a null user as \"\")");
    final RtcStats[] seen = new RtcStats[1];
    IRtcEngineEventHandler statsHandler = new IRtcEngineEventHandler() {
      @Override
      public void onRtcStats(RtcConnection conn, RtcStats stats) {
        seen[0] = stats;
      }
    };
    nativeSetEventHandler(h, statsHandler);
    SdkProbe.raiseStats(h, 0, 2);
    check(seen[0] != null, "stats delivered");
    if (seen[0] != null) {
      RtcStats s = seen[0];
      eq("1,2,3,4,5,-99," + (1L << 40) + ",9",
          s.appCpu + "," + s.systemCpu + "," + s.upLoss + "," + s.downLoss + "," + s.rtt + ","
              + s.gatewayRtt + "," + s.sentBytes + "," + s.receivedBytes,
          "stats values without setGatewayRtt");
      check(s.localStats == RtcStats.UNSET_LOCAL, "no setLocalStats at count 0");
      eq("[remote{\"\",5,1}, remote{\"remote\",6,1}]", Arrays.toString(s.remoteStats),
          "remote entries (a null user as \"\")");
    }
    SdkProbe.raiseStats(h, 2, 0);
    eq("[local{640,3}, local{641,3}]", Arrays.toString(seen[0].localStats), "local entries");

    // A handler that throws: described, cleared, the next callbacks still arrive.
    IRtcEngineEventHandler throwing = new IRtcEngineEventHandler() {
      @Override
      public void onLeaveRoom(RtcConnection conn) {
        super.onLeaveRoom(conn);
        throw new IllegalStateException("handler failure");
      }
    };
    nativeSetEventHandler(h, throwing);
    SdkProbe.raiseEvents(h, true);
    eq(EXPECTED_EVENTS.length, throwing.take().size(), "callbacks after a throwing one");

    // The handler replaced while native threads call back.
    AtomicBoolean stop = new AtomicBoolean();
    IRtcEngineEventHandler other = new IRtcEngineEventHandler();
    Thread replacer = new Thread(() -> {
      for (int i = 0; !stop.get(); ++i) nativeSetEventHandler(h, i % 3 == 2 ? null : (i % 2 == 0 ? other : handler));
    }, "replacer");
    replacer.start();
    for (int i = 0; i < 40; ++i) SdkProbe.raiseEvents(h, true);
    stop.set(true);
    replacer.join();
    check(handler.take().size() + other.take().size() > 0, "events reached the changing handlers");
    calls(h);
    SdkProbe.deleteEngine(h);
  }

  // ---- audio-frame observers ----

  private static void observers() {
    long h = SdkProbe.newEngine();
    SdkProbe.startLog();
    RecordingAudioObserver remote = new RecordingAudioObserver();
    nativeRegisterAudioFrameObserver(h, remote);
    eq("registerAudioFrameObserver(ptr)\n", calls(h), "remote observer registered");
    SdkProbe.remoteFrame(h, "u9", 480, 2);
    // PCM -1000, -993 little-endian.
    eq(Arrays.asList("remote u9 1920 48000 2 480 24,-4,31,-4"), remote.take(), "480 x 2 frame");
    SdkProbe.remoteFrame(h, "u9", 0, 2);
    SdkProbe.remoteFrame(h, "u9", 480, 0);
    eq(0, remote.take().size(), "empty frames dropped");

    OtherAudioObserver second = new OtherAudioObserver();
    nativeRegisterAudioFrameObserver(h, second);
    eq("registerAudioFrameObserver(ptr)\n", calls(h), "second observer registered");
    SdkProbe.remoteFrame(h, "u8", 480, 2);
    eq(Arrays.asList("other u8 1920 48000 2 480 24,-4,31,-4"), second.take(), "second class");
    eq(0, remote.take().size(), "the first observer is dropped");
    String log = SdkProbe.takeLog();
    eq(1, log.split("onRemoteAudioFrame method ID cached", -1).length - 1,
        "the method id is looked up once: " + log);

    SdkProbe.startLog();
    RecordingAudioObserver room = new RecordingAudioObserver();
    nativeRegisterRoomAudioFrameObserver(h, room);
    eq("registerRoomAudioFrameObserver(nullptr)\nregisterRoomAudioFrameObserver(ptr)\n", calls(h),
        "room observer registered");
    SdkProbe.roomFrame(h, 480, 2);
    eq(Arrays.asList("room 1920 48000 2 480 24,-4,31,-4"), room.take(), "room frame");

    nativeRegisterAudioFrameObserver(h, null);
    SdkProbe.roomFrame(h, 480, 2);
    eq(0, room.take().size(), "no room frame without the class cache");
    log = SdkProbe.takeLog();
    check(logHas(log, INFO + " RegisterAudioFrameObserver: observer unregistered, cached refs released"),
        "remote unregistration logged: " + log);
    check(logHas(log, ERROR
        + " JniRoomAudioFrameObserver: cached class/ctor is null, observer not registered properly"),
        "room frame without the cache logged: " + log);

    nativeRegisterAudioFrameObserver(h, remote);
    room.throwing = true;
    SdkProbe.roomFrame(h, 480, 2);
    SdkProbe.roomFrame(h, 480, 2);
    eq(2, room.take().size(), "a throwing observer keeps receiving");
    room.throwing = false;

    nativeRegisterRoomAudioFrameObserver(h, null);
    SdkProbe.roomFrame(h, 480, 2);
    eq(0, room.take().size(), "room observer unregistered");
    calls(h);
    nativeDestroyEngine(h);
    eq("setEventHandler(nullptr)\nregisterAudioFrameObserver(nullptr)\n"
        + "registerRoomAudioFrameObserver(nullptr)\n", calls(h), "destroy unregisters both observers");
    SdkProbe.deleteEngine(h);
  }

  // ---- lifecycle ----

  private static void destroyThenCreate() {
    long h = SdkProbe.newEngine();
    IRtcEngineEventHandler handler = new IRtcEngineEventHandler();
    nativeSetEventHandler(h, handler);
    calls(h);
    nativeDestroyEngine(h);
    eq("setEventHandler(nullptr)\nregisterAudioFrameObserver(nullptr)\n"
        + "registerRoomAudioFrameObserver(nullptr)\n", calls(h), "destroy releases the bridges");
    check(!SdkProbe.raiseEvents(h, false), "no handler after destroy");
    SdkProbe.deleteEngine(h);

    long next = SdkProbe.newEngine();
    check(!SdkProbe.raiseEvents(next, false), "a new engine has no handler");
    nativeSetEventHandler(next, handler);
    check(SdkProbe.raiseEvents(next, true), "a new nativeSetEventHandler");
    eq(EXPECTED_EVENTS.length, handler.take().size(), "events after the new handler");
    nativeDestroyEngine(next);
    SdkProbe.deleteEngine(next);

    // The real engine: create, destroy, create again.
    long engine = nativeCreateEngine();
    check(engine != 0, "engine created");
    long again = nativeCreateEngine();
    eq(engine, again, "the singleton");
    nativeDestroyEngine(engine);
    long fresh = nativeCreateEngine();
    check(fresh != 0, "an engine after destroy");
    nativeDestroyEngine(fresh);
  }

  // ---- benchmark ----

  private static void benchmark() {
    long h = SdkProbe.newEngine();
    RecordingAudioObserver room = new RecordingAudioObserver() {
      @Override
      public void onRoomAudioFrame(com.norvane.vexo.VEXOOrvixDef.VEXOAudioFrame frame) {}
    };
    nativeRegisterRoomAudioFrameObserver(h, room);
    System.out.println(SdkProbe.benchmarkRoomFrame(h));
    nativeRegisterRoomAudioFrameObserver(h, null);
    SdkProbe.deleteEngine(h);
  }

  private SdkJvmTests() {}
}
