package com.norvane.vexo.pctest;

import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;
import static com.norvane.vexo.jnitest.JvmChecks.waitUntil;

import com.norvane.vexo.jnitest.JvmChecks;
import com.norvane.vexo.core.AudioSource;
import com.norvane.vexo.core.AudioTrack;
import com.norvane.vexo.core.BuiltinAudioDecoderFactoryFactory;
import com.norvane.vexo.core.BuiltinAudioEncoderFactoryFactory;
import com.norvane.vexo.core.CandidatePairChangeEvent;
import com.norvane.vexo.core.DataChannel;
import com.norvane.vexo.core.IceCandidate;
import com.norvane.vexo.core.JniCommon;
import com.norvane.vexo.core.MediaConstraints;
import com.norvane.vexo.core.MediaStream;
import com.norvane.vexo.core.PeerConnection;
import com.norvane.vexo.core.PeerConnectionFactory;
import com.norvane.vexo.core.RTCStats;
import com.norvane.vexo.core.RTCStatsReport;
import com.norvane.vexo.core.RtpReceiver;
import com.norvane.vexo.core.RtpSender;
import com.norvane.vexo.core.RtpTransceiver;
import com.norvane.vexo.core.SdpObserver;
import com.norvane.vexo.core.SessionDescription;
import com.norvane.vexo.core.audio.PeerConnectionAudioFixture;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

/**
 * The peer-connection Java API in a real JVM. Group pc_call: two Java
 * PeerConnections of one factory, over the Java audio device module's tone
 * fixtures, negotiate through SdpObservers, trade candidates, exchange data
 * channel messages and audio, and are torn down; twice, with the JNI global
 * reference count after the second run equal to the first.
 */
public final class PeerConnectionJvmTests {
  static final long DEADLINE_MS = 30_000;

  public static int run(String group) throws Exception {
    final int failuresBefore = JvmChecks.failures();
    switch (group) {
      case "pc_call": call(); break;
      case "pc_factory": PeerConnectionEdgeTests.factory(); break;
      case "pc_connection": PeerConnectionEdgeTests.connection(); break;
      case "pc_values": PeerConnectionEdgeTests.values(); break;
      case "pc_rtp": PeerConnectionRtpTests.run(); break;
      case "pc_benchmark": PeerConnectionEdgeTests.benchmark(); break;
      default: fail("unknown group " + group);
    }
    return JvmChecks.failures() - failuresBefore;
  }

  // ---- helpers ---------------------------------------------------------------

  /** Records what an SdpObserver is told; waits for one answer. */
  static final class RecordingSdpObserver implements SdpObserver {
    final AtomicReference<SessionDescription> created = new AtomicReference<>();
    final AtomicReference<String> failure = new AtomicReference<>();
    volatile boolean setDone;
    volatile String thread;

    @Override public void onCreateSuccess(SessionDescription sdp) {
      thread = Thread.currentThread().getName();
      created.set(sdp);
    }
    @Override public void onSetSuccess() {
      thread = Thread.currentThread().getName();
      setDone = true;
    }
    @Override public void onCreateFailure(String error) {
      thread = Thread.currentThread().getName();
      failure.set(error);
    }
    @Override public void onSetFailure(String error) {
      thread = Thread.currentThread().getName();
      failure.set(error);
    }

    SessionDescription awaitCreated(String what) throws InterruptedException {
      if (!waitUntil(() -> created.get() != null || failure.get() != null, DEADLINE_MS)) {
        fail(what + ": no answer");
      }
      if (failure.get() != null) fail(what + ": " + failure.get());
      return created.get();
    }

    void awaitSet(String what) throws InterruptedException {
      if (!waitUntil(() -> setDone || failure.get() != null, DEADLINE_MS)) fail(what + ": no answer");
      if (failure.get() != null) fail(what + ": " + failure.get());
    }
  }

  /** Records every event of a connection and the threads they came on. */
  static class RecordingObserver implements PeerConnection.Observer {
    final List<String> events = new CopyOnWriteArrayList<>();
    final List<IceCandidate> candidates = new CopyOnWriteArrayList<>();
    final List<DataChannel> dataChannels = new CopyOnWriteArrayList<>();
    final List<String> threads = new CopyOnWriteArrayList<>();
    volatile PeerConnection.PeerConnectionState connectionState;
    volatile PeerConnection.IceGatheringState gatheringState;

    void note(String event) {
      events.add(event);
      threads.add(Thread.currentThread().getName());
    }

