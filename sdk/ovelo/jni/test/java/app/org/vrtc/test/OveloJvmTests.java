package org.vrtc.test;

import android.content.Context;
import android.media.AudioManager;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;
import org.vrtc.BuiltinAudioDecoderFactoryFactory;
import org.vrtc.BuiltinAudioEncoderFactoryFactory;
import org.vrtc.Histogram;
import org.vrtc.JniCommon;
import org.vrtc.JniHelper;
import org.vrtc.Logging;
import org.vrtc.NetworkChangeDetector.ConnectionType;
import org.vrtc.NetworkChangeDetector.IPAddress;
import org.vrtc.NetworkChangeDetector.NetworkInformation;
import org.vrtc.NetworkMonitor;
import org.vrtc.audio.AudioPump;
import org.vrtc.audio.JavaAudioDeviceModule;
import org.vrtc.audio.VrtcAudioManager;
import org.vrtc.audio.VrtcAudioRecord;
import org.vrtc.audio.VrtcAudioTrack;

/**
 * The audio engine library's checks in a real JVM, one group per CTest entry.
 * Fatal paths run in a child JVM whose output is examined.
 */
public final class OveloJvmTests {
  private static final String LIBRARY = System.getProperty("ovelo.jni.library", "ovelo_jni_probe");
  private static final long DEADLINE_MS = 30_000;
  private static int failures;

  public static int run(String appClassesDir, String group) throws Exception {
    System.loadLibrary(LIBRARY);
    if (group.startsWith("child:")) {
      runChild(group.substring("child:".length()));
      return 0;
    }
    switch (group) {
      case "common": common(); break;
      case "audio_loopback": audioLoopback(); break;
      case "audio_module": audioModule(); break;
      case "benchmark": benchmark(); break;
      case "network": network(); break;
      case "network_late": networkLate(); break;
      default:
        if (group.startsWith("death:")) {
          death(appClassesDir, group.substring("death:".length()));
          break;
        }
        fail("unknown group " + group);
    }
    System.out.println(group + ": " + (failures == 0 ? "PASS" : failures + " FAILED"));
    return failures;
  }

  // ---- groups ----------------------------------------------------------------

  private static void common() {
    // Silent until asked; 5 is no severity, 4 turns output off again.
    check(OveloProbe.logThreshold() == 4, "initial threshold " + OveloProbe.logThreshold());
    Logging.nativeEnableLogToDebugOutput(2);
    check(OveloProbe.logThreshold() == 2, "threshold 2");
    Logging.nativeEnableLogToDebugOutput(5);
    check(OveloProbe.logThreshold() == 2, "5 ignored");
    Logging.nativeEnableLogToDebugOutput(-1);
    check(OveloProbe.logThreshold() == 2, "-1 ignored");
    Logging.nativeEnableLogThreads();
    Logging.nativeEnableLogTimeStamps();
    Logging.nativeLog(3, "OveloJvmTests", "a line from Java");
    Logging.nativeEnableLogToDebugOutput(4);
    check(OveloProbe.logThreshold() == 4, "4 turns output off");
    Logging.nativeLog(3, "OveloJvmTests", "dropped");

    // No histogram store exists in the library.
    check(Histogram.nativeCreateCounts("VRTC.Test", 1, 100, 50) == 0, "counts histogram");
    check(Histogram.nativeCreateEnumeration("VRTC.Test", 10) == 0, "enumeration histogram");
    Histogram.nativeAddSample(0, 3);

    ByteBuffer buffer = JniCommon.nativeAllocateByteBuffer(16);
    check(buffer.isDirect() && buffer.capacity() == 16, "direct buffer of 16");
    buffer.put(15, (byte) 7);
    JniCommon.nativeFreeByteBuffer(buffer);
    boolean threw = false;
    try {
      JniCommon.nativeAllocateByteBuffer(-1);
    } catch (IllegalArgumentException e) {
      threw = true;
    }
    check(threw, "negative size throws");

    // Characters of the basic plane: NewStringUTF reads modified UTF-8.
    String text = "plain, \u00e4 and \u20ac";
    check(text.equals(OveloProbe.roundTripString(text)), "string round trip");

    // Each factory handed to Java carries exactly one reference.
    long decoders = BuiltinAudioDecoderFactoryFactory.nativeCreateBuiltinAudioDecoderFactory();
    long encoders = BuiltinAudioEncoderFactoryFactory.nativeCreateBuiltinAudioEncoderFactory();
    check(decoders != 0 && encoders != 0, "factories made");
    JniCommon.nativeAddRef(decoders);
    JniCommon.nativeReleaseRef(decoders);
    check(OveloProbe.releaseIsLast(decoders) == 1, "decoder factory has one reference");
    check(OveloProbe.releaseIsLast(encoders) == 1, "encoder factory has one reference");
  }

