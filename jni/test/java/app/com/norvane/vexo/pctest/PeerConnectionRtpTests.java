package com.norvane.vexo.pctest;

import static com.norvane.vexo.pctest.PeerConnectionJvmTests.DEADLINE_MS;
import static com.norvane.vexo.jnitest.JvmChecks.check;
import static com.norvane.vexo.jnitest.JvmChecks.checkEq;
import static com.norvane.vexo.jnitest.JvmChecks.fail;
import static com.norvane.vexo.jnitest.JvmChecks.waitUntil;

import com.norvane.vexo.core.AudioSource;
import com.norvane.vexo.core.AudioTrack;
import com.norvane.vexo.core.DataChannel;
import com.norvane.vexo.core.DtmfSender;
import com.norvane.vexo.core.JniCommon;
import com.norvane.vexo.core.MediaConstraints;
import com.norvane.vexo.core.MediaSource;
import com.norvane.vexo.core.MediaStream;
import com.norvane.vexo.core.MediaStreamTrack;
import com.norvane.vexo.core.PeerConnection;
import com.norvane.vexo.core.PeerConnectionFactory;
import com.norvane.vexo.core.RtpParameters;
import com.norvane.vexo.core.RtpReceiver;
import com.norvane.vexo.core.RtpSender;
import com.norvane.vexo.core.RtpTransceiver;
import com.norvane.vexo.core.audio.PeerConnectionAudioFixture;
import com.norvane.vexo.pctest.PeerConnectionJvmTests.RecordingObserver;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * Group pc_rtp: RTP parameters both ways, a data channel's init as native
 * code sees it, tracks and sources, DTMF on a negotiated audio sender, a
 * receiver's first-packet observer and the observer's handling of tracks
 * announced with and without streams.
 */
public final class PeerConnectionRtpTests {
  static void run() throws Exception {
    parameters();
    dataChannelInit();
    connection();
  }

  // ---- values --------------------------------------------------------------------

  private static void parameters() {
    RtpParameters probe = PcProbe.probeParameters();
    checkEq("transaction-7", probe.transactionId, "transaction id");
    checkEq("probe-cname", probe.getRtcp().getCname(), "CNAME");
    check(probe.getRtcp().getReducedSize(), "reduced size");
    checkEq(1, probe.getHeaderExtensions().size(), "header extensions");
    RtpParameters.HeaderExtension extension = probe.getHeaderExtensions().get(0);
    checkEq("urn:ietf:params:rtp-hdrext:ssrc-audio-level", extension.getUri(), "extension URI");
    checkEq(1, extension.getId(), "extension id");
    check(extension.getEncrypted(), "extension encrypted");
    RtpParameters.Encoding encoding = probe.encodings.get(0);
    checkEq("r0", encoding.rid, "RID");
    check(!encoding.active, "inactive");
    checkEq(4294967295L, encoding.ssrc, "the largest SSRC as a Long");
    checkEq(64000, encoding.maxBitrateBps, "max bitrate");
    checkEq(6000, encoding.minBitrateBps, "min bitrate");
    checkEq(50, encoding.maxFramerate, "max frame rate");
    checkEq(2, encoding.numTemporalLayers, "temporal layers");
    checkEq(1.5, encoding.scaleResolutionDownBy, "scale-down");
    Map<String, String> opusParameters = new LinkedHashMap<>();
    opusParameters.put("minptime", "10");
    opusParameters.put("useinbandfec", "1");
    RtpParameters.Codec opus = probe.codecs.get(0);
    checkEq(111, opus.payloadType, "payload type");
    checkEq("opus", opus.name, "codec name");
    checkEq(48000, opus.clockRate, "clock rate");
    checkEq(2, opus.numChannels, "channels");
    checkEq(opusParameters, opus.parameters, "codec parameters to Java");
    RtpParameters.Codec bare = probe.codecs.get(1);
    checkEq(null, bare.clockRate, "no clock rate: null");
    checkEq(null, bare.numChannels, "no channel count: null");
    checkEq(Collections.emptyMap(), bare.parameters, "no parameters: an empty map");

    // Java's own changes: an encoding with neither RID nor SSRC, one more
    // codec parameter.
    probe.encodings.add(new RtpParameters.Encoding(null, true, null));
    opus.parameters = new HashMap<>(opus.parameters);
    opus.parameters.put("stereo", "1");
    checkEq(Arrays.asList("rid=r0 ssrc=4294967295", "rid= ssrc=none"),
        Arrays.asList(PcProbe.nativeEncodingForms(probe)),
        "native encodings: a null RID is empty, a null SSRC absent");

    RtpParameters back = PcProbe.roundTripParameters(probe);
    checkEq(probe.transactionId, back.transactionId, "round trip: transaction id");
    checkEq("probe-cname", back.getRtcp().getCname(), "round trip: CNAME");
    check(back.getRtcp().getReducedSize(), "round trip: reduced size");
    checkEq(extension.getUri(), back.getHeaderExtensions().get(0).getUri(), "round trip: URI");
    check(back.getHeaderExtensions().get(0).getEncrypted(), "round trip: encrypted");
    checkEq(2, back.encodings.size(), "round trip: encodings");
    if (back.encodings.size() == 2) {
      checkEq("r0", back.encodings.get(0).rid, "round trip: RID");
      checkEq(4294967295L, back.encodings.get(0).ssrc, "round trip: SSRC");
      checkEq(1.5, back.encodings.get(0).scaleResolutionDownBy, "round trip: scale-down");
      checkEq("", back.encodings.get(1).rid, "null RID back as the empty string");
      checkEq(null, back.encodings.get(1).ssrc, "null SSRC back as null");
      checkEq(null, back.encodings.get(1).maxBitrateBps, "unset bitrate back as null");
    }
    checkEq(2, back.codecs.size(), "round trip: codecs");
    if (back.codecs.size() == 2) {
      Map<String, String> expected = new HashMap<>(opusParameters);
      expected.put("stereo", "1");
      checkEq(expected, new HashMap<>(back.codecs.get(0).parameters),
          "codec parameters: the same keys and values after native and back");
      checkEq(48000, back.codecs.get(0).clockRate, "round trip: clock rate");
      checkEq(null, back.codecs.get(1).clockRate, "round trip: absent clock rate");
      checkEq("VP8", back.codecs.get(1).name, "round trip: codec name");
    }
  }

