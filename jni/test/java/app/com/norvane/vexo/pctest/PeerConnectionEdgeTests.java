package com.norvane.vexo.pctest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;
import static com.norvane.vexo.jnitest.JvmChecks.waitUntil;

import com.norvane.vexo.core.AudioSource;
import com.norvane.vexo.core.AudioTrack;
import com.norvane.vexo.core.BuiltinAudioDecoderFactoryFactory;
import com.norvane.vexo.core.BuiltinAudioEncoderFactoryFactory;
import com.norvane.vexo.core.DataChannel;
import com.norvane.vexo.core.JNILogging;
import com.norvane.vexo.core.JniCommon;
import com.norvane.vexo.core.Logging;
import com.norvane.vexo.core.MediaConstraints;
import com.norvane.vexo.core.MediaStream;
import com.norvane.vexo.core.MediaStreamTrack;
import com.norvane.vexo.core.PeerConnection;
import com.norvane.vexo.core.PeerConnectionFactory;
import com.norvane.vexo.core.RTCStats;
import com.norvane.vexo.core.RTCStatsReport;
import com.norvane.vexo.core.RtcCertificatePem;
import com.norvane.vexo.core.RtpParameters;
import com.norvane.vexo.core.RtpSender;
import com.norvane.vexo.core.RtpTransceiver;
import com.norvane.vexo.core.SessionDescription;
import com.norvane.vexo.core.audio.PeerConnectionAudioFixture;
import com.norvane.vexo.pctest.PeerConnectionJvmTests.RecordingObserver;
import com.norvane.vexo.pctest.PeerConnectionJvmTests.RecordingSdpObserver;
import java.io.File;
import java.io.InputStream;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

/** The edge cases of the factory, connection, observer, statistics and RTP natives. */
final class PeerConnectionEdgeTests {
  private static final int LS_ERROR = 4;
  private static final int LS_NONE = 5;

  /** Lines handed to the injected Java logger. */
  static final List<String> javaLines = new CopyOnWriteArrayList<>();

  static PeerConnectionFactory newFactory(PeerConnectionFactory.Options options, long adm) {
    return PeerConnectionFactory.create(options, adm,
        BuiltinAudioEncoderFactoryFactory.createNativeAudioEncoderFactory(),
        BuiltinAudioDecoderFactoryFactory.createNativeAudioDecoderFactory(), 0);
  }

  static long countLines(String prefix) {
    return javaLines.stream().filter(line -> line.contains(prefix)).count();
  }

  // ---- factory -----------------------------------------------------------------