  /** A tone goes through capture, the engine's device module and back out bit-exact. */
  private static void audioLoopback() throws Exception {
    short[] source = source(48000, 2.0);
    AudioPump.source = source;
    AudioPump.played.take();
    long device = OveloProbe.createEngineDevice(new Context());
    check(OveloProbe.engineCall(device, "init", 0) == 0, "init");
    check(VrtcAudioManager.lowLatencyQueries == 2, "default layer asks for low latency");
    check(OveloProbe.engineCall(device, "registerLoopback", 0) == 0, "register");
    check(OveloProbe.engineCall(device, "initPlayout", 0) == 0, "init playout");
    check(OveloProbe.engineCall(device, "startPlayout", 0) == 0, "start playout");
    check(OveloProbe.engineCall(device, "initRecording", 0) == 0, "init recording");
    check(OveloProbe.engineCall(device, "startRecording", 0) == 0, "start recording");
    check(OveloProbe.engineCall(device, "playing", 0) == 1, "playing");
    check(OveloProbe.engineCall(device, "playoutDelay", 0) == 75, "playout delay");
    check(OveloProbe.engineCall(device, "setSpeakerVolume", 50) == 0, "set volume");
    // 50 of 100 on a stream of 15: 7, read back as 46.
    check(OveloProbe.engineCall(device, "speakerVolume", 0) == 46,
        "volume " + OveloProbe.engineCall(device, "speakerVolume", 0));

    // The two Java threads tick independently, so playout can find nothing
    // captured yet and play a silent block; the sound blocks must be the
    // source's blocks in order, sample for sample.
    long deadline = System.currentTimeMillis() + DEADLINE_MS;
    short[] all = new short[0];
    while (System.currentTimeMillis() < deadline
        && soundBlocks(all).length < source.length) {
      all = concat(all, AudioPump.played.take());
      Thread.sleep(20);
    }
    check(OveloProbe.engineCall(device, "stopRecording", 0) == 0, "stop recording");
    check(OveloProbe.engineCall(device, "stopPlayout", 0) == 0, "stop playout");
    check(OveloProbe.engineCall(device, "captures", 0) >= 200, "captured blocks");
    check(OveloProbe.engineCall(device, "terminate", 0) == 0, "terminate");
    OveloProbe.destroyEngineDevice(device);

    short[] sound = soundBlocks(all);
    check(sound.length >= source.length, "the whole source came back: " + sound.length);
    int mismatches = 0;
    for (int i = 0; i < source.length && i < sound.length; i++) {
      if (sound[i] != source[i]) mismatches++;
    }
    check(mismatches == 0, mismatches + " samples differ");
    String dir = System.getProperty("ovelo.wav.dir");
    if (dir != null) {
      writeWav(new File(dir, "ovelo_source.wav"), source, 48000);
      writeWav(new File(dir, "ovelo_played.wav"), all, 48000);
    }
  }