  private static void dataChannelInit() {
    DataChannel.Init init = new DataChannel.Init();
    checkEq("ordered=1 maxRetransmitTime=-1 maxRetransmits=-1 protocol= negotiated=0 id=-1",
        PcProbe.nativeDataChannelInit(init), "-1 limits are passed as present values");
    init.ordered = false;
    init.maxRetransmitTimeMs = 250;
    init.maxRetransmits = 0;
    init.protocol = "chat";
    init.negotiated = true;
    init.id = 5;
    checkEq("ordered=0 maxRetransmitTime=250 maxRetransmits=0 protocol=chat negotiated=1 id=5",
        PcProbe.nativeDataChannelInit(init), "every getter read");
  }

  // ---- a negotiated connection -----------------------------------------------------

  /** Records first-packet reports and the threads they came on. */
  static final class RecordingReceiverObserver implements RtpReceiver.Observer {
    final List<MediaStreamTrack.MediaType> types = new CopyOnWriteArrayList<>();
    final List<String> threads = new CopyOnWriteArrayList<>();

    @Override public void onFirstPacketReceived(MediaStreamTrack.MediaType mediaType) {
      types.add(mediaType);
      threads.add(Thread.currentThread().getName());
    }
  }

  private static void connection() throws Exception {
    // The JVM's own SIGPIPE handler, before anything here keys SRTP.
    long jvmSigpipeHandler = PcProbe.sigpipeHandler();
    PeerConnectionFactory.nativeInitializeAndroidGlobals();
    long adm = PeerConnectionAudioFixture.createAudioDeviceModule(PeerConnectionJvmTests.tonePeriod());
    PeerConnectionFactory.Options options = new PeerConnectionFactory.Options();
    options.networkIgnoreMask = 0;
    PeerConnectionFactory factory = PeerConnectionEdgeTests.newFactory(options, adm);
    RecordingObserver observerA = new RecordingObserver();
    RecordingObserver observerB = new RecordingObserver();
    PeerConnection a = factory.createPeerConnection(
        PeerConnectionJvmTests.unifiedPlanConfiguration(), null, observerA, null);
    PeerConnection b = factory.createPeerConnection(
        PeerConnectionJvmTests.unifiedPlanConfiguration(), null, observerB, null);

    // Sources and tracks.
    AudioSource source = factory.createAudioSource(new MediaConstraints());
    checkEq(MediaSource.State.LIVE, source.state(), "audio source state");
    AudioTrack track = factory.createAudioTrack("rtp-tone", source);
    check(track.enabled(), "a new track is enabled");
    check(track.setEnabled(false), "disabling answers true");
    check(!track.enabled(), "disabled");
    check(track.setEnabled(true), "enabling answers true");
    AudioTrack sourceless = new AudioTrack(PcProbe.audioTrackWithoutSource());
    sourceless.setVolume(0.25);  // no source to set it on: nothing happens
    checkEq("sourceless", sourceless.id(), "sourceless track id");
    checkEq(MediaStreamTrack.State.LIVE, sourceless.state(), "sourceless track state");
    sourceless.dispose();

    RtpSender sender = a.addTrack(track, Collections.singletonList("rtp"));
    check(sender != null, "addTrack");
    DtmfSender early = sender == null ? null : sender.dtmf();
    check(early != null, "an audio sender has a DTMF sender");
    if (early != null) {
      check(!early.canInsertDtmf(), "no DTMF before negotiation");
      check(!early.insertDtmf("1", 100, 70), "tones refused before negotiation");
      early.dispose();
    }

    // No init: the exception Java would throw, no channel, nothing ended.
    try {
      a.createDataChannel("no-init", null);
      fail("a null DataChannel.Init is refused");
    } catch (NullPointerException expected) {
      check(String.valueOf(expected.getMessage()).contains("DataChannel.Init is null"),
          "null init message: " + expected.getMessage());
    }
    DataChannel channelA = a.createDataChannel("empty", new DataChannel.Init());
    PeerConnectionJvmTests.negotiate("pc_rtp", a, b, observerA, observerB);

    // Keying SRTP initialises the SRTP library, and with it the system's
    // cipher library, which sets SIGPIPE to "ignore" for the whole process;
    // the JVM's handler must be back once that is done. (-Xcheck:jni may
    // still print that the handler was modified: it can look during the
    // cipher library's set-up, before the handler is put back.)
    checkEq(jvmSigpipeHandler, PcProbe.sigpipeHandler(), "the JVM's SIGPIPE handler after SRTP");
    emptyMessage(channelA, observerB);
    channelA.close();
    channelA.dispose();

    if (sender != null) dtmf(sender);
    receiverObserver(b);
    addTrackScenario(b);

    a.dispose();
    b.dispose();
    track.dispose();
    source.dispose();
    factory.dispose();
    JniCommon.nativeReleaseRef(adm);
  }

