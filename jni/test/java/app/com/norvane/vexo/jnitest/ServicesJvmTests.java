package com.norvane.vexo.jnitest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;
import static com.norvane.vexo.jnitest.JvmChecks.waitUntil;

import com.norvane.vexo.core.CallSessionFileRotatingLogSink;
import com.norvane.vexo.core.CryptoOptions;
import com.norvane.vexo.core.Histogram;
import com.norvane.vexo.core.IceCandidate;
import com.norvane.vexo.core.JNILogging;
import com.norvane.vexo.core.JniCommon;
import com.norvane.vexo.core.Logging;
import com.norvane.vexo.core.MediaConstraints;
import com.norvane.vexo.core.NetworkMonitor;
import com.norvane.vexo.core.NetworkMonitorAutoDetect.ConnectionType;
import com.norvane.vexo.core.NetworkMonitorAutoDetect.IPAddress;
import com.norvane.vexo.core.NetworkMonitorAutoDetect.NetworkInformation;
import com.norvane.vexo.core.PeerConnection;
import com.norvane.vexo.core.RtcCertificatePem;
import com.norvane.vexo.core.RtpTransceiver;
import com.norvane.vexo.core.TurnCustomizer;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.time.ZoneOffset;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The bridge services' checks in a real JVM: the network monitor, the
 * logging, histogram and common natives, the log-file natives, certificates,
 * verifier, TURN customizer and Java log sink, and the candidate and
 * configuration conversions. Fatal paths and platform-library set-ups run in
 * child JVMs.
 */
public final class ServicesJvmTests {
  private static final long CHILD_DEADLINE_SECONDS = 60;
  private static final int LS_VERBOSE = 1;
  private static final int LS_INFO = 2;
  private static final int LS_WARNING = 3;
  private static final int LS_ERROR = 4;
  private static final int LS_NONE = 5;
  private static final String CANDIDATE =
      "candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host generation 0";
  private static final String CANDIDATE_2 =
      "candidate:2 1 udp 1686052607 203.0.113.7 40000 typ srflx raddr 192.168.1.5 rport 50000"
      + " generation 0";
  private static String appClassesDir;

  public static int run(String classesDir, String group) throws Exception {
    appClassesDir = classesDir;
    final int failuresBefore = JvmChecks.failures();
    switch (group) {
      case "services_network": network(); break;
      case "services_network_late": networkLate(); break;
      case "services_logging": logging(); break;
      case "services_log_files": logFiles(); break;
      case "services_certificates": certificates(); break;
      case "services_values": values(); break;
      case "services_fatal": fatal(); break;
      case "services_benchmark": benchmark(); break;
      default: fail("unknown group " + group);
    }
    return JvmChecks.failures() - failuresBefore;
  }

  // ---- recording Java logger ------------------------------------------------

  /** Every line a JNILogSink hands to Java. */
  static final class Recorder implements JNILogging.Loggable {
    final List<String> lines = Collections.synchronizedList(new ArrayList<>());

    @Override
    public void onLogMessage(String message, int severity, String tag) {
      lines.add(severity + "|" + tag + "|" + message.trim());
    }

    boolean has(String part) {
      synchronized (lines) {
        for (String line : lines) {
          if (line.contains(part)) return true;
        }
      }
      return false;
    }

    int count(String part) {
      int n = 0;
      synchronized (lines) {
        for (String line : lines) {
          if (line.contains(part)) n++;
        }
      }
      return n;
    }
  }

  // ---- network monitor -------------------------------------------------------

  private static IPAddress ip(int... bytes) {
    byte[] b = new byte[bytes.length];
    for (int i = 0; i < bytes.length; i++) b[i] = (byte) bytes[i];
    return new IPAddress(b);
  }

  private static NetworkInformation net(String name, ConnectionType type,
      ConnectionType underlying, long handle, IPAddress... addresses) {
    return new NetworkInformation(name, type, underlying, handle, addresses);
  }

  private static int stubCalls(String library) {
    String state = ServicesProbe.stubState(library);
    if (!state.startsWith("calls=")) return 0;
    return Integer.parseInt(state.substring(6, state.indexOf(' ')));
  }