  /** The Android module from its Java constructor, driven operation by operation. */
  private static void audioModule() throws Exception {
    Context context = new Context();
    AudioManager manager = new AudioManager();
    VrtcAudioRecord record = new VrtcAudioRecord(context, manager);
    VrtcAudioTrack track = new VrtcAudioTrack(context, manager);
    int callsBefore = AudioPump.javaCalls.get();
    long adm = JavaAudioDeviceModule.nativeCreateAudioDeviceModule(
        context, manager, record, track, 48000, 48000, false, true);
    check(adm != 0, "module made");
    check(AudioPump.javaCalls.get() == callsBefore + 2, "both peers told their address");
    check(OveloProbe.admCall(adm, "layer", 0) == 5, "Java audio layer");
    check(OveloProbe.admCall(adm, "playoutDelay", 0) == 75, "half the delay estimate");
    // A capture callback before the device buffer exists is dropped.
    record.deliverOnceForTest();
    check(OveloProbe.admCall(adm, "initRecording", 0) == -1, "init recording before init");
    long transport = OveloProbe.newCountingTransport();
    check(OveloProbe.admCall(adm, "init", 0) == 0, "init");
    check(OveloProbe.admCall(adm, "register", transport) == 0, "register");
    check(OveloProbe.admCall(adm, "setStereoPlayout", 1) == 0, "stereo playout as built");
    check(OveloProbe.admCall(adm, "setStereoPlayout", 0) == -1, "mono playout refused");
    check(OveloProbe.admCall(adm, "setStereoRecording", 0) == 0, "mono recording as built");
    check(OveloProbe.admCall(adm, "setStereoRecording", 1) == -1, "stereo recording refused");
    check(OveloProbe.admCall(adm, "maxSpeakerVolume", 0) == 15, "stream maximum");

    int calls = AudioPump.javaCalls.get();
    check(OveloProbe.admCall(adm, "stopRecording", 0) == 0, "stop before start");
    check(AudioPump.javaCalls.get() == calls, "stop before start calls no Java");
    check(OveloProbe.admCall(adm, "initRecording", 0) == 0, "init recording");
    check(AudioPump.javaCalls.get() == calls + 1, "one Java call for init recording");
    check(OveloProbe.admCall(adm, "initRecording", 0) == 0, "second init recording");
    check(AudioPump.javaCalls.get() == calls + 1, "second init recording calls no Java");

    AudioPump.source = source(48000, 0.5);
    check(OveloProbe.admCall(adm, "startRecording", 0) == 0, "start recording");
    long deadline = System.currentTimeMillis() + DEADLINE_MS;
    while (OveloProbe.transportCaptures(transport) < 20
        && System.currentTimeMillis() < deadline) {
      Thread.sleep(10);
    }
    check(OveloProbe.transportCaptures(transport) >= 20, "capture blocks delivered");
    check(OveloProbe.admCall(adm, "stopRecording", 0) == 0, "stop recording");
    check(OveloProbe.admCall(adm, "terminate", 0) == 0, "terminate");
    check(OveloProbe.releaseIsLast(adm) == 1, "Java held the only reference");
    OveloProbe.deleteTransport(transport);
  }