  // An empty byte array is handed to the channel as an empty message; the
  // channel answers true and puts nothing on the wire, so the next message is
  // the first B sees.
  private static void emptyMessage(DataChannel channelA, RecordingObserver observerB)
      throws InterruptedException {
    check(waitUntil(() -> !observerB.dataChannels.isEmpty(), DEADLINE_MS), "B's channel");
    if (observerB.dataChannels.isEmpty()) return;
    DataChannel channelB = observerB.dataChannels.get(0);
    PeerConnectionJvmTests.RecordingChannelObserver received =
        new PeerConnectionJvmTests.RecordingChannelObserver();
    channelB.registerObserver(received);
    check(waitUntil(() -> channelA.state() == DataChannel.State.OPEN, DEADLINE_MS), "channel open");
    check(channelA.send(new DataChannel.Buffer(ByteBuffer.wrap(new byte[0]), true)),
        "an empty message is sent");
    check(channelA.send(new DataChannel.Buffer(ByteBuffer.wrap(new byte[] {42}), true)),
        "a one-byte message is sent");
    check(waitUntil(() -> !received.messages.isEmpty(), DEADLINE_MS), "B receives");
    check(!received.messages.isEmpty() && Arrays.equals(new byte[] {42}, received.messages.get(0)),
        "the one-byte message is the first B sees");
    channelB.unregisterObserver();
    channelB.dispose();
  }