  private static void network() throws Exception {
    Recorder log = new Recorder();
    long sink = ServicesProbe.addJniLogSink(new JNILogging(log), LS_INFO);
    NetworkMonitor java = NetworkMonitor.getInstance();
    NetworkMonitor.sdkInt = 29;
    long rig = ServicesProbe.createMonitor();

    // A second Start without Stop calls Java once; Start makes the monitor
    // the socket server's binder, on the network thread.
    ServicesProbe.startMonitor(rig);
    long nativeMonitor = java.lastStartedNative;
    ServicesProbe.startMonitor(rig);
    checkEq(Arrays.asList("startMonitoring context=null native=true"), copy(java.calls),
        "startMonitoring once, with no context");
    check(!java.startThread.equals(Thread.currentThread().getName()),
        "startMonitoring runs on the network thread, got " + java.startThread);
    check(ServicesProbe.isSocketServerBinder(rig), "binder after Start");

    // Adapter types: VPN over Wi-Fi, Bluetooth reported as VPN, unknown names.
    java.nativeNotifyOfNetworkConnect(nativeMonitor,
        net("tun0", ConnectionType.CONNECTION_VPN, ConnectionType.CONNECTION_WIFI, 101,
            ip(10, 8, 0, 2)));
    java.nativeNotifyOfNetworkConnect(nativeMonitor,
        net("bt-pan", ConnectionType.CONNECTION_BLUETOOTH, ConnectionType.CONNECTION_NONE, 102));
    java.nativeNotifyOfNetworkConnect(nativeMonitor,
        net("wlan0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 103,
            ip(192, 168, 1, 20), ip(0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1)));
    java.nativeNotifyOfNetworkConnect(nativeMonitor,
        net("zero0", ConnectionType.CONNECTION_ETHERNET, ConnectionType.CONNECTION_NONE, 0));
    java.nativeNotifyOfNetworkConnect(nativeMonitor,
        net("rmnet0", ConnectionType.CONNECTION_5G, ConnectionType.CONNECTION_NONE, 104));
    check(log.has("Network connected: NetInfo[name tun0; handle 101; type 8; "
        + "underlying_type_for_vpn 2; address 10.8.0.2]"), "connect line of tun0: " + log.lines);
    check(log.has("Network connected: NetInfo[name wlan0; handle 103; type 2; "
        + "address 192.168.1.20 fe80::1]"), "connect line of wlan0: " + log.lines);
    Object[][] adapterCases = {
        {"tun0", 8, 2}, {"bt-pan", 8, 0}, {"wlan0", 2, 0}, {"zero0", 1, 0}, {"rmnet0", 0, 0},
        {"never-seen", 0, 0},
    };
    for (Object[] c : adapterCases) {
      String name = (String) c[0];
      int warningsBefore = log.count("Get an unknown type for the interface " + name);
      checkEq(c[1], ServicesProbe.adapterType(rig, name), "adapter type of " + name);
      checkEq(c[2], ServicesProbe.vpnUnderlyingAdapterType(rig, name), "VPN underlying of " + name);
      int warnings = log.count("Get an unknown type for the interface " + name) - warningsBefore;
      checkEq((Integer) c[1] == 0 ? 1 : 0, warnings, "unknown-type warnings for " + name);
    }

    // Binding without platform support: -2 for everything, nothing loaded.
    java.bindingSupported = false;
    checkEq("-2", result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 99), "wlan0")),
        "unsupported binding");
    check(log.has("BindSocketToNetwork is not supported on this platform (Android SDK: 29)"),
        "unsupported warning");
    checkEq("not loaded", ServicesProbe.stubState("libandroid.so"), "nothing loaded");
    java.bindingSupported = true;

    // Known address: not bound (-2). Unknown address, known name: the
    // name's handle through the platform stub. Neither: -3. Handle 0: -2.
    checkEq("-2", result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 20), "wlan0")),
        "address of a connected network");
    checkEq("not loaded", ServicesProbe.stubState("libandroid.so"), "known address loads nothing");
    String bound = ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 99), "wlan0");
    checkEq("0", result(bound), "bound by interface name");
    checkEq("calls=1 handle=103 " + bound.substring(bound.indexOf("fd=")),
        ServicesProbe.stubState("libandroid.so"), "the stub got the name's handle and the socket");
    checkEq("-3", result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 99), "eth9")),
        "neither address nor name");
    checkEq("-2", result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 99), "zero0")),
        "name with handle 0");
    int[][] answers = {{64, -4}, {7, -1}, {0, 0}};
    for (int[] a : answers) {
      ServicesProbe.stubAnswer("libandroid.so", a[0]);
      checkEq(String.valueOf(a[1]),
          result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 99), "wlan0")),
          "platform answer " + a[0]);
    }

    // A real socket of the network thread's socket server, bound to
    // 127.0.0.1:port on wlan0: the stub ties it (0), so it ends on the
    // any-address with the same port.
    String server = ServicesProbe.bindServerSocket(rig, "wlan0");
    String port = server.substring(server.indexOf("port=") + 5);
    checkEq("0 0.0.0.0:" + port + " port=" + port, server, "socket server bind through the stub");
    // Unknown name on loopback: -3 is ignored for loopback, bound as asked.
    String loopback = ServicesProbe.bindServerSocket(rig, "eth9");
    String loopbackPort = loopback.substring(loopback.indexOf("port=") + 5);
    checkEq("0 127.0.0.1:" + loopbackPort + " port=" + loopbackPort, loopback,
        "loopback bind after -3");

    // Wi-Fi gateway and signal information.
    java.wifiGateway = 0x0101a8c0;
    checkEq(0x0101a8c0, ServicesProbe.wifiGateway(rig), "Wi-Fi gateway");
    java.signalInfo = null;
    checkEq("-1|unknow|-1|unknow", ServicesProbe.signalInfo(rig), "no signal record");
    java.signalInfo = new NetworkMonitor.NetWorkSingalInfo(3, "4G", 2, null);
    checkEq("3|4G|2|unknow", ServicesProbe.signalInfo(rig), "signal record with a null text");

    checkEq(1, java.connectionTypeChanged(), "the started monitor told of a change");

    // Disconnecting an unknown handle changes nothing and logs nothing.
    int disconnectLines = log.count("Network disconnected");
    java.nativeNotifyOfNetworkDisconnect(nativeMonitor, 999);
    checkEq(disconnectLines, log.count("Network disconnected"), "unknown disconnect logs nothing");
    ServicesProbe.stubAnswer("libandroid.so", 0);
    checkEq("0", result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 99), "wlan0")),
        "unknown disconnect keeps wlan0");
    // A network with addresses: one line per address, name and addresses gone.
    java.nativeNotifyOfNetworkDisconnect(nativeMonitor, 103);
    check(log.has("Network disconnected for handle 103 Address:192.168.1.20"), "disconnect line");
    check(log.has("Network disconnected for handle 103 Address:fe80::1"), "disconnect line v6");
    checkEq("-3", result(ServicesProbe.bindSocket(rig, bytes(192, 168, 1, 20), "wlan0")),
        "wlan0 forgotten");
    // Without addresses: no line, the name still goes.
    disconnectLines = log.count("Network disconnected");
    java.nativeNotifyOfNetworkDisconnect(nativeMonitor, 102);
    checkEq(disconnectLines, log.count("Network disconnected"), "no lines without addresses");
    checkEq("-3", result(ServicesProbe.bindSocket(rig, bytes(10, 9, 9, 9), "bt-pan")),
        "bt-pan forgotten");
    checkEq(2, ServicesProbe.adapterType(rig, "wlan0"), "adapter types survive a disconnect");

    // The active list from a Java thread replaces the networks (on the
    // network thread).
    java.nativeNotifyOfActiveNetworkList(nativeMonitor, new NetworkInformation[] {
        net("eth0", ConnectionType.CONNECTION_ETHERNET, ConnectionType.CONNECTION_NONE, 201,
            ip(172, 16, 0, 2)),
        net("wlan1", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 202)});
    check(log.has("Android network monitor found 2 networks"), "list line");
    checkEq("-3", result(ServicesProbe.bindSocket(rig, bytes(10, 9, 9, 9), "tun0")),
        "the list replaced tun0");
    checkEq("-2", result(ServicesProbe.bindSocket(rig, bytes(172, 16, 0, 2), "eth0")),
        "eth0's address known");
    checkEq("0", result(ServicesProbe.bindSocket(rig, bytes(10, 9, 9, 9), "wlan1")),
        "wlan1 bound by name");

    // Stop: Java told once, binder cleared, networks forgotten, adapter types kept.
    java.calls.clear();
    ServicesProbe.stopMonitor(rig);
    ServicesProbe.stopMonitor(rig);
    checkEq(Arrays.asList("stopMonitoring native=true"), copy(java.calls), "stopMonitoring once");
    check(!ServicesProbe.isSocketServerBinder(rig), "binder cleared by Stop");
    checkEq(8, ServicesProbe.adapterType(rig, "tun0"), "adapter types kept by Stop");
    checkEq(2, ServicesProbe.vpnUnderlyingAdapterType(rig, "tun0"), "VPN types kept by Stop");
    checkEq("-3", result(ServicesProbe.bindSocket(rig, bytes(10, 9, 9, 9), "wlan1")),
        "networks forgotten by Stop");

    // Restart with the list delivered from inside startMonitoring (on the
    // network thread, inline).
    java.calls.clear();
    java.listOnStart = new NetworkInformation[] {
        net("eth1", ConnectionType.CONNECTION_ETHERNET, ConnectionType.CONNECTION_NONE, 301)};
    ServicesProbe.startMonitor(rig);
    java.listOnStart = null;
    checkEq(1, ServicesProbe.adapterType(rig, "eth1"), "list delivered inside startMonitoring");
    checkEq("0", result(ServicesProbe.bindSocket(rig, bytes(10, 9, 9, 9), "eth1")),
        "eth1 bound by name");
    // Ended while started: the socket server forgets it, and so does Java, so
    // the next connectivity change calls no native with it.
    long endedNative = java.lastStartedNative;
    checkEq(Arrays.asList(endedNative), java.startedNativeMonitors(), "Java holds the monitor");
    java.calls.clear();
    check(ServicesProbe.destroyStartedMonitorClearsBinder(rig), "binder cleared at the end");
    checkEq(Arrays.asList("stopMonitoring native=true"), copy(java.calls),
        "Java told to stop at the end");
    checkEq(Arrays.asList(), java.startedNativeMonitors(), "Java holds no monitor after the end");
    checkEq(0, java.connectionTypeChanged(), "no monitor told of a change after the end");
    ServicesProbe.destroyMonitor(rig);

    // Android 5 (SDK 21): the netd library must already be in the process.
    NetworkMonitor.sdkInt = 21;
    long old = ServicesProbe.createMonitor();
    ServicesProbe.startMonitor(old);
    long oldNative = java.lastStartedNative;
    java.nativeNotifyOfNetworkConnect(oldNative,
        net("wlan0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 77));
    checkEq("-2", result(ServicesProbe.bindSocket(old, bytes(10, 1, 1, 1), "wlan0")),
        "netd library not loaded yet");
    check(log.has("Library libnetd_client.so not found!"), "netd not-found line");
    System.load(new File(System.getProperty("norvane.platform.stubs"), "libnetd_client.so")
        .getAbsolutePath());
    String netd = ServicesProbe.bindSocket(old, bytes(10, 1, 1, 1), "wlan0");
    checkEq("0", result(netd), "bound through the preloaded netd library");
    checkEq("calls=1 handle=77 " + netd.substring(netd.indexOf("fd=")),
        ServicesProbe.stubState("libnetd_client.so"), "netd stub got handle and socket");
    ServicesProbe.stopMonitor(old);
    ServicesProbe.destroyMonitor(old);
    NetworkMonitor.sdkInt = 29;
    ServicesProbe.removeJniLogSink(sink);

    // Without libandroid.so on the library path (production here).
    ChildResult child = runChildJvm("services_android_missing", false);
    checkEq(0, child.exitCode, "android-missing child exit: " + child.stderr);
    check(child.stdout.contains("android missing: -2 loaded=not loaded"),
        "android-missing result, got: " + child.stdout);
    check(child.stdout.contains("Library libandroid.so not found!"),
        "android-missing line, got: " + child.stdout);
  }

  /**
   * Java keeps the value that names a native monitor after the monitor is
   * gone (a connectivity callback that read it before stopMonitoring), and
   * the monitor may end on another thread than its network thread (the
   * network manager's end on the signalling thread).
   */
  private static void networkLate() throws Exception {
    Recorder log = new Recorder();
    long sink = ServicesProbe.addJniLogSink(new JNILogging(log), LS_INFO);
    NetworkMonitor java = NetworkMonitor.getInstance();
    NetworkMonitor.sdkInt = 29;
    final String dropped = "for an ended network monitor dropped";

    // Every native called with an ended monitor's value: nothing happens.
    long rig = ServicesProbe.createMonitor();
    ServicesProbe.startMonitor(rig);
    final long ended = java.lastStartedNative;
    java.nativeNotifyOfNetworkConnect(ended,
        net("wlan0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 7));
    check(ServicesProbe.destroyStartedMonitorClearsBinder(rig), "binder cleared at the end");
    int droppedBefore = log.count(dropped);
    java.nativeNotifyConnectionTypeChanged(ended);
    java.nativeNotifyOfNetworkConnect(ended,
        net("late0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 8,
            ip(10, 0, 0, 8)));
    java.nativeNotifyOfNetworkDisconnect(ended, 7);
    java.nativeNotifyOfActiveNetworkList(ended, new NetworkInformation[] {
        net("late1", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 9)});
    checkEq(4, log.count(dropped) - droppedBefore, "each late call dropped: " + log.lines);
    check(!log.has("name late0") && !log.has("found 1 networks"), "no late network reached it");
    ServicesProbe.destroyMonitor(rig);

    // A monitor made at the ended one's address is named by a new value, and
    // the old value's callbacks do not reach it.
    rig = ServicesProbe.createMonitor();
    ServicesProbe.startMonitor(rig);
    final long before = java.lastStartedNative;
    ServicesProbe.stopMonitor(rig);
    ServicesProbe.recreateMonitorInPlace(rig);
    ServicesProbe.startMonitor(rig);
    check(java.lastStartedNative != before, "the new monitor is named by a new value");
    java.nativeNotifyOfNetworkConnect(before,
        net("late2", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 12));
    checkEq(0, ServicesProbe.adapterType(rig, "late2"), "the old value reached the new monitor");
    ServicesProbe.stopMonitor(rig);
    ServicesProbe.destroyMonitor(rig);

    // A callback waiting for the network thread while the monitor ends on
    // another thread: the end runs Stop's work on the network thread, so it
    // waits for it, and the callback then finds no monitor.
    rig = ServicesProbe.createMonitor();
    ServicesProbe.startMonitor(rig);
    final long waiting = java.lastStartedNative;
    final String connectDropped = "Network connect " + dropped;
    droppedBefore = log.count(connectDropped);
    check(ServicesProbe.holdNetworkThread(rig), "network thread held");
    final int backlog = ServicesProbe.networkThreadBacklog(rig);
    Thread caller = new Thread(() -> java.nativeNotifyOfNetworkConnect(waiting,
        net("late3", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 13)));
    caller.start();
    final long rigOfCaller = rig;
    check(waitUntil(() -> ServicesProbe.networkThreadBacklog(rigOfCaller) > backlog, 10000),
        "the callback waits for the network thread");
    java.calls.clear();
    final int callerBacklog = ServicesProbe.networkThreadBacklog(rig);
    Thread ender = new Thread(() -> ServicesProbe.endMonitorHere(rigOfCaller));
    ender.start();
    // The end has begun once its Stop work waits for the network thread.
    check(waitUntil(() -> ServicesProbe.networkThreadBacklog(rigOfCaller) > callerBacklog, 10000),
        "the end reaches the network thread");
    ender.join(300);
    check(ender.isAlive(), "the end waits for the network thread");
    ServicesProbe.releaseNetworkThread(rig);
    caller.join(10000);
    ender.join(10000);
    check(!caller.isAlive() && !ender.isAlive(), "callback and end finished");
    checkEq(1, log.count(connectDropped) - droppedBefore,
        "the waiting callback dropped: " + log.lines);
    check(!log.has("name late3"), "the waiting callback reached no monitor: " + log.lines);
    checkEq(Arrays.asList("stopMonitoring native=true"), copy(java.calls), "Java told to stop");
    check(!ServicesProbe.hasSocketServerBinder(rig), "binder cleared by the end");
    ServicesProbe.destroyMonitor(rig);

    // A socket bound on the network thread while the monitor ends on another
    // thread: the end forgets the networks only after the bind has read them.
    rig = ServicesProbe.createMonitor();
    ServicesProbe.startMonitor(rig);
    java.nativeNotifyOfNetworkConnect(java.lastStartedNative,
        net("wlan5", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 55));
    ServicesProbe.stubAnswer("libandroid.so", 0);
    final CountDownLatch asking = new CountDownLatch(1);
    final CountDownLatch answer = new CountDownLatch(1);
    java.onBindingQuery = () -> {
      asking.countDown();
      try {
        answer.await(10, TimeUnit.SECONDS);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    };
    final String[] bound = {""};
    final long rigOfBinder = rig;
    Thread binder = new Thread(() ->
        bound[0] = ServicesProbe.bindSocket(rigOfBinder, bytes(10, 5, 5, 5), "wlan5"));
    binder.start();
    check(asking.await(10, TimeUnit.SECONDS), "the bind asks Java");
    java.onBindingQuery = null;
    final int bindBacklog = ServicesProbe.networkThreadBacklog(rig);
    ender = new Thread(() -> ServicesProbe.endMonitorHere(rigOfBinder));
    ender.start();
    check(waitUntil(() -> ServicesProbe.networkThreadBacklog(rigOfBinder) > bindBacklog, 10000),
        "the end reaches the network thread");
    ender.join(300);
    check(ender.isAlive(), "the end waits for the bind under way");
    answer.countDown();
    binder.join(10000);
    ender.join(10000);
    check(!binder.isAlive() && !ender.isAlive(), "bind and end finished");
    checkEq("0", result(bound[0]), "the bind used wlan5's handle");
    check(!ServicesProbe.hasSocketServerBinder(rig), "binder cleared by the end");
    ServicesProbe.destroyMonitor(rig);
    ServicesProbe.removeJniLogSink(sink);
  }

  private static byte[] bytes(int... values) {
    byte[] b = new byte[values.length];
    for (int i = 0; i < values.length; i++) b[i] = (byte) values[i];
    return b;
  }

  private static String result(String bindText) {
    return bindText.substring(0, bindText.indexOf(' '));
  }

  private static List<String> copy(List<String> list) {
    synchronized (list) {
      return new ArrayList<>(list);
    }
  }

  // ---- logging, histogram, common natives -------------------------------------

  private static void logging() throws Exception {
    // Threshold: 6 and -1 ignored, 0 set.
    checkEq(LS_NONE, ServicesProbe.logThreshold(), "silent at start");
    Logging.nativeEnableLogToDebugOutput(6);
    Logging.nativeEnableLogToDebugOutput(-1);
    checkEq(LS_NONE, ServicesProbe.logThreshold(), "6 and -1 ignored");
    Logging.nativeEnableLogToDebugOutput(0);
    checkEq(0, ServicesProbe.logThreshold(), "0 set");
    checkEq(0, ServicesProbe.minLogSeverity(), "minimum follows");
    Logging.nativeEnableLogToDebugOutput(LS_NONE);

    // Java lines through the logger, tags kept, an empty tag as "".
    Recorder log = new Recorder();
    long sink = ServicesProbe.addJniLogSink(new JNILogging(log), LS_VERBOSE);
    Logging.nativeLog(LS_WARNING, "JavaTag", "hello from java");
    Logging.nativeLog(LS_INFO, "", "empty tag");
    // A supplementary character is 4-byte UTF-8 natively: it must come back
    // whole, without -Xcheck:jni findings.
    Logging.nativeLog(LS_INFO, "T\u00e9", "smile \uD83D\uDE00");
    checkEq(Arrays.asList("3|JavaTag|hello from java", "2||empty tag",
        "2|T\u00e9|smile \uD83D\uDE00"), copy(log.lines),
        "Java lines reach the sink with their tags");
    log.lines.clear();
    ServicesProbe.logLineOnNativeThread(LS_INFO, "from a native thread");
    check(log.has("from a native thread"), "a native thread's line reaches Java");

    // Event reports: the fields, "" and "1004"; nothing without a hook.
    ServicesProbe.installEventHook();
    Logging.nativeSendEventReport("rtcEvent", 7, Arrays.asList("a", "b\u00e9"));
    Logging.nativeSendEventReport("rtcEvent", 8, null);
    checkEq(Arrays.asList("rtcEvent|7|4|a|b\u00e9||1004", "rtcEvent|8|2||1004"),
        Arrays.asList(ServicesProbe.takeEvents()), "event fields");
    ServicesProbe.removeEventHook();
    Logging.nativeSendEventReport("rtcEvent", 9, Arrays.asList("x"));
    checkEq(0, ServicesProbe.takeEvents().length, "no hook, no event");

    checkEq("", Logging.nativeGetConfigByKey("enable_log_getStats"), "no configuration hook");

    // Last traces.
    ServicesProbe.enableTraces(true);
    ServicesProbe.recordTrace("join", 42, "failed, retry\nlater");
    int[] code = {99};
    String[] text = {"untouched"};
    check(Logging.nativeVEXOGetLastTrace("join", code, text), "trace found");
    checkEq(42, code[0], "trace code");
    checkEq("join--->trace_source.cc:77 failed; retry later code:42", text[0], "trace text");
    code[0] = 99;
    check(!Logging.nativeVEXOGetLastTrace("leave", code, text), "no trace");
    checkEq(0, code[0], "no trace: code 0");
    checkEq("", text[0], "no trace: empty text");

    // Histograms are never enabled here.
    checkEq(0L, Histogram.nativeCreateCounts("Norvane.Test", 1, 100, 50), "counts histogram");
    checkEq(0L, Histogram.nativeCreateEnumeration("Norvane.Enum", 10), "enumeration histogram");
    Histogram.nativeAddSample(0, 5);

    // Reference counts.
    long object = ServicesProbe.createCountedObject();
    JniCommon.nativeAddRef(object);
    checkEq(2, ServicesProbe.countOf(object), "add reference");
    JniCommon.nativeReleaseRef(object);
    checkEq(1, ServicesProbe.countOf(object), "release reference");
    int deleted = ServicesProbe.countedObjectsDeleted();
    JniCommon.nativeReleaseRef(object);
    checkEq(deleted + 1, ServicesProbe.countedObjectsDeleted(), "last release deletes");

    // Native byte buffers.
    for (int size : new int[] {0, 1, 4096}) {
      ByteBuffer buffer = JniCommon.nativeAllocateByteBuffer(size);
      check(buffer.isDirect(), "direct buffer of " + size);
      checkEq(size, buffer.capacity(), "capacity");
      for (int i = 0; i < size; i++) buffer.put(i, (byte) i);
      for (int i = 0; i < size; i++) {
        if (buffer.get(i) != (byte) i) {
          fail("buffer byte " + i);
          break;
        }
      }
      JniCommon.nativeFreeByteBuffer(buffer);
    }
    try {
      JniCommon.nativeAllocateByteBuffer(-1);
      fail("negative size allocated");
    } catch (IllegalArgumentException expected) {
      // The Java allocate()'s own answer.
    }

    check(ServicesProbe.createAudioProcessing(), "default audio processing module");

    // Prefixes (cannot be turned off again: last).
    log.lines.clear();
    Logging.nativeEnableLogThreads();
    Logging.nativeEnableLogTimeStamps();
    ServicesProbe.logLine(LS_INFO, "prefixed");
    check(log.lines.size() == 1 && log.lines.get(0).matches("2\\|[^|]*\\|\\[[^]]+\\] \\[\\d+\\] .*prefixed"),
        "time and thread prefixes: " + log.lines);
    ServicesProbe.removeJniLogSink(sink);

    // A Java logger that logs back through the native logger does not hang:
    // its line goes to standard error.
    ChildResult child = runChildJvm("services_sink_logs_back", true);
    checkEq(0, child.exitCode, "log-back child exit");
    check(child.stdout.contains("logged back 1"), "log-back child finished: " + child.stdout);
    check(child.stderr.contains("logged back from java"),
        "the line logged back went to standard error: " + child.stderr);
  }

  // ---- call-session log files --------------------------------------------------

  private static void logFiles() throws Exception {
    Recorder log = new Recorder();
    long recorder = ServicesProbe.addJniLogSink(new JNILogging(log), LS_WARNING);

    // A directory that cannot be written: 0, nothing registered.
    String bad = "/proc/norvane-no-such-directory/calls";
    int minimumBefore = ServicesProbe.minLogSeverity();
    checkEq(0L, CallSessionFileRotatingLogSink.nativeAddSink(bad, 100000, LS_VERBOSE),
        "failed init answers 0");
    checkEq(minimumBefore, ServicesProbe.minLogSeverity(), "no sink registered");
    check(log.has("Failed to init CallSessionFileRotatingLogSink for path " + bad),
        "failed-init warning");

    // A size that is not positive: refused before any file is made.
    for (int size : new int[] {0, -1, Integer.MIN_VALUE}) {
      Path refused = Files.createTempDirectory("norvane-log-size");
      checkEq(0L, CallSessionFileRotatingLogSink.nativeAddSink(refused.toString(), size, LS_VERBOSE),
          "maximum file size " + size + " refused");
      checkEq(minimumBefore, ServicesProbe.minLogSeverity(), "no sink registered for " + size);
      check(log.has("maximum file size " + size + " is not positive"), "refusal of " + size);
      try (var files = Files.list(refused)) {
        checkEq(0L, files.count(), "no file made for " + size);
      }
    }

    // A log larger than a Java array (a sparse 3 GiB file): an empty array
    // and a warning, nothing read.
    Path huge = Files.createTempDirectory("norvane-log-huge");
    try (java.io.RandomAccessFile file =
             new java.io.RandomAccessFile(huge.resolve("vrtc_log_0").toFile(), "rw")) {
      file.setLength(3L << 30);
    }
    checkEq(0, CallSessionFileRotatingLogSink.nativeGetLogData(huge.toString()).length,
        "log larger than a Java array");
    check(log.has("CallSessionFileRotatingStream holds 3221225472 bytes, more than a Java array "
        + "takes, for path " + huge), "larger-than-an-array warning");
    Files.delete(huge.resolve("vrtc_log_0"));

    // An empty directory: an empty array and a warning.
    Path empty = Files.createTempDirectory("norvane-log-empty");
    checkEq(0, CallSessionFileRotatingLogSink.nativeGetLogData(empty.toString()).length,
        "empty directory");
    check(log.has("CallSessionFileRotatingStream returns 0 size for path " + empty), "0-size warning");

    // Lines at and above the sink's severity (the output threshold stays
    // silent) reach the files; the array holds every byte read.
    Path dir = Files.createTempDirectory("norvane-log-files");
    checkEq(LS_NONE, ServicesProbe.logThreshold(), "threshold silent");
    long sink = CallSessionFileRotatingLogSink.nativeAddSink(dir.toString(), 100000, LS_WARNING);
    check(sink != 0, "sink added");
    ServicesProbe.logLine(LS_INFO, "below-the-sink-marker");
    ServicesProbe.logLine(LS_WARNING, "warning-marker");
    for (int i = 0; i < 200; i++) ServicesProbe.logLine(LS_ERROR, "error-marker " + i);
    CallSessionFileRotatingLogSink.nativeDeleteSink(sink);
    byte[] data = CallSessionFileRotatingLogSink.nativeGetLogData(dir.toString());
    long onDisk = 0;
    try (var files = Files.list(dir)) {
      for (Path p : (Iterable<Path>) files::iterator) onDisk += Files.size(p);
    }
    checkEq(onDisk, (long) data.length, "array length = bytes of the files");
    String text = new String(data, StandardCharsets.UTF_8);
    check(text.contains("warning-marker"), "warning line in the files");
    check(text.contains("error-marker 199"), "last error line in the files");
    check(!text.contains("below-the-sink-marker"), "line below the sink's severity absent");
    ServicesProbe.removeJniLogSink(recorder);
  }

  // ---- certificates, verifier, TURN customizer -----------------------------

  private static void certificates() throws Exception {
    long day = 24L * 3600 * 1000;
    // ECDSA: PEM round trip, readable back.
    RtcCertificatePem ecdsa = RtcCertificatePem.generateCertificate(PeerConnection.KeyType.ECDSA, 10 * day);
    check(ecdsa != null && ecdsa.certificate.startsWith("-----BEGIN CERTIFICATE-----"), "ECDSA PEM");
    check(ServicesProbe.certificateFromPem(ecdsa.privateKey, ecdsa.certificate), "ECDSA PEM accepted");
    RtcCertificatePem back = ServicesProbe.pemRoundTrip(ecdsa);
    checkEq(ecdsa.privateKey, back.privateKey, "private key round trip");
    checkEq(ecdsa.certificate, back.certificate, "certificate round trip");
    check(!ServicesProbe.certificateFromPem(ecdsa.privateKey, "-----BEGIN CERTIFICATE-----\nAAAA\n"
        + "-----END CERTIFICATE-----\n"), "malformed PEM refused");

    // RSA with an expiry of 30 days and one of two years (capped at one).
    long before = System.currentTimeMillis();
    RtcCertificatePem rsa = RtcCertificatePem.generateCertificate(PeerConnection.KeyType.RSA, 30 * day);
    RtcCertificatePem longRsa = RtcCertificatePem.generateCertificate(PeerConnection.KeyType.RSA, 730 * day);
    long after = System.currentTimeMillis();
    if (opensslAvailable()) {
      Path dir = Files.createTempDirectory("norvane-cert");
      Path cert = dir.resolve("cert.pem");
      Path key = dir.resolve("key.pem");
      Files.writeString(cert, rsa.certificate);
      Files.writeString(key, rsa.privateKey);
      String x509 = command("openssl", "x509", "-noout", "-text", "-in", cert.toString());
      check(x509.contains("Public-Key: (1024 bit)"), "1024-bit RSA: " + x509);
      check(x509.contains("Exponent: 65537"), "exponent 65537");
      check(x509.matches("(?s).*Subject: CN ?= ?VRTC\\s.*"), "CN VRTC");
      long notAfter = parseOpensslDate(x509, "Not After : ");
      long notBefore = parseOpensslDate(x509, "Not Before: ");
      check(notAfter >= before / 1000 + 30 * 86400 - 120 && notAfter <= after / 1000 + 30 * 86400 + 120,
          "valid for 30 days from now: " + notAfter);
      check(notBefore <= before / 1000, "valid from before now");
      String pkey = command("openssl", "pkey", "-in", key.toString(), "-noout", "-text");
      check(pkey.contains("Private-Key: (1024 bit"), "RSA key 1024 bits: " + pkey);
      Files.writeString(cert, longRsa.certificate);
      long longNotAfter = parseOpensslDate(
          command("openssl", "x509", "-noout", "-text", "-in", cert.toString()), "Not After : ");
      check(longNotAfter <= after / 1000 + 365 * 86400 + 120, "capped at one year: " + longNotAfter);
      Files.writeString(key, ecdsa.privateKey);
      check(command("openssl", "pkey", "-in", key.toString(), "-noout", "-text").contains("prime256v1"),
          "ECDSA on P-256");

      // The verifier sees the certificate's DER bytes.
      Files.writeString(cert, rsa.certificate);
      Path der = dir.resolve("cert.der");
      command("openssl", "x509", "-in", cert.toString(), "-outform", "der", "-out", der.toString());
      byte[][] seen = new byte[1][];
      check(ServicesProbe.verifyOnNativeThread(bytesSeen -> {
        seen[0] = bytesSeen;
        return true;
      }, rsa.privateKey, rsa.certificate), "verifier accepts");
      checkEq(Files.readAllBytes(der), seen[0], "verifier got the DER bytes");
    }
    check(!ServicesProbe.verifyOnNativeThread(bytesSeen -> false, rsa.privateKey, rsa.certificate),
        "verifier refuses");

    // TURN customizer.
    checkEq(0L, ServicesProbe.nativeTurnCustomizer(null), "null customizer");
    long native_ = ServicesProbe.createCountingTurnCustomizer();
    TurnCustomizer customizer = new TurnCustomizer(native_);
    checkEq(native_, ServicesProbe.nativeTurnCustomizer(customizer), "customizer address");
    checkEq(1, customizer.asked.get(), "asked once");
    int deleted = ServicesProbe.turnCustomizersDeleted();
    TurnCustomizer.nativeFreeTurnCustomizer(0);
    checkEq(deleted, ServicesProbe.turnCustomizersDeleted(), "free 0 does nothing");
    customizer.dispose();
    checkEq(deleted + 1, ServicesProbe.turnCustomizersDeleted(), "free deletes");
  }

  private static long parseOpensslDate(String text, String label) {
    int at = text.indexOf(label);
    if (at < 0) {
      fail("no " + label + " in " + text);
      return 0;
    }
    String date = text.substring(at + label.length(), text.indexOf('\n', at)).trim();
    DateTimeFormatter format = DateTimeFormatter.ofPattern("MMM d HH:mm:ss yyyy z", Locale.US);
    return ZonedDateTime.parse(date.replaceAll("\\s+", " "), format).toEpochSecond();
  }

  // ---- candidates and configuration values -----------------------------------

  private static void values() throws Exception {
    Recorder log = new Recorder();
    long sink = ServicesProbe.addJniLogSink(new JNILogging(log), LS_ERROR);

    // Candidates from Java: parsed for their mid; a bad line only logs.
    checkEq("audio|" + CANDIDATE,
        ServicesProbe.javaToNativeCandidate(new IceCandidate("audio", 0, CANDIDATE)),
        "candidate from Java");
    // The parser leaves the candidate untouched: not even the mid is set.
    checkEq("|", ServicesProbe.javaToNativeCandidate(new IceCandidate("audio", 0, "garbage")),
        "unparsable candidate");
    check(log.has("SdpDescrializeCandidate failed with sdp garbage"), "parse failure line");

    // Candidates to Java.
    IceCandidate wifi = ServicesProbe.nativeToJavaCandidate("video", CANDIDATE, 2);
    checkEq("video:-1:" + CANDIDATE + "::WIFI", wifi.toString(), "native candidate to Java");
    IceCandidate ice = ServicesProbe.nativeToJavaIceCandidate("audio", 1, CANDIDATE_2,
        "stun:stun.example.org:3478");
    checkEq("audio:1:" + CANDIDATE_2 + ":stun:stun.example.org:3478:UNKNOWN", ice.toString(),
        "interface candidate to Java");
    IceCandidate[] array = ServicesProbe.nativeToJavaCandidateArray("data",
        new String[] {CANDIDATE_2, CANDIDATE});
    checkEq(2, array.length, "array length");
    checkEq(CANDIDATE_2, array[0].sdp, "array order 0");
    checkEq(CANDIDATE, array[1].sdp, "array order 1");
    checkEq(0, ServicesProbe.nativeToJavaCandidateArray("data", new String[0]).length, "empty array");

    // Configuration enums by name.
    Object[][] enums = {
        {"IceTransportsType", PeerConnection.IceTransportsType.ALL, 3},
        {"IceTransportsType", PeerConnection.IceTransportsType.RELAY, 1},
        {"IceTransportsType", PeerConnection.IceTransportsType.NOHOST, 2},
        {"IceTransportsType", PeerConnection.IceTransportsType.NONE, 0},
        {"BundlePolicy", PeerConnection.BundlePolicy.BALANCED, 0},
        {"BundlePolicy", PeerConnection.BundlePolicy.MAXBUNDLE, 1},
        {"BundlePolicy", PeerConnection.BundlePolicy.MAXCOMPAT, 2},
        {"RtcpMuxPolicy", PeerConnection.RtcpMuxPolicy.NEGOTIATE, 0},
        {"RtcpMuxPolicy", PeerConnection.RtcpMuxPolicy.REQUIRE, 1},
        {"TcpCandidatePolicy", PeerConnection.TcpCandidatePolicy.ENABLED, 0},
        {"TcpCandidatePolicy", PeerConnection.TcpCandidatePolicy.DISABLED, 1},
        {"CandidateNetworkPolicy", PeerConnection.CandidateNetworkPolicy.ALL, 0},
        {"CandidateNetworkPolicy", PeerConnection.CandidateNetworkPolicy.LOW_COST, 1},
        {"KeyType", PeerConnection.KeyType.RSA, 0},
        {"KeyType", PeerConnection.KeyType.ECDSA, 1},
        {"ContinualGatheringPolicy", PeerConnection.ContinualGatheringPolicy.GATHER_ONCE, 0},
        {"ContinualGatheringPolicy", PeerConnection.ContinualGatheringPolicy.GATHER_CONTINUALLY, 1},
        {"PortPrunePolicy", PeerConnection.PortPrunePolicy.NO_PRUNE, 0},
        {"PortPrunePolicy", PeerConnection.PortPrunePolicy.PRUNE_BASED_ON_PRIORITY, 1},
        {"PortPrunePolicy", PeerConnection.PortPrunePolicy.KEEP_FIRST_READY, 2},
        {"TlsCertPolicy", PeerConnection.TlsCertPolicy.TLS_CERT_POLICY_SECURE, 0},
        {"TlsCertPolicy", PeerConnection.TlsCertPolicy.TLS_CERT_POLICY_INSECURE_NO_CHECK, 1},
        {"NetworkPreference", PeerConnection.AdapterType.UNKNOWN, -1},
        {"NetworkPreference", PeerConnection.AdapterType.ETHERNET, 1},
        {"NetworkPreference", PeerConnection.AdapterType.WIFI, 2},
        {"NetworkPreference", PeerConnection.AdapterType.CELLULAR, 4},
        {"NetworkPreference", PeerConnection.AdapterType.VPN, 8},
        {"NetworkPreference", PeerConnection.AdapterType.LOOPBACK, 16},
    };
    for (Object[] e : enums) {
      checkEq(e[2], ServicesProbe.enumToNative((String) e[0], (Enum<?>) e[1]), e[0] + "." + e[1]);
    }

    // Native values as Java constants.
    Object[][] fromNative = {
        {"SignalingState", 3, PeerConnection.SignalingState.HAVE_REMOTE_OFFER},
        {"IceConnectionState", 2, PeerConnection.IceConnectionState.CONNECTED},
        {"PeerConnectionState", 4, PeerConnection.PeerConnectionState.FAILED},
        {"IceGatheringState", 2, PeerConnection.IceGatheringState.COMPLETE},
        {"AdapterType", 8, PeerConnection.AdapterType.VPN},
        {"AdapterType", 0, PeerConnection.AdapterType.UNKNOWN},
        {"RtpTransceiverDirection", 2, RtpTransceiver.RtpTransceiverDirection.RECV_ONLY},
    };
    for (Object[] e : fromNative) {
      checkEq(e[2], ServicesProbe.nativeToJavaEnum((String) e[0], (Integer) e[1]), e[0] + " " + e[1]);
    }

    // Crypto options.
    checkEq("none", ServicesProbe.cryptoOptions(null), "null crypto options");
    checkEq("gcm=0 sha1_32=1 ext=1 gm=1 frame=1",
        ServicesProbe.cryptoOptions(new CryptoOptions(false, true, true, true)), "crypto options");
    checkEq("gcm=1 sha1_32=0 ext=0 gm=1 frame=0",
        ServicesProbe.cryptoOptions(new CryptoOptions(true, false, false, false)), "crypto options 2");

    // Media constraints.
    MediaConstraints constraints = new MediaConstraints();
    checkEq("m o", ServicesProbe.mediaConstraints(constraints), "empty constraints");
    constraints.mandatory.add(new MediaConstraints.KeyValuePair("OfferToReceiveAudio", "true"));
    constraints.mandatory.add(new MediaConstraints.KeyValuePair("k\u00e9y", "v"));
    constraints.optional.add(new MediaConstraints.KeyValuePair("DtlsSrtpKeyAgreement", "false"));
    checkEq("m[OfferToReceiveAudio=true][k\u00e9y=v] o[DtlsSrtpKeyAgreement=false]",
        ServicesProbe.mediaConstraints(constraints), "constraints in Java order");

    configuration();
    ServicesProbe.removeJniLogSink(sink);
  }

  private static final List<String> OBJECT_GETTERS = Arrays.asList("getIceTransportsType",
      "getBundlePolicy", "getRtcpMuxPolicy", "getCertificate", "getTcpCandidatePolicy",
      "getCandidateNetworkPolicy", "getIceServers", "getContinualGatheringPolicy",
      "getTurnPortPrunePolicy", "getTurnCustomizer", "getNetworkPreference", "getSdpSemantics",
      "getCryptoOptions");
  private static final List<String> SERVER_GETTERS = Arrays.asList("IceServer.getTlsCertPolicy",
      "IceServer.getUrls", "IceServer.getUsername", "IceServer.getPassword",
      "IceServer.getHostname", "IceServer.getTlsAlpnProtocols", "IceServer.getTlsEllipticCurves");

  private static List<String> expectedGetters(int servers, boolean range) {
    List<String> calls = new ArrayList<>(OBJECT_GETTERS);
    for (int i = 0; i < servers; i++) calls.addAll(SERVER_GETTERS);
    calls.addAll(Arrays.asList("getAudioJitterBufferMaxPackets",
        "getAudioJitterBufferFastAccelerate", "getIceConnectionReceivingTimeout",
        "getIceBackupCandidatePairPingInterval", "getIceCandidatePoolSize", "getPruneTurnPorts",
        "getPresumeWritableWhenFullyRelayed", "getSurfaceIceCandidatesOnIceTransportTypeChanged",
        "getIceCheckIntervalStrongConnectivity", "getIceCheckIntervalWeakConnectivity",
        "getIceCheckMinInterval", "getIceUnwritableTimeout", "getIceUnwritableMinChecks",
        "getStunCandidateKeepaliveInterval", "getDisableIPv6OnWifi", "getMaxIPv6Networks",
        "getIceRegatherIntervalRange"));
    if (range) calls.addAll(Arrays.asList("IntervalRange.getMin", "IntervalRange.getMax"));
    calls.addAll(Arrays.asList("getDisableIpv6", "getEnableDscp", "getEnableCpuOveruseDetection",
        "getEnableRtpDataChannel", "getSuspendBelowMinBitrate", "getScreencastMinBitrate",
        "getCombinedAudioVideoBwe", "getEnableDtlsSrtp", "getActiveResetSrtpParams",
        "getUseMediaTransport", "getUseMediaTransportForDataChannels", "getTurnLoggingId"));
    return calls;
  }

  private static void configuration() {
    // Defaults with nothing set: nulls leave the caller's values.
    PeerConnection.RTCConfiguration plain = new PeerConnection.RTCConfiguration();
    PeerConnection.getterCalls.clear();
    String converted = ServicesProbe.convertConfiguration(plain, true);
    checkEq(expectedGetters(0, false), copy(PeerConnection.getterCalls), "getters in table order");
    check(converted.contains("certificates=1 "), "null certificate keeps the caller's list: " + converted);
    check(converted.contains("regather=unset "), "null range leaves the range unset");
    check(converted.contains("logging_id= "), "null logging id leaves it empty");
    check(converted.contains("customizer=null "), "null customizer");
    check(converted.contains("crypto=unset "), "null crypto options");
    check(converted.contains("preference=unset "), "UNKNOWN: no preference");
    check(converted.contains("semantics=0 "), "Plan B");
    check(converted.contains("strong=unset weak=unset min_interval=unset"), "null Integers unset");

    // Everything set.
    PeerConnection.RTCConfiguration full = new PeerConnection.RTCConfiguration();
    full.iceTransportsType = PeerConnection.IceTransportsType.RELAY;
    full.bundlePolicy = PeerConnection.BundlePolicy.MAXBUNDLE;
    full.rtcpMuxPolicy = PeerConnection.RtcpMuxPolicy.NEGOTIATE;
    full.certificate = RtcCertificatePem.generateCertificate(PeerConnection.KeyType.ECDSA, 86400000L);
    full.tcpCandidatePolicy = PeerConnection.TcpCandidatePolicy.DISABLED;
    full.candidateNetworkPolicy = PeerConnection.CandidateNetworkPolicy.LOW_COST;
    PeerConnection.IceServer turn = new PeerConnection.IceServer();
    turn.urls = Arrays.asList("turn:turn.example.org:3478?transport=udp", "turns:turn.example.org:443");
    turn.username = "user";
    turn.password = "secret";
    turn.tlsCertPolicy = PeerConnection.TlsCertPolicy.TLS_CERT_POLICY_INSECURE_NO_CHECK;
    turn.hostname = "turn.example.org";
    turn.tlsAlpnProtocols = Arrays.asList("h2", "http/1.1");
    turn.tlsEllipticCurves = Arrays.asList("P-256");
    PeerConnection.IceServer stun = new PeerConnection.IceServer();
    stun.urls = Arrays.asList("stun:stun.example.org");
    full.iceServers = Arrays.asList(turn, stun);
    full.audioJitterBufferMaxPackets = 77;
    full.audioJitterBufferFastAccelerate = true;
    full.iceConnectionReceivingTimeout = 3000;
    full.iceBackupCandidatePairPingInterval = 2500;
    full.continualGatheringPolicy = PeerConnection.ContinualGatheringPolicy.GATHER_CONTINUALLY;
    full.iceCandidatePoolSize = 3;
    full.pruneTurnPorts = true;
    full.turnPortPrunePolicy = PeerConnection.PortPrunePolicy.KEEP_FIRST_READY;
    full.presumeWritableWhenFullyRelayed = true;
    full.surfaceIceCandidatesOnIceTransportTypeChanged = true;
    full.iceCheckIntervalStrongConnectivity = 11;
    full.iceCheckIntervalWeakConnectivity = 12;
    full.iceCheckMinInterval = 13;
    full.iceUnwritableTimeMs = 14;
    full.iceUnwritableMinChecks = 15;
    full.stunCandidateKeepaliveIntervalMs = 16;
    full.disableIPv6OnWifi = true;
    full.maxIPv6Networks = 2;
    full.iceRegatherIntervalRange = new PeerConnection.IntervalRange(100, 200);
    long customizerAddress = ServicesProbe.createCountingTurnCustomizer();
    full.turnCustomizer = new TurnCustomizer(customizerAddress);
    full.disableIpv6 = true;
    full.enableDscp = true;
    full.enableCpuOveruseDetection = false;
    full.enableRtpDataChannel = true;
    full.suspendBelowMinBitrate = true;
    full.screencastMinBitrate = 300;
    full.combinedAudioVideoBwe = true;
    full.enableDtlsSrtp = false;
    full.networkPreference = PeerConnection.AdapterType.VPN;
    full.sdpSemantics = PeerConnection.SdpSemantics.UNIFIED_PLAN;
    full.activeResetSrtpParams = true;
    full.useMediaTransport = true;
    full.useMediaTransportForDataChannels = true;
    full.cryptoOptions = new CryptoOptions(false, true, false, true);
    full.turnLoggingId = "log-id";
    full.keyType = PeerConnection.KeyType.RSA;
    PeerConnection.getterCalls.clear();
    String all = ServicesProbe.convertConfiguration(full, true);
    checkEq(expectedGetters(2, true), copy(PeerConnection.getterCalls), "getters with servers and range");
    String expected = "ice_transports=1 bundle=1 rtcp_mux=0 certificates=2 tcp=1 network_policy=1 "
        + "servers=2 server={uri:;urls:turn:turn.example.org:3478?transport=udp,"
        + "turns:turn.example.org:443;user:user;password:secret;tls:1;host:turn.example.org;"
        + "alpn:h2,http/1.1;curves:P-256} server={uri:;urls:stun:stun.example.org;user:;password:;"
        + "tls:0;host:;alpn:;curves:} jb_max=77 jb_fast=1 receiving_timeout=3000 backup_ping=2500 "
        + "gathering=1 pool=3 prune=1 prune_policy=2 presume=1 surface=1 strong=11 weak=12 "
        + "min_interval=13 unwritable_timeout=14 unwritable_checks=15 keepalive=16 ipv6_wifi_off=1 "
        + "max_ipv6=2 regather=100-200 customizer=set ipv6_off=1 dscp=1 cpu=0 rtp_data=1 suspend=1 "
        + "screencast=300 combined_bwe=1 dtls_srtp=0 preference=8 semantics=1 reset_srtp=1 "
        + "media_transport=1 media_transport_data=1 crypto=gcm:0,frame:1 logging_id=log-id ";
    checkEq(expected, all, "every setting converted");
    checkEq(0, ServicesProbe.configurationKeyType(full), "key type RSA");
    full.turnCustomizer.dispose();

    // An unknown SDP semantics name is Plan B.
    plain.sdpSemantics = PeerConnection.SdpSemantics.BOGUS;
    check(ServicesProbe.convertConfiguration(plain, false).contains("semantics=0 "),
        "unknown semantics: Plan B");

    // A malformed certificate is reported, not fatal.
    plain.sdpSemantics = PeerConnection.SdpSemantics.PLAN_B;
    plain.certificate = new RtcCertificatePem("not a key", "not a certificate");
    checkEq("failed", ServicesProbe.convertConfiguration(plain, false), "malformed certificate");
  }

  // ---- fatal paths -------------------------------------------------------------

  private static final String[][] UNKNOWN_ENUMS = {
      {"IceTransportsType", "Unexpected IceTransportsType enum_name BOGUS"},
      {"BundlePolicy", "Unexpected BundlePolicy enum_name BOGUS"},
      {"RtcpMuxPolicy", "Unexpected RtcpMuxPolicy enum_name BOGUS"},
      {"TcpCandidatePolicy", "Unexpected TcpCandidatePolicy enum_name BOGUS"},
      {"CandidateNetworkPolicy", "Unexpected CandidateNetworkPolicy enum_name BOGUS"},
      {"KeyType", "Unexpected KeyType enum_name BOGUS"},
      {"ContinualGatheringPolicy", "Unexpected ContinualGatheringPolicy enum name BOGUS"},
      {"PortPrunePolicy", " Unexpected PortPrunePolicy enum name BOGUS"},
      {"TlsCertPolicy", "Unexpected TlsCertPolicy enum_name BOGUS"},
      {"NetworkPreference", "Unexpected NetworkPreference enum_name BOGUS"},
  };

  private static void fatal() throws Exception {
    for (String[] e : UNKNOWN_ENUMS) {
      ChildResult child = runChildJvm("services_unknown_enum:" + e[0], true);
      check(child.exitCode != 0, e[0] + ": the process ends");
      check(child.stderr.contains("Check failed: false") && child.stderr.contains(e[1]),
          e[0] + ": fatal message, got: " + child.stderr);
      check(!child.stdout.contains("survived"), e[0] + ": did not survive");
    }
    ChildResult address = runChildJvm("services_bad_address", true);
    check(address.exitCode != 0, "5-byte address ends the process");
    check(address.stderr.contains("Check failed: address_length == 16"),
        "address check, got: " + address.stderr);
  }

  // ---- benchmark ------------------------------------------------------------------

  private static void benchmark() {
    Recorder log = new Recorder();
    String report = ServicesProbe.benchmarkSinks(new JNILogging((message, severity, tag) -> {}));
    System.out.println(report);
    check(report.contains("BM_LogLineThroughJniSink") && report.contains("BM_LogLineThroughNativeSink"),
        "both benchmarks ran");
    check(log.lines.isEmpty(), "recorder untouched");
  }

  // ---- child JVMs ------------------------------------------------------------------

  /** Runs in the child JVM. */
  public static void runChild(String scenario) throws Exception {
    if (scenario.equals("services_android_missing")) {
      Recorder log = new Recorder();
      long sink = ServicesProbe.addJniLogSink(new JNILogging(log), LS_ERROR);
      NetworkMonitor.sdkInt = 23;
      long rig = ServicesProbe.createMonitor();
      ServicesProbe.startMonitor(rig);
      NetworkMonitor.getInstance().nativeNotifyOfNetworkConnect(
          NetworkMonitor.getInstance().lastStartedNative,
          net("wlan0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 5));
      String bound = ServicesProbe.bindSocket(rig, bytes(10, 0, 0, 9), "wlan0");
      System.out.println("android missing: " + result(bound) + " loaded="
          + ServicesProbe.stubState("libandroid.so"));
      synchronized (log.lines) {
        for (String line : log.lines) System.out.println("line: " + line.substring(line.lastIndexOf('|') + 1));
      }
      ServicesProbe.stopMonitor(rig);
      ServicesProbe.destroyMonitor(rig);
      ServicesProbe.removeJniLogSink(sink);
    } else if (scenario.equals("services_sink_logs_back")) {
      long sink = ServicesProbe.addJniLogSink(new JNILogging((message, severity, tag) -> {
        if (message.contains("trigger")) Logging.nativeLog(LS_WARNING, "Echo", "logged back from java");
      }), LS_INFO);
      long before = ServicesProbe.linesLoggedFromSinks();
      ServicesProbe.logLine(LS_INFO, "trigger");
      System.out.println("logged back " + (ServicesProbe.linesLoggedFromSinks() - before));
      ServicesProbe.removeJniLogSink(sink);
    } else if (scenario.startsWith("services_unknown_enum:")) {
      String kind = scenario.substring(scenario.indexOf(':') + 1);
      Enum<?> bogus;
      switch (kind) {
        case "IceTransportsType": bogus = PeerConnection.IceTransportsType.BOGUS; break;
        case "BundlePolicy": bogus = PeerConnection.BundlePolicy.BOGUS; break;
        case "RtcpMuxPolicy": bogus = PeerConnection.RtcpMuxPolicy.BOGUS; break;
        case "TcpCandidatePolicy": bogus = PeerConnection.TcpCandidatePolicy.BOGUS; break;
        case "CandidateNetworkPolicy": bogus = PeerConnection.CandidateNetworkPolicy.BOGUS; break;
        case "KeyType": bogus = PeerConnection.KeyType.BOGUS; break;
        case "ContinualGatheringPolicy": bogus = PeerConnection.ContinualGatheringPolicy.BOGUS; break;
        case "PortPrunePolicy": bogus = PeerConnection.PortPrunePolicy.BOGUS; break;
        case "TlsCertPolicy": bogus = PeerConnection.TlsCertPolicy.BOGUS; break;
        default: bogus = PeerConnection.AdapterType.BOGUS; break;
      }
      ServicesProbe.enumToNative(kind, bogus);
    } else if (scenario.equals("services_bad_address")) {
      ServicesProbe.networkInfoText(net("odd0", ConnectionType.CONNECTION_WIFI,
          ConnectionType.CONNECTION_NONE, 1, ip(1, 2, 3, 4, 5)));
    } else {
      throw new IllegalArgumentException(scenario);
    }
  }

  static final class ChildResult {
    int exitCode;
    String stdout;
    String stderr;
  }

  // `withStubs` keeps the platform stubs on the library path.
  private static ChildResult runChildJvm(String scenario, boolean withStubs) throws Exception {
    String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    ProcessBuilder builder = new ProcessBuilder(java, "-Xcheck:jni",
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        "-Dnorvane.jni.library=" + System.getProperty("norvane.jni.library"),
        "-Dnorvane.platform.stubs=" + System.getProperty("norvane.platform.stubs"),
        "-cp", System.getProperty("java.class.path"), "jnirunner.JvmTestRunner", appClassesDir,
        "child:" + scenario);
    Map<String, String> env = builder.environment();
    if (!withStubs) env.remove("LD_LIBRARY_PATH");
    Process process = builder.start();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    ByteArrayOutputStream err = new ByteArrayOutputStream();
    Thread outReader = drain(process.getInputStream(), out);
    Thread errReader = drain(process.getErrorStream(), err);
    ChildResult result = new ChildResult();
    if (!process.waitFor(CHILD_DEADLINE_SECONDS, TimeUnit.SECONDS)) {
      process.destroyForcibly();
      process.waitFor(10, TimeUnit.SECONDS);
      fail("child " + scenario + " did not end within " + CHILD_DEADLINE_SECONDS + " s");
    }
    outReader.join(TimeUnit.SECONDS.toMillis(10));
    errReader.join(TimeUnit.SECONDS.toMillis(10));
    result.exitCode = process.isAlive() ? -1 : process.exitValue();
    result.stdout = out.toString(StandardCharsets.UTF_8);
    result.stderr = err.toString(StandardCharsets.UTF_8);
    // -Xcheck:jni findings of the child count as failures too.
    if (result.stdout.contains("WARNING in native method") || result.stderr.contains("WARNING in native method")
        || result.stdout.matches("(?s).*WARNING: JNI local refs: \\d+, exceeds capacity.*")
        || result.stderr.matches("(?s).*WARNING: JNI local refs: \\d+, exceeds capacity.*")) {
      fail("child " + scenario + " had -Xcheck:jni findings: " + result.stdout + result.stderr);
    }
    return result;
  }

  private static Thread drain(InputStream in, ByteArrayOutputStream sink) {
    Thread reader = new Thread(() -> {
      try (InputStream stream = in) {
        stream.transferTo(sink);
      } catch (Exception ignored) {
        // The stream ends with the process.
      }
    });
    reader.start();
    return reader;
  }

  // ---- outside tools -----------------------------------------------------------------

  private static boolean opensslAvailable() throws Exception {
    try {
      Process p = new ProcessBuilder("openssl", "version").redirectErrorStream(true).start();
      p.getInputStream().readAllBytes();
      if (p.waitFor(30, TimeUnit.SECONDS) && p.exitValue() == 0) return true;
    } catch (java.io.IOException missing) {
      // Not installed.
    }
    if ("true".equals(System.getenv("CI"))) {
      fail("openssl is missing (CI=true)");
    } else {
      System.out.println("SKIP: openssl checks (openssl missing)");
    }
    return false;
  }

  private static String command(String... argv) throws Exception {
    Process p = new ProcessBuilder(argv).redirectErrorStream(true).start();
    String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0) {
      fail(String.join(" ", argv) + " failed: " + output);
    }
    return output;
  }

  // ---- checks ----------------------------------------------------------------------

  private ServicesJvmTests() {}
}