  static void factory() throws Exception {
    PeerConnectionFactory.nativeInitializeAndroidGlobals();
    // A second call finds the helper made and does nothing.
    PeerConnectionFactory.nativeInitializeAndroidGlobals();

    PeerConnectionFactory.nativeInitializeFieldTrials("VRTC-ProbeA/Enabled/VRTC-ProbeB/Disabled/");
    checkEq("Enabled", PeerConnectionFactory.nativeFindFieldTrialsFullName("VRTC-ProbeA"), "trial A");
    checkEq("Disabled", PeerConnectionFactory.nativeFindFieldTrialsFullName("VRTC-ProbeB"), "trial B");
    checkEq("", PeerConnectionFactory.nativeFindFieldTrialsFullName("VRTC-Unknown"), "unknown trial");
    PeerConnectionFactory.nativeInitializeFieldTrials(null);
    checkEq("Enabled", PeerConnectionFactory.nativeFindFieldTrialsFullName("VRTC-ProbeA"),
        "trials kept after null");

    // Loggable injected twice: one sink; severity none for the Android log.
    JNILogging first = new JNILogging((message, severity, tag) -> javaLines.add("first:" + message));
    JNILogging second = new JNILogging((message, severity, tag) -> javaLines.add(message));
    PeerConnectionFactory.nativeDeleteLoggable();  // none held: nothing
    PeerConnectionFactory.nativeInjectLoggable(first, LS_ERROR);
    PeerConnectionFactory.nativeInjectLoggable(second, LS_ERROR);
    Logging.nativeLog(LS_ERROR, "pctest", "one line to Java");
    checkEq(1L, javaLines.stream().filter(l -> l.contains("one line to Java")).count(),
        "injected twice: the line reaches one sink once");
    checkEq(0L, javaLines.stream().filter(l -> l.startsWith("first:")).count(), "first sink replaced");

    // Options: none → a monitor factory, no SetOptions; the disable flag → none.
    PeerConnectionFactory.readyCallbacks.clear();
    PeerConnectionFactory plain = PeerConnectionFactory.create(null, 0,
        BuiltinAudioEncoderFactoryFactory.createNativeAudioEncoderFactory(),
        BuiltinAudioDecoderFactoryFactory.createNativeAudioDecoderFactory(), 0);
    check(PcProbe.factoryHasNetworkMonitor(plain.getNativeOwnedFactoryAndThreads()),
        "no options: a network monitor factory");
    check(PcProbe.factoryHasAudioProcessing(plain.getNativeOwnedFactoryAndThreads()),
        "audio processing 0: the default module");
    check(waitUntil(() -> PeerConnectionFactory.readyCallbacks.size() >= 3, 10_000), "ready callbacks");
    Thread.sleep(100);
    List<String> ready = new ArrayList<>(PeerConnectionFactory.readyCallbacks);
    Collections.sort(ready);
    checkEq(3, ready.size(), "each ready callback once: " + ready);
    if (ready.size() == 3) {
      check(ready.get(0).startsWith("onNetworkThreadReady@network_thread"), ready.get(0));
      check(ready.get(1).startsWith("onSignalingThreadReady@signaling_threa"), ready.get(1));
      check(ready.get(2).startsWith("onWorkerThreadReady@worker_thread"), ready.get(2));
    }

    // A dump the factory's proxy declines: false, and the descriptor closed.
    File dump = File.createTempFile("pctest-aec", ".dump");
    int fd = PcProbe.openDescriptor(dump.getPath());
    check(fd >= 0, "descriptor opened");
    check(!plain.startAecDump(fd, 1000), "AEC dump declined");
    check(!PcProbe.isDescriptorOpen(fd, dump.getPath()), "declined dump's descriptor closed");
    plain.stopAecDump();
    dump.delete();
    plain.dispose();

    PeerConnectionFactory.Options options = new PeerConnectionFactory.Options();
    options.disableNetworkMonitor = true;
    PeerConnectionFactory.readyCallbacks.clear();
    PeerConnectionFactory noMonitor = newFactory(options, 0);
    check(!PcProbe.factoryHasNetworkMonitor(noMonitor.getNativeOwnedFactoryAndThreads()),
        "disable flag: no network monitor factory");
    // Freed at once: callbacks still queued go with their threads.
    noMonitor.dispose();
    PeerConnectionFactory.nativeFreeFactory(0);

    // The tracer: a second installation does nothing, a second capture
    // answers false, a null path false.
    PeerConnectionFactory.nativeInitializeInternalTracer();
    PeerConnectionFactory.nativeInitializeInternalTracer();
    check(!PeerConnectionFactory.nativeStartInternalTracingCapture(null), "tracing to null");
    File trace = File.createTempFile("pctest-trace", ".json");
    check(PeerConnectionFactory.nativeStartInternalTracingCapture(trace.getPath()), "tracing started");
    check(!PeerConnectionFactory.nativeStartInternalTracingCapture(trace.getPath()),
        "a second capture answers false");
    PeerConnectionFactory.nativeStopInternalTracingCapture();
    PeerConnectionFactory.nativeShutdownInternalTracer();
    trace.delete();

    PeerConnectionFactory.nativeDeleteLoggable();
    PeerConnectionFactory.nativePrintStackTracesOfRegisteredThreads();
    PeerConnectionFactory.nativeInitializeFieldTrials("");
  }