  private static void dtmf(RtpSender sender) throws InterruptedException {
    DtmfSender dtmf = sender.dtmf();
    check(waitUntil(dtmf::canInsertDtmf, DEADLINE_MS), "DTMF can be inserted once sending");
    check(!dtmf.insertDtmf("1", 39, 70), "a tone shorter than 40 ms is refused");
    check(!dtmf.insertDtmf("1", 100, 29), "a gap shorter than 30 ms is refused");
    check(dtmf.insertDtmf("123", 100, 70), "three tones queued");
    checkEq(100, dtmf.duration(), "tone duration");
    checkEq(70, dtmf.interToneGap(), "inter-tone gap");
    String left = dtmf.tones();
    check("123".endsWith(left), "tones still to play are a tail of the queued ones: " + left);
    check(waitUntil(() -> dtmf.tones().isEmpty(), DEADLINE_MS), "every tone played");
    dtmf.dispose();
  }

  private static void receiverObserver(PeerConnection b) throws InterruptedException {
    List<RtpTransceiver> transceivers = b.getTransceivers();
    check(!transceivers.isEmpty(), "B has a transceiver");
    if (transceivers.isEmpty()) return;
    // The connection disposes of the transceivers it listed; the receiver
    // taken from one is the test's own.
    RtpReceiver receiver = transceivers.get(0).getReceiver();

    RecordingReceiverObserver observer = new RecordingReceiverObserver();
    receiver.setObserver(observer);
    PcProbe.firstPacketFromNativeThread(receiver.getNativeRtpReceiver());
    checkEq(Collections.singletonList(MediaStreamTrack.MediaType.MEDIA_TYPE_AUDIO), observer.types,
        "first packet reported once, as audio");
    String mainThread = Thread.currentThread().getName();
    check(observer.threads.size() == 1 && !observer.threads.get(0).equals(mainThread),
        "reported on the packet's own thread: " + observer.threads);

    // Unsetting with 0 only clears the receiver's observer: nothing more is
    // reported, and the native observer stays for dispose to delete.
    receiver.unsetObserver(0);
    PcProbe.firstPacketFromNativeThread(receiver.getNativeRtpReceiver());
    checkEq(1, observer.types.size(), "a cleared observer hears nothing");
    receiver.dispose();
  }

  private static void addTrackScenario(PeerConnection b) {
    List<MediaStream> streams = new CopyOnWriteArrayList<>();
    List<MediaStream[]> trackStreams = new CopyOnWriteArrayList<>();
    RecordingObserver scenario = new RecordingObserver() {
      @Override public void onAddStream(MediaStream stream) {
        super.onAddStream(stream);
        streams.add(stream);
      }
      @Override public void onAddTrack(RtpReceiver receiver, MediaStream[] mediaStreams) {
        super.onAddTrack(receiver, mediaStreams);
        trackStreams.add(mediaStreams);
      }
    };
    int transceiverCount = b.getTransceivers().size();
    RtpTransceiver.disposed.clear();
    RtpReceiver.disposed.clear();
    RtpReceiver.transceiversDisposedBefore.clear();

    PcProbe.addTrackScenario(scenario, b.getNativePeerConnection());
    checkEq(2, trackStreams.size(), "two onAddTrack");
    if (trackStreams.size() == 2 && streams.size() == 1) {
      checkEq(0, trackStreams.get(0).length, "no streams: an empty array");
      checkEq(1, trackStreams.get(1).length, "one stream");
      check(trackStreams.get(1).length == 1 && trackStreams.get(1)[0] == streams.get(0),
          "an announced stream's Java object is reused in the array");
    }
    checkEq(transceiverCount, RtpTransceiver.disposed.size(), "every onTrack transceiver disposed");
    checkEq(Arrays.asList(transceiverCount, transceiverCount),
        new ArrayList<>(RtpReceiver.transceiversDisposedBefore),
        "both receivers disposed after every transceiver");
  }

  /** Child JVM of death:pc_unknown_stream: a stream removed that was never announced. */
  public static void removeUnknownStream() {
    PcProbe.removeUnknownStream(new RecordingObserver());
  }

  private PeerConnectionRtpTests() {}
}