  /** The network monitor's natives on a monitor the test made. */
  private static void network() throws Exception {
    for (boolean generations : new boolean[] {false, true}) {
      long test = OveloProbe.createNetworkMonitor(generations);
      long monitor = OveloProbe.monitorHandle(test);
      NetworkMonitor natives = new NetworkMonitor();
      IPAddress v4 = new IPAddress(new byte[] {10, 0, 0, 7});
      byte[] v6bytes = new byte[16];
      v6bytes[0] = (byte) 0xfe;
      v6bytes[1] = (byte) 0x80;
      v6bytes[15] = 1;
      IPAddress v6 = new IPAddress(v6bytes);
      natives.nativeNotifyOfNetworkConnect(monitor, new NetworkInformation(
          "wlan0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 101,
          new IPAddress[] {v4, v6}));
      natives.nativeNotifyOfNetworkConnect(monitor, new NetworkInformation(
          "wlan0", ConnectionType.CONNECTION_WIFI, ConnectionType.CONNECTION_NONE, 102,
          new IPAddress[] {}));
      check(OveloProbe.networkQuery(test, "count", "") == 2, "two networks");
      check(OveloProbe.networkQuery(test, "byAddress", "10.0.0.7") == 101, "IPv4 address");
      check(OveloProbe.networkQuery(test, "byAddress", "fe80::1") == 101, "IPv6 address");
      check(OveloProbe.networkQuery(test, "byName", "wlan0") == 102, "latest on the name");
      // The named network goes: the other network on the name takes it over.
      natives.nativeNotifyOfNetworkDisconnect(monitor, 102);
      check(OveloProbe.networkQuery(test, "byName", "wlan0") == 101, "name taken over");
      natives.nativeNotifyOfNetworkDisconnect(monitor, 999);  // unknown: nothing
      natives.nativeNotifyOfNetworkDisconnect(monitor, 101);
      check(OveloProbe.networkQuery(test, "byName", "wlan0") == -1, "name gone");
      check(OveloProbe.networkQuery(test, "byAddress", "10.0.0.7") == -1, "address gone");
      check(OveloProbe.networkQuery(test, "count", "") == 0, "no networks");

      // A handle that comes back on another interface moves its name.
      natives.nativeNotifyOfNetworkConnect(monitor, new NetworkInformation(
          "rmnet0", ConnectionType.CONNECTION_4G, ConnectionType.CONNECTION_NONE, 7,
          new IPAddress[] {}));
      natives.nativeNotifyOfNetworkConnect(monitor, new NetworkInformation(
          "rmnet1", ConnectionType.CONNECTION_4G, ConnectionType.CONNECTION_NONE, 7,
          new IPAddress[] {}));
      check(OveloProbe.networkQuery(test, "byName", "rmnet0") == -1, "old name dropped");
      check(OveloProbe.networkQuery(test, "byName", "rmnet1") == 7, "new name");

      // Preferences by adapter type: 4G is cellular, or 4G cellular apart.
      natives.nativeNotifyOfNetworkPreference(monitor, ConnectionType.CONNECTION_4G, -1);
      natives.nativeNotifyOfNetworkPreference(monitor, ConnectionType.CONNECTION_BLUETOOTH, -1);
      String cellular = generations ? "256" : "4";
      check(OveloProbe.networkQuery(test, "preference", cellular) == -1, "4G not preferred");
      check(OveloProbe.networkQuery(test, "preference", "0") == -1, "Bluetooth is unknown");

      // The active list replaces everything, on the network thread, where
      // the other changes write the same maps: with that thread held by a
      // change under way, the list's caller waits for it.
      OveloProbe.holdNextChange(test);
      natives.nativeNotifyConnectionTypeChanged(monitor);
      check(OveloProbe.waitForHeldChange(test), "a change holds the network thread");
      Thread lister = new Thread(() -> natives.nativeNotifyOfActiveNetworkList(monitor,
          new NetworkInformation[] {
              new NetworkInformation("eth0", ConnectionType.CONNECTION_ETHERNET,
                  ConnectionType.CONNECTION_NONE, 1, new IPAddress[] {v4}),
              new NetworkInformation("tun0", ConnectionType.CONNECTION_VPN,
                  ConnectionType.CONNECTION_WIFI, 2, new IPAddress[] {})}));
      lister.start();
      check(waitUntil(() -> OveloProbe.networkThreadHasQueuedTask(test)),
          "the list waits for the network thread");
      check(lister.isAlive(), "the list's caller waits");
      OveloProbe.releaseHeldChange(test);
      lister.join(DEADLINE_MS);
      check(!lister.isAlive(), "the list finished");
      check(OveloProbe.countAfterHeldChange(test) == 1,
          "the held change read the networks before the list: "
              + OveloProbe.countAfterHeldChange(test));
      check(OveloProbe.networkQuery(test, "count", "") == 2, "active list");
      check(OveloProbe.networkQuery(test, "changesOffNetworkThread", "") == 0,
          "changes off the network thread: "
              + OveloProbe.networkQuery(test, "changesOffNetworkThread", ""));
      check(OveloProbe.networkQuery(test, "byAddress", "10.0.0.7") == 1, "address moved");
      check(OveloProbe.networkQuery(test, "preference", cellular) == 0, "preferences emptied");
      // 4 connects, 2 preferences, 1 type change, 2 from the list.
      check(OveloProbe.networkQuery(test, "changes", "") == 9,
          "networks-changed callbacks " + OveloProbe.networkQuery(test, "changes", ""));
      OveloProbe.destroyNetworkMonitor(test);
    }
  }