  // ---- connection ----------------------------------------------------------------

  static void connection() throws Exception {
    PeerConnectionFactory.nativeInitializeAndroidGlobals();
    JNILogging logging = new JNILogging((message, severity, tag) -> javaLines.add(message));
    PeerConnectionFactory.nativeInjectLoggable(logging, LS_ERROR);
    long adm = PeerConnectionAudioFixture.createAudioDeviceModule(new short[] {0});
    PeerConnectionFactory factory = newFactory(new PeerConnectionFactory.Options(), adm);
    PeerConnection.freeOwnedPeerConnection(0);

    // ECDSA (the default) without a certificate: none to show.
    RecordingObserver observer = new RecordingObserver();
    PeerConnection ecdsa = factory.createPeerConnection(
        PeerConnectionJvmTests.unifiedPlanConfiguration(), null, observer, null);
    check(ecdsa != null, "ECDSA connection");
    checkEq(null, ecdsa.getCertificate(), "ECDSA: no certificate");
    checkEq(null, ecdsa.getLocalDescription(), "no local description yet");
    check(ecdsa.setBitrate(null, null, null), "SetBitrate of nulls");

    // RSA: one 1024-bit certificate with exponent 65537, read by openssl.
    PeerConnection.RTCConfiguration rsaConfig = PeerConnectionJvmTests.unifiedPlanConfiguration();
    rsaConfig.keyType = PeerConnection.KeyType.RSA;
    PeerConnection rsa = factory.createPeerConnection(rsaConfig, null, new RecordingObserver(), null);
    RtcCertificatePem pem = rsa == null ? null : rsa.getCertificate();
    check(pem != null, "RSA certificate");
    if (pem != null) checkRsaCertificate(pem);

    // A given certificate: used as it is, nothing generated.
    if (pem != null) {
      PeerConnection.RTCConfiguration given = PeerConnectionJvmTests.unifiedPlanConfiguration();
      given.keyType = PeerConnection.KeyType.RSA;
      given.certificate = pem;
      PeerConnection withGiven =
          factory.createPeerConnection(given, null, new RecordingObserver(), null);
      RtcCertificatePem back = withGiven == null ? null : withGiven.getCertificate();
      checkEq(pem.certificate, back == null ? null : back.certificate, "given certificate kept");
      if (withGiven != null) withGiven.dispose();
    }

    // A malformed Java certificate: 0, the observer deleted; setConfiguration false.
    PeerConnection.RTCConfiguration malformed = PeerConnectionJvmTests.unifiedPlanConfiguration();
    malformed.certificate = new RtcCertificatePem("not a key", "not a certificate");
    checkEq(null, factory.createPeerConnection(malformed, null, new RecordingObserver(), null),
        "malformed certificate: no connection");
    check(!ecdsa.setConfiguration(malformed), "malformed certificate: setConfiguration false");
    check(ecdsa.setConfiguration(PeerConnectionJvmTests.unifiedPlanConfiguration()),
        "setConfiguration");

    // Event log with a negative size (unlimited): the factory's event logs
    // are the null log, which declines; the output and its descriptor go.
    File log = File.createTempFile("pctest-event", ".log");
    int fd = PcProbe.openDescriptor(log.getPath());
    check(!ecdsa.startRtcEventLog(fd, -1), "event log: the null log declines");
    check(!PcProbe.isDescriptorOpen(fd, log.getPath()), "declined event log's descriptor closed");
    check(!ecdsa.startRtcEventLog(-1, 100), "event log: a descriptor that cannot be opened");
    ecdsa.stopRtcEventLog();
    log.delete();

    // A refused AddTrack: null and one error line.
    AudioSource source = factory.createAudioSource(new MediaConstraints());
    AudioTrack track = factory.createAudioTrack("dup", source);
    checkEq("audio", track.kind(), "track kind");
    checkEq("dup", track.id(), "track id");
    checkEq(MediaStreamTrack.State.LIVE, track.state(), "track state");
    track.setVolume(0.5);
    RtpSender sender = ecdsa.addTrack(track, Collections.singletonList("s"));
    check(sender != null, "first addTrack");
    long before = countLines("Failed to add track: ");
    checkEq(null, ecdsa.addTrack(track, Collections.singletonList("s")), "refused addTrack");
    checkEq(before + 1, countLines("Failed to add track: "), "one refusal line");
    if (sender != null) {
      checkEq(Collections.singletonList("s"), sender.getStreams(), "sender's streams");
      RtpParameters parameters = sender.getParameters();
      check(parameters != null, "sender parameters");
      check(!sender.setParameters(null), "null parameters refused without a call");
    }

    // Transceivers before negotiation: no mid, no current direction.
    RtpTransceiver transceiver = ecdsa.addTransceiver(MediaStreamTrack.MediaType.MEDIA_TYPE_AUDIO,
        new RtpTransceiver.RtpTransceiverInit(RtpTransceiver.RtpTransceiverDirection.RECV_ONLY));
    check(transceiver != null, "addTransceiver of type");
    if (transceiver != null) {
      checkEq(null, transceiver.getMid(), "mid before negotiation");
      checkEq(null, transceiver.getCurrentDirection(), "current direction before negotiation");
      checkEq(RtpTransceiver.RtpTransceiverDirection.RECV_ONLY, transceiver.getDirection(), "direction");
      transceiver.setDirection(null);
      checkEq(RtpTransceiver.RtpTransceiverDirection.RECV_ONLY, transceiver.getDirection(),
          "setDirection(null) does nothing");
      checkEq(MediaStreamTrack.MediaType.MEDIA_TYPE_AUDIO, transceiver.getMediaType(), "media type");
    }

    // Data channels: an empty message is sent; -1 limits are present values.
    DataChannel channel = ecdsa.createDataChannel("edge", new DataChannel.Init());
    check(channel != null, "data channel");
    if (channel != null) {
      checkEq("edge", channel.label(), "label");
      checkEq(DataChannel.State.CONNECTING, channel.state(), "state before connecting");
      checkEq(0L, channel.bufferedAmount(), "buffered amount");
      channel.dispose();
    }

    // An SDP type that is none: null description, one line, onSetFailure.
    long unexpected = countLines("Unexpected SDP type: bogus");
    RecordingSdpObserver refused = new RecordingSdpObserver();
    ecdsa.setRemoteDescription(refused,
        new SessionDescription(SessionDescription.Type.OFFER, "v=0", "bogus"));
    check(waitUntil(() -> refused.failure.get() != null, PeerConnectionJvmTests.DEADLINE_MS),
        "set failure for an unknown type");
    checkEq(unexpected + 1, countLines("Unexpected SDP type: bogus"), "one unknown-type line");

    // An offer round-trips through Java: the same type and text.
    RecordingSdpObserver created = new RecordingSdpObserver();
    ecdsa.createOffer(created, new MediaConstraints());
    SessionDescription offer = created.awaitCreated("offer");
    if (offer != null && rsa != null) {
      // A remote description gains no candidates of its own: its text is
      // the offer's as Java gave it.
      RecordingSdpObserver set = new RecordingSdpObserver();
      rsa.setRemoteDescription(set, offer);
      set.awaitSet("remote offer");
      SessionDescription remote = rsa.getRemoteDescription();
      checkEq(SessionDescription.Type.OFFER, remote == null ? null : remote.type, "remote type");
      checkEq(offer.description, remote == null ? null : remote.description, "remote SDP text");
    }

    // Observer bookkeeping with native objects the probe controls.
    List<MediaStream> announced = new CopyOnWriteArrayList<>();
    List<RtpTransceiver> announcedTransceivers = new CopyOnWriteArrayList<>();
    RtpTransceiver.disposed.clear();
    RecordingObserver scenario = new RecordingObserver() {
      @Override public void onAddStream(MediaStream stream) {
        super.onAddStream(stream);
        announced.add(stream);
      }
      @Override public void onTrack(RtpTransceiver transceiver) {
        super.onTrack(transceiver);
        announcedTransceivers.add(transceiver);
      }
    };
    List<RtpTransceiver> transceivers = ecdsa.getTransceivers();
    RtpTransceiver.disposed.clear();
    PcProbe.observerScenario(scenario, ecdsa.getNativePeerConnection());
    checkEq(2, announced.size(), "two onAddStream");
    if (announced.size() == 2) {
      check(announced.get(0) == announced.get(1), "the same Java stream both times");
      checkEq(Arrays.asList("addNativeAudioTrack", "addNativeAudioTrack", "dispose"),
          announced.get(0).nativeCalls, "tracks before signals; dispose once; nothing after");
    }
    checkEq(transceivers.size(), announcedTransceivers.size(), "onTrack per transceiver");
    List<RtpTransceiver> newestFirst = new ArrayList<>(announcedTransceivers);
    Collections.reverse(newestFirst);
    checkEq(newestFirst, new ArrayList<>(RtpTransceiver.disposed), "transceivers disposed newest first");
    checkEq(Collections.emptyList(), filterTracks(scenario.events), "ignored events reach no Java method");

    ecdsa.dispose();
    if (rsa != null) rsa.dispose();
    track.dispose();
    source.dispose();
    factory.dispose();
    JniCommon.nativeReleaseRef(adm);
    PeerConnectionFactory.nativeDeleteLoggable();
  }