    @Override public void onSignalingChange(PeerConnection.SignalingState s) { note("signaling:" + s); }
    @Override public void onIceConnectionChange(PeerConnection.IceConnectionState s) { note("ice:" + s); }
    @Override public void onStandardizedIceConnectionChange(PeerConnection.IceConnectionState s) {
      note("standardized-ice:" + s);
    }
    @Override public void onConnectionChange(PeerConnection.PeerConnectionState s) {
      note("connection:" + s);
      connectionState = s;
    }
    @Override public void onIceConnectionReceivingChange(boolean receiving) { note("receiving:" + receiving); }
    @Override public void onIceGatheringChange(PeerConnection.IceGatheringState s) {
      note("gathering:" + s);
      gatheringState = s;
    }
    @Override public void onIceCandidate(IceCandidate candidate) {
      note("candidate");
      candidates.add(candidate);
    }
    @Override public void onIceCandidatesRemoved(IceCandidate[] removed) { note("candidates-removed"); }
    @Override public void onSelectedCandidatePairChanged(CandidatePairChangeEvent event) {
      note("pair:" + event.reason);
    }
    @Override public void onAddStream(MediaStream stream) { note("add-stream"); }
    @Override public void onRemoveStream(MediaStream stream) { note("remove-stream"); }
    @Override public void onDataChannel(DataChannel channel) {
      note("datachannel:" + channel.label());
      dataChannels.add(channel);
    }
    @Override public void onRenegotiationNeeded() { note("renegotiation"); }
    @Override public void onAddTrack(RtpReceiver receiver, MediaStream[] streams) {
      note("add-track:" + streams.length);
    }
    @Override public void onTrack(RtpTransceiver transceiver) { note("track"); }
  }

  /** Keeps a copy of every message (the bytes are valid only during onMessage). */
  static final class RecordingChannelObserver implements DataChannel.Observer {
    final List<byte[]> messages = new CopyOnWriteArrayList<>();
    final List<Boolean> binary = new CopyOnWriteArrayList<>();
    @Override public void onBufferedAmountChange(long previousAmount) {}
    @Override public void onStateChange() {}
    @Override public void onMessage(DataChannel.Buffer buffer) {
      byte[] copy = new byte[buffer.data.remaining()];
      buffer.data.get(copy);
      messages.add(copy);
      binary.add(buffer.binary);
    }
  }

  static PeerConnection.RTCConfiguration unifiedPlanConfiguration() {
    PeerConnection.RTCConfiguration config = new PeerConnection.RTCConfiguration();
    config.sdpSemantics = PeerConnection.SdpSemantics.UNIFIED_PLAN;
    return config;
  }

  static short[] tonePeriod() {
    // 1 kHz at 48 kHz: 48 samples a period.
    short[] period = new short[48];
    for (int k = 0; k < period.length; k++) {
      period[k] = (short) Math.round(8000 * Math.sin(2 * Math.PI * k / period.length));
    }
    return period;
  }