  /**
   * Java keeps the value that names a native monitor after the monitor is
   * gone (a connectivity callback that read it before it was told to stop),
   * and the monitor may end on another thread than its network thread.
   */
  private static void networkLate() throws Exception {
    final NetworkMonitor natives = new NetworkMonitor();
    final String dropped = "for an ended network monitor dropped";
    Logging.nativeEnableLogToDebugOutput(1);
    OveloProbe.captureLog(true);

    // Every native called with an ended monitor's value: nothing happens.
    long test = OveloProbe.createNetworkMonitor(false);
    final long ended = OveloProbe.monitorHandle(test);
    natives.nativeNotifyOfNetworkConnect(ended, wifi("wlan0", 7));
    check(OveloProbe.networkQuery(test, "count", "") == 1, "the live monitor took a network");
    OveloProbe.endNetworkMonitorHere(test);
    natives.nativeNotifyConnectionTypeChanged(ended);
    natives.nativeNotifyOfNetworkConnect(ended, wifi("late0", 8));
    natives.nativeNotifyOfNetworkDisconnect(ended, 7);
    natives.nativeNotifyOfActiveNetworkList(ended, new NetworkInformation[] {wifi("late1", 9)});
    natives.nativeNotifyOfNetworkPreference(ended, ConnectionType.CONNECTION_WIFI, -1);
    OveloProbe.destroyNetworkMonitor(test);  // its network thread runs what was posted
    check(OveloProbe.logCount(dropped) == 5,
        "each late call dropped: " + OveloProbe.logCount(dropped));
    check(OveloProbe.logCount("connection type change") == 0
            && OveloProbe.logCount("name late0") == 0
            && OveloProbe.logCount("disconnected for handle 7") == 0
            && OveloProbe.logCount("found 1 networks") == 0
            && OveloProbe.logCount("preference for WIFI") == 0,
        "no late call reached a monitor");

    // A monitor made at the ended one's address is named by a new value, and
    // the old value's calls do not reach it.
    test = OveloProbe.createNetworkMonitor(false);
    final long before = OveloProbe.monitorHandle(test);
    OveloProbe.recreateNetworkMonitorInPlace(test);
    final long after = OveloProbe.monitorHandle(test);
    check(after != before, "the new monitor is named by a new value");
    natives.nativeNotifyOfNetworkConnect(before, wifi("late2", 12));
    natives.nativeNotifyOfActiveNetworkList(before, new NetworkInformation[] {wifi("late3", 13)});
    check(OveloProbe.networkQuery(test, "count", "") == 0
            && OveloProbe.networkQuery(test, "changes", "") == 0,
        "the old value reached the new monitor");
    natives.nativeNotifyOfNetworkConnect(after, wifi("wlan2", 14));
    check(OveloProbe.networkQuery(test, "byName", "wlan2") == 14, "the new value reaches it");
    OveloProbe.destroyNetworkMonitor(test);

    // A change running on the network thread while the monitor ends on
    // another thread: the end waits for it, and the change reads a live
    // monitor.
    test = OveloProbe.createNetworkMonitor(false);
    final long running = test;
    OveloProbe.holdNextChange(test);
    natives.nativeNotifyOfNetworkConnect(OveloProbe.monitorHandle(test), wifi("wlan5", 55));
    check(OveloProbe.waitForHeldChange(test), "the change runs on the network thread");
    check(!OveloProbe.networkThreadHasQueuedTask(test), "nothing else waits for the thread");
    Thread ender = new Thread(() -> OveloProbe.endNetworkMonitorHere(running));
    ender.start();
    // The end has begun once its task waits for the network thread.
    check(waitUntil(() -> OveloProbe.networkThreadHasQueuedTask(running)),
        "the end waits for the network thread");
    ender.join(300);
    check(ender.isAlive(), "the end waits for the change under way");
    OveloProbe.releaseHeldChange(test);
    ender.join(10_000);
    check(!ender.isAlive(), "the end finished");
    check(OveloProbe.countAfterHeldChange(test) == 1,
        "the change read the live monitor: " + OveloProbe.countAfterHeldChange(test));
    OveloProbe.destroyNetworkMonitor(test);

    // An active list under way on the network thread while the monitor ends
    // on another thread: the end waits for the whole list.
    test = OveloProbe.createNetworkMonitor(false);
    final long listing = test;
    final long listed = OveloProbe.monitorHandle(test);
    OveloProbe.holdNextChange(test);
    Thread lister = new Thread(() -> natives.nativeNotifyOfActiveNetworkList(listed,
        new NetworkInformation[] {wifi("wlan6", 61), wifi("wlan7", 62)}));
    lister.start();
    check(OveloProbe.waitForHeldChange(test), "the list is under way");
    check(!OveloProbe.networkThreadHasQueuedTask(test), "nothing else waits for the thread");
    ender = new Thread(() -> OveloProbe.endNetworkMonitorHere(listing));
    ender.start();
    check(waitUntil(() -> OveloProbe.networkThreadHasQueuedTask(listing)),
        "the end waits for the network thread");
    ender.join(300);
    check(ender.isAlive(), "the end waits for the list under way");
    OveloProbe.releaseHeldChange(test);
    lister.join(10_000);
    ender.join(10_000);
    check(!lister.isAlive() && !ender.isAlive(), "list and end finished");
    check(OveloProbe.countAfterHeldChange(test) == 1,
        "the list read the live monitor: " + OveloProbe.countAfterHeldChange(test));
    check(OveloProbe.logCount("name wlan7") == 1, "the list's last network reached it");
    OveloProbe.destroyNetworkMonitor(test);

    // The networks-changed callback of an active list ends the monitor on the
    // network thread: the rest of the list goes with it, unread.
    test = OveloProbe.createNetworkMonitor(false);
    final long endedByList = OveloProbe.monitorHandle(test);
    OveloProbe.endMonitorOnNextChange(test);
    natives.nativeNotifyOfActiveNetworkList(endedByList,
        new NetworkInformation[] {wifi("wlan8", 81), wifi("wlan9", 82), wifi("wlan10", 83)});
    check(OveloProbe.networkQuery(test, "changes", "") == 1,
        "the list stopped with the monitor: " + OveloProbe.networkQuery(test, "changes", ""));
    check(OveloProbe.logCount("name wlan8") == 1 && OveloProbe.logCount("name wlan9") == 0,
        "only the first network reached the monitor");
    OveloProbe.destroyNetworkMonitor(test);

    OveloProbe.captureLog(false);
    Logging.nativeEnableLogToDebugOutput(4);
  }