  private static List<String> filterTracks(List<String> events) {
    List<String> out = new ArrayList<>();
    for (String event : events) {
      if (!event.equals("add-stream") && !event.equals("track")) out.add(event);
    }
    return out;
  }

  private static void checkRsaCertificate(RtcCertificatePem pem) throws Exception {
    File file = File.createTempFile("pctest-rsa", ".pem");
    Files.write(file.toPath(), pem.certificate.getBytes(StandardCharsets.US_ASCII));
    Process process = new ProcessBuilder("openssl", "x509", "-noout", "-text", "-in", file.getPath())
        .redirectErrorStream(true).start();
    String text;
    try (InputStream in = process.getInputStream()) {
      text = new String(in.readAllBytes(), StandardCharsets.UTF_8);
    }
    check(process.waitFor(30, TimeUnit.SECONDS), "openssl finished");
    file.delete();
    check(text.contains("Public-Key: (1024 bit)"), "openssl: 1024-bit key in " + text);
    check(text.contains("Exponent: 65537"), "openssl: exponent 65537");
  }

  // ---- values --------------------------------------------------------------------

  static void values() throws Exception {
    AtomicReference<RTCStatsReport> delivered = new AtomicReference<>();
    PcProbe.deliverProbeStats(report -> delivered.set(report), 1);
    RTCStatsReport report = delivered.get();
    check(report != null && report.stats.size() == 1, "probe report");
    if (report != null && report.stats.size() == 1) {
      RTCStats stats = report.stats.get("P0");
      checkEq("probe", stats.type, "type");
      checkEq(1000L, stats.timestampUs, "timestamp");
      check(!stats.members.containsKey("neverSet"), "undefined member absent");
      checkEq(new BigInteger("18446744073709551615"), stats.members.get("largest"), "2^64-1");
      checkEq(4294967295L, stats.members.get("largestUnsigned"), "uint32 max as Long");
      Object sequence = stats.members.get("unsignedSequence");
      check(sequence instanceof Long[], "uint32 sequence as Long[]");
      if (sequence instanceof Long[]) {
        checkEq(Arrays.asList(4294967295L, 7L), Arrays.asList((Long[]) sequence), "uint32 values");
      }
      Object names = stats.members.get("names");
      check(names instanceof String[] && Arrays.equals((String[]) names, new String[] {"a", "b"}),
          "string sequence");
      checkEq(Arrays.asList("largest", "unsignedSequence", "largestUnsigned", "names"),
          new ArrayList<>(stats.members.keySet()), "declared order");
    }
    delivered.set(null);
    PcProbe.deliverProbeStats(r -> delivered.set(r), 0);
    check(delivered.get() != null && delivered.get().stats.isEmpty(), "empty report, empty map");
  }