  /** Share of the signal's power at `frequency` (Goertzel over the whole block). */
  static double toneShare(short[] samples, int from, int count, double frequency, int rate) {
    double coefficient = 2 * Math.cos(2 * Math.PI * frequency / rate);
    double s1 = 0, s2 = 0, energy = 0;
    for (int i = from; i < from + count; i++) {
      double s = samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s;
      energy += (double) samples[i] * samples[i];
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (energy == 0) return 0;
    return 2 * power / (count * energy);
  }

  /** The first numeric member `name` of an object of `type` (and `kind`); -1 when none. */
  static long memberOf(RTCStatsReport report, String type, String kind, String name) {
    for (RTCStats stats : report.stats.values()) {
      if (!stats.type.equals(type)) continue;
      if (kind != null && !kind.equals(stats.members.get("kind"))) continue;
      Object value = stats.members.get(name);
      if (value instanceof Number) return ((Number) value).longValue();
    }
    return -1;
  }

  static boolean hasType(RTCStatsReport report, String type) {
    for (RTCStats stats : report.stats.values()) {
      if (stats.type.equals(type)) return true;
    }
    return false;
  }

  /** One standard report, waited for; null when none came. */
  static RTCStatsReport statsOf(PeerConnection pc) {
    AtomicReference<RTCStatsReport> delivered = new AtomicReference<>();
    pc.getStats(report -> delivered.set(report));
    try {
      waitUntil(() -> delivered.get() != null, DEADLINE_MS);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    return delivered.get();
  }

  // ---- the call ------------------------------------------------------------------

  static void call() throws Exception {
    long afterFirst = callOnce(0);
    long afterSecond = callOnce(1);
    System.out.println("global references after run 1: " + afterFirst + ", after run 2: "
        + afterSecond);
    checkEq(afterFirst, afterSecond, "JNI global references after the second call");
  }

  /** Offer and answer through SdpObservers, then candidates both ways; waits for both connected. */
  static void negotiate(String what, PeerConnection a, PeerConnection b, RecordingObserver observerA,
      RecordingObserver observerB) throws InterruptedException {
    RecordingSdpObserver offerObserver = new RecordingSdpObserver();
    a.createOffer(offerObserver, new MediaConstraints());
    SessionDescription offer = offerObserver.awaitCreated(what + ": offer");
    checkEq(SessionDescription.Type.OFFER, offer.type, what + ": offer type");
    RecordingSdpObserver setLocalA = new RecordingSdpObserver();
    a.setLocalDescription(setLocalA, offer);
    setLocalA.awaitSet(what + ": A local offer");
    RecordingSdpObserver setRemoteB = new RecordingSdpObserver();
    b.setRemoteDescription(setRemoteB, offer);
    setRemoteB.awaitSet(what + ": B remote offer");
    RecordingSdpObserver answerObserver = new RecordingSdpObserver();
    b.createAnswer(answerObserver, new MediaConstraints());
    SessionDescription answer = answerObserver.awaitCreated(what + ": answer");
    RecordingSdpObserver setLocalB = new RecordingSdpObserver();
    b.setLocalDescription(setLocalB, answer);
    setLocalB.awaitSet(what + ": B local answer");
    RecordingSdpObserver setRemoteA = new RecordingSdpObserver();
    a.setRemoteDescription(setRemoteA, answer);
    setRemoteA.awaitSet(what + ": A remote answer");
    check(setRemoteA.thread.startsWith("signaling_threa"), what + ": SDP observer on " + setRemoteA.thread);

    // Candidates, once both sides gathered them all.
    check(waitUntil(() -> observerA.gatheringState == PeerConnection.IceGatheringState.COMPLETE
            && observerB.gatheringState == PeerConnection.IceGatheringState.COMPLETE, DEADLINE_MS),
        what + ": gathering complete");
    check(!observerA.candidates.isEmpty() && !observerB.candidates.isEmpty(), what + ": candidates");
    for (IceCandidate candidate : observerA.candidates) check(b.addIceCandidate(candidate), what + ": B adds");
    for (IceCandidate candidate : observerB.candidates) check(a.addIceCandidate(candidate), what + ": A adds");
    check(waitUntil(() -> observerA.connectionState == PeerConnection.PeerConnectionState.CONNECTED
            && observerB.connectionState == PeerConnection.PeerConnectionState.CONNECTED, DEADLINE_MS),
        what + ": both connected (A " + observerA.connectionState + ", B " + observerB.connectionState + ")");
  }

  /** One whole call; answers the global reference count once everything is freed. */
  static long callOnce(int round) throws Exception {
    String what = "call " + (round + 1);
    PeerConnectionFactory.nativeInitializeAndroidGlobals();
    long adm = PeerConnectionAudioFixture.createAudioDeviceModule(tonePeriod());
    PeerConnectionFactory.Options options = new PeerConnectionFactory.Options();
    options.networkIgnoreMask = 0;
    PeerConnectionFactory factory = PeerConnectionFactory.create(options, adm,
        BuiltinAudioEncoderFactoryFactory.createNativeAudioEncoderFactory(),
        BuiltinAudioDecoderFactoryFactory.createNativeAudioDecoderFactory(), 0);

    RecordingObserver observerA = new RecordingObserver();
    RecordingObserver observerB = new RecordingObserver();
    PeerConnection a = factory.createPeerConnection(unifiedPlanConfiguration(), null, observerA, null);
    PeerConnection b = factory.createPeerConnection(unifiedPlanConfiguration(), null, observerB, null);
    check(a != null && b != null, what + ": both connections made");

    // One module records and plays: its processing must leave the tone alone.
    MediaConstraints audioConstraints = new MediaConstraints();
    audioConstraints.mandatory.add(new MediaConstraints.KeyValuePair("vrtcEchoCancellation", "false"));
    audioConstraints.mandatory.add(new MediaConstraints.KeyValuePair("vrtcAutoGainControl", "false"));
    audioConstraints.mandatory.add(new MediaConstraints.KeyValuePair("vrtcNoiseSuppression", "false"));
    AudioSource source = factory.createAudioSource(audioConstraints);
    AudioTrack track = factory.createAudioTrack("tone", source);
    RtpSender sender = a.addTrack(track, Collections.singletonList("call"));
    check(sender != null, what + ": addTrack");
    DataChannel channelA = a.createDataChannel("chat", new DataChannel.Init());
    RecordingChannelObserver receivedByA = new RecordingChannelObserver();
    channelA.registerObserver(receivedByA);

    negotiate(what, a, b, observerA, observerB);
    for (String thread : observerA.threads) {
      if (!thread.startsWith("signaling_threa")) {
        fail(what + ": observer event on " + thread);
        break;
      }
    }

    // Data channel messages both ways, byte-exact.
    check(waitUntil(() -> !observerB.dataChannels.isEmpty(), DEADLINE_MS), what + ": B's channel");
    DataChannel channelB = observerB.dataChannels.isEmpty() ? null : observerB.dataChannels.get(0);
    if (channelB != null) {
      RecordingChannelObserver receivedByB = new RecordingChannelObserver();
      channelB.registerObserver(receivedByB);
      check(waitUntil(() -> channelA.state() == DataChannel.State.OPEN
              && channelB.state() == DataChannel.State.OPEN, DEADLINE_MS), what + ": channels open");
      checkEq("chat", channelB.label(), what + ": remote label");
      exchange(what + " A->B", channelA, receivedByB, round);
      exchange(what + " B->A", channelB, receivedByA, round + 10);
    }

    // Audio: statistics through the Java callback, and B's playout hears the
    // tone. B's report has no inbound-rtp object, and rightly so: the voice
    // channel reports a receive stream only once the stream knows which
    // remote peer sent it, a peer id the SFU writes into the first CSRC of
    // every packet it forwards. A's packets come to B directly and carry no
    // CSRC (the capture check counts them), so B's stream keeps peer id 0
    // and is left out. What arrived is read from B's transport, and what was
    // sent from A's outbound-rtp.
    check(waitUntil(() -> {
      RTCStatsReport report = statsOf(b);
      return report != null && memberOf(report, "transport", null, "bytesReceived") > 0;
    }, DEADLINE_MS), what + ": B's transport received");
    RTCStatsReport receivedReport = statsOf(b);
    check(receivedReport != null && !hasType(receivedReport, "inbound-rtp"),
        what + ": no inbound-rtp for a stream with no remote peer id");
    check(waitUntil(() -> {
      RTCStatsReport report = statsOf(a);
      return report != null && memberOf(report, "outbound-rtp", "audio", "packetsSent") > 0;
    }, DEADLINE_MS), what + ": A's outbound audio packets");
    // One second of B's playout from here, gathered until it is there or the
    // deadline passes (a loaded machine's device thread may fall behind).
    PeerConnectionAudioFixture.takePlayed();
    short[] played = new short[0];
    long playoutDeadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(DEADLINE_MS);
    while (played.length < 48000 && System.nanoTime() < playoutDeadline) {
      Thread.sleep(100);
      short[] more = PeerConnectionAudioFixture.takePlayed();
      short[] joined = Arrays.copyOf(played, played.length + more.length);
      System.arraycopy(more, 0, joined, played.length, more.length);
      played = joined;
    }
    if (played.length < 48000) {
      fail(what + ": only " + played.length + " samples played");
    } else {
      double share = toneShare(played, played.length - 48000, 48000, 1000, 48000);
      System.out.println(what + ": tone share of B's playout " + share);
      check(share > 0.5, what + ": B's playout holds the 1 kHz tone (share " + share + ")");
    }

    RTCStatsReport sentReport = statsOf(a);
    if (sentReport != null) {
      System.out.println(what + ": A's audio packetsSent "
          + memberOf(sentReport, "outbound-rtp", "audio", "packetsSent"));
    }

    // Teardown: everything closed, disposed and freed.
    channelA.unregisterObserver();
    channelA.close();
    channelA.dispose();
    if (channelB != null) {
      channelB.unregisterObserver();
      channelB.dispose();
    }
    a.dispose();
    b.dispose();
    track.dispose();
    source.dispose();
    factory.dispose();
    JniCommon.nativeReleaseRef(adm);
    // Callbacks already posted finish on their threads before those stop; the
    // count reads what is left.
    return PcProbe.countJniGlobalRefs();
  }

  static void exchange(String what, DataChannel from, RecordingChannelObserver to, int seed)
      throws InterruptedException {
    int[] sizes = {1, 2, 127, 1024, 4096, 16 * 1024};
    List<byte[]> sent = new ArrayList<>();
    List<Boolean> sentBinary = new ArrayList<>();
    Random random = new Random(seed);
    int start = to.messages.size();
    for (int size : sizes) {
      for (boolean binary : new boolean[] {false, true}) {
        byte[] bytes = new byte[size];
        if (binary) {
          random.nextBytes(bytes);
        } else {
          for (int i = 0; i < size; i++) bytes[i] = (byte) ('a' + random.nextInt(26));
        }
        check(from.send(new DataChannel.Buffer(ByteBuffer.wrap(bytes), binary)), what + ": send " + size);
        sent.add(bytes);
        sentBinary.add(binary);
      }
    }
    check(waitUntil(() -> to.messages.size() >= start + sent.size(), DEADLINE_MS),
        what + ": " + (to.messages.size() - start) + " of " + sent.size() + " messages");
    for (int i = 0; i < sent.size() && start + i < to.messages.size(); i++) {
      check(Arrays.equals(sent.get(i), to.messages.get(start + i)), what + ": message " + i + " bytes");
      checkEq(sentBinary.get(i), to.binary.get(start + i), what + ": message " + i + " binary flag");
    }
  }

  private PeerConnectionJvmTests() {}
}