  private static NetworkInformation wifi(String name, long handle) {
    return new NetworkInformation(name, ConnectionType.CONNECTION_WIFI,
        ConnectionType.CONNECTION_NONE, handle, new IPAddress[] {});
  }

  /** Cost of one 10 ms capture and one playout call through the natives. */
  private static void benchmark() throws Exception {
    long device = OveloProbe.createEngineDevice(new Context());
    OveloProbe.engineCall(device, "init", 0);
    OveloProbe.engineCall(device, "registerLoopback", 0);
    OveloProbe.engineCall(device, "initPlayout", 0);
    OveloProbe.engineCall(device, "initRecording", 0);
    AudioPump.blockPeriodNs = 0;  // as fast as the calls go
    AudioPump.source = source(48000, 1.0);
    OveloProbe.engineCall(device, "startRecording", 0);
    OveloProbe.engineCall(device, "startPlayout", 0);
    Thread.sleep(500);  // warm-up
    AudioPump.captureNanos.set(0);
    AudioPump.captureCalls.set(0);
    AudioPump.playoutNanos.set(0);
    AudioPump.playoutCalls.set(0);
    Thread.sleep(2000);
    long captureNs = AudioPump.captureNanos.get();
    int captures = AudioPump.captureCalls.get();
    long playoutNs = AudioPump.playoutNanos.get();
    int playouts = AudioPump.playoutCalls.get();
    OveloProbe.engineCall(device, "stopRecording", 0);
    OveloProbe.engineCall(device, "stopPlayout", 0);
    AudioPump.played.take();
    OveloProbe.engineCall(device, "terminate", 0);
    OveloProbe.destroyEngineDevice(device);
    // Time inside each native call (JNI transition, device buffer, observer
    // wrapper, engine callback, loopback transport), as the Java thread sees it.
    System.out.printf("nativeDataIsRecorded: %.2f us per 10 ms block (%d calls)%n",
        captureNs / 1e3 / Math.max(1, captures), captures);
    System.out.printf("nativeGetPlayoutData: %.2f us per 10 ms block (%d calls)%n",
        playoutNs / 1e3 / Math.max(1, playouts), playouts);
    AudioPump.blockPeriodNs = 10_000_000;
  }