  static void benchmark() throws Exception {
    PcProbe.statsConversionNanos(200, 20);
    long nanos = PcProbe.statsConversionNanos(200, 50);
    System.out.println("BENCHMARK stats_report_200_objects_to_java_us " + nanos / 1000);

    // 1 KB messages A to B, sent through the Java natives and through the
    // native channel, each timed from the first send to the last arrival.
    PeerConnectionFactory.nativeInitializeAndroidGlobals();
    long adm = PeerConnectionAudioFixture.createAudioDeviceModule(new short[] {0});
    PeerConnectionFactory.Options options = new PeerConnectionFactory.Options();
    options.networkIgnoreMask = 0;
    PeerConnectionFactory factory = newFactory(options, adm);
    RecordingObserver observerA = new RecordingObserver();
    RecordingObserver observerB = new RecordingObserver();
    PeerConnection a = factory.createPeerConnection(
        PeerConnectionJvmTests.unifiedPlanConfiguration(), null, observerA, null);
    PeerConnection b = factory.createPeerConnection(
        PeerConnectionJvmTests.unifiedPlanConfiguration(), null, observerB, null);
    DataChannel channelA = a.createDataChannel("bench", new DataChannel.Init());
    PeerConnectionJvmTests.negotiate("benchmark", a, b, observerA, observerB);
    check(waitUntil(() -> !observerB.dataChannels.isEmpty(), PeerConnectionJvmTests.DEADLINE_MS),
        "benchmark channel");
    if (!observerB.dataChannels.isEmpty()) {
      DataChannel channelB = observerB.dataChannels.get(0);
      java.util.concurrent.atomic.AtomicInteger received = new java.util.concurrent.atomic.AtomicInteger();
      channelB.registerObserver(new DataChannel.Observer() {
        @Override public void onBufferedAmountChange(long previousAmount) {}
        @Override public void onStateChange() {}
        @Override public void onMessage(DataChannel.Buffer buffer) { received.incrementAndGet(); }
      });
      check(waitUntil(() -> channelA.state() == DataChannel.State.OPEN, PeerConnectionJvmTests.DEADLINE_MS),
          "benchmark channel open");
      final int count = 300;
      byte[] message = new byte[1024];
      double[] javaMs = new double[3];
      double[] nativeMs = new double[3];
      for (int round = 0; round < 3; round++) {
        int target = received.get() + count;
        long start = System.nanoTime();
        for (int i = 0; i < count; i++) channelA.send(new DataChannel.Buffer(ByteBuffer.wrap(message), true));
        check(waitUntil(() -> received.get() >= target, PeerConnectionJvmTests.DEADLINE_MS), "java sends arrive");
        javaMs[round] = (System.nanoTime() - start) / 1e6;
        int nativeTarget = received.get() + count;
        start = System.nanoTime();
        check(PcProbe.sendNative(channelA, count, 1024), "native sends");
        check(waitUntil(() -> received.get() >= nativeTarget, PeerConnectionJvmTests.DEADLINE_MS),
            "native sends arrive");
        nativeMs[round] = (System.nanoTime() - start) / 1e6;
      }
      Arrays.sort(javaMs);
      Arrays.sort(nativeMs);
      System.out.printf("BENCHMARK data_channel_1kb_x%d_java_ms %.1f native_ms %.1f ratio %.2f%n", count,
          javaMs[1], nativeMs[1], javaMs[1] / nativeMs[1]);
      channelB.unregisterObserver();
      channelB.dispose();
    }
    channelA.close();
    channelA.dispose();
    a.dispose();
    b.dispose();
    factory.dispose();
    JniCommon.nativeReleaseRef(adm);
  }

  private PeerConnectionEdgeTests() {}
}