  private static void death(String appClassesDir, String scenario) throws Exception {
    List<String> command = new ArrayList<>();
    command.add(System.getProperty("java.home") + "/bin/java");
    command.add("-Xcheck:jni");
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    command.add("-Dovelo.jni.library=" + LIBRARY);
    command.add("-cp");
    command.add(System.getProperty("java.class.path"));
    command.add("ovelorunner.OveloJvmTestRunner");
    command.add(appClassesDir);
    command.add("child:" + scenario);
    Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
    String output = readAll(process.getInputStream());
    int exit = process.waitFor();
    check(exit != 0, "child ended the process (exit " + exit + ")");
    switch (scenario) {
      case "java_exception": {
        int report = output.indexOf("# Check failed: !env->ExceptionCheck()");
        check(report >= 0, "fatal check reported:\n" + output);
        // The exception is described by the VM, but the native report carries
        // no text of it.
        check(report < 0 || !output.substring(report).contains("boom-7f3a"),
            "no exception text in the report:\n" + output.substring(Math.max(report, 0)));
        break;
      }
      default:
        fail("unknown death scenario " + scenario);
    }
  }

  private static void runChild(String scenario) {
    switch (scenario) {
      case "java_exception":
        JniHelper.throwText = "boom-7f3a";
        OveloProbe.roundTripString("x");
        System.out.println("still alive");
        break;
      default:
        System.out.println("unknown child scenario " + scenario);
    }
  }

  // ---- helpers ---------------------------------------------------------------

  /** A tone sweeping up from 440 Hz; no 10 ms block of it is silent. */
  static short[] source(int rate, double seconds) {
    short[] out = new short[(int) (rate * seconds)];
    for (int i = 0; i < out.length; i++) {
      double t = (double) i / rate;
      out[i] = (short) Math.round(12000 * Math.sin(2 * Math.PI * (440 + 200 * t) * t));
    }
    return out;
  }

  /** The 10 ms blocks of `samples` that are not all silence, in order. */
  private static short[] soundBlocks(short[] samples) {
    short[] out = new short[samples.length];
    int size = 0;
    for (int block = 0; block + 480 <= samples.length; block += 480) {
      boolean silent = true;
      for (int i = block; i < block + 480 && silent; i++) silent = samples[i] == 0;
      if (silent) continue;
      System.arraycopy(samples, block, out, size, 480);
      size += 480;
    }
    return java.util.Arrays.copyOf(out, size);
  }

  private static short[] concat(short[] a, short[] b) {
    short[] out = java.util.Arrays.copyOf(a, a.length + b.length);
    System.arraycopy(b, 0, out, a.length, b.length);
    return out;
  }

  private static void writeWav(File file, short[] samples, int rate) throws IOException {
    ByteBuffer header = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
    header.put("RIFF".getBytes()).putInt(36 + samples.length * 2).put("WAVE".getBytes());
    header.put("fmt ".getBytes()).putInt(16).putShort((short) 1).putShort((short) 1);
    header.putInt(rate).putInt(rate * 2).putShort((short) 2).putShort((short) 16);
    header.put("data".getBytes()).putInt(samples.length * 2);
    ByteBuffer data = ByteBuffer.allocate(samples.length * 2).order(ByteOrder.LITTLE_ENDIAN);
    for (short s : samples) data.putShort(s);
    try (FileOutputStream out = new FileOutputStream(file)) {
      out.write(header.array());
      out.write(data.array());
    }
  }

  private static String readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] chunk = new byte[8192];
    for (int n; (n = in.read(chunk)) > 0;) out.write(chunk, 0, n);
    return out.toString();
  }

  /** Whether `condition` held within DEADLINE_MS. */
  private static boolean waitUntil(BooleanSupplier condition) throws InterruptedException {
    long deadline = System.currentTimeMillis() + DEADLINE_MS;
    while (!condition.getAsBoolean()) {
      if (System.currentTimeMillis() > deadline) return false;
      Thread.sleep(5);
    }
    return true;
  }

  private static void check(boolean condition, String what) {
    if (!condition) fail(what);
  }

  private static void fail(String what) {
    failures++;
    System.out.println("FAIL: " + what);
  }

  private OveloJvmTests() {}
}
