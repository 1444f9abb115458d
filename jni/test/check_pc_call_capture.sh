#!/bin/sh
# The two-peer Java call seen on the wire: inside a network namespace of its
# own (only `lo`), tshark captures the call test; the capture must hold STUN
# binding successes, one DTLS handshake per call, and SRTP with the Opus
# payload type whose count per stream matches the packetsSent the test printed
# (plus what was sent between that read and the close), none carrying a CSRC.
# Usage: check_pc_call_capture.sh <library dir> <runner classes> <app classes> <java command...>
# (the JVM command may be several words: a sanitizer build preloads its
# runtime through `cmake -E env`).
set -eu
library_dir=$1 runner_classes=$2 app_classes=$3
shift 3
java_command=
for word in "$@"; do
  java_command="$java_command '$(printf %s "$word" | sed "s/'/'\\\\''/g")'"
done
for tool in tshark unshare ip; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool is not installed (scripts/install-deps.sh)"
    if [ "${CI:-}" = "true" ]; then echo "FAIL: $tool missing"; exit 1; fi
    exit 0
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/inside.sh" <<INSIDE
set -e
ip link set lo up
tshark -q -i lo -w "$work/lo.pcapng" > "$work/tshark.log" 2>&1 &
capture=\$!
i=0
until grep -q "Capturing on" "$work/tshark.log"; do
  i=\$((i + 1)); [ \$i -lt 300 ] || { echo "FAIL: tshark did not start"; exit 1; }
  sleep 0.1
done
$java_command -Xcheck:jni -Djava.library.path="$library_dir" -Dnorvane.jni.library=jni_pc_api_probe \
  -cp "$runner_classes" jnirunner.JvmTestRunner "$app_classes" pc_call > "$work/call.log" 2>&1 || true
sleep 1
kill \$capture
wait \$capture || true
INSIDE
unshare -rn /bin/sh "$work/inside.sh"
grep -q "pc_call: PASS" "$work/call.log" || { cat "$work/call.log"; echo "FAIL: call test"; exit 1; }
pcap=$work/lo.pcapng
# One pass over the capture (each tshark run loads every dissector, which
# takes longer than reading this capture): per packet its STUN message types,
# DTLS handshake types and hello randoms, and for RTP (SRTP keeps the header
# clear) the payload type, CSRC count, SSRC and ports; several of one field
# come comma-joined.
tshark -r "$pcap" --enable-heuristic rtp_udp -T fields -E separator=/t -E occurrence=a -E aggregator=, \
  -e stun.type -e dtls.handshake.type -e rtp.p_type -e rtp.cc -e rtp.ssrc -e udp.srcport -e udp.dstport \
  -e dtls.handshake.random 2>/dev/null > "$work/fields.txt"
# Packets with a STUN binding success, DTLS client and server hellos (told
# apart by their randoms: a flight retransmitted on a loaded machine repeats
# its hello and is still one handshake), and Opus packets carrying a CSRC; the
# Opus packets' SSRC and ports go to rtp.txt, in capture order.
awk -F '\t' -v rtp="$work/rtp.txt" '
  function has(list, value,   n, i, parts) {
    n = split(list, parts, ",")
    for (i = 1; i <= n; i++) if (parts[i] == value) return 1
    return 0
  }
  function has_other(list, value,   n, i, parts) {
    n = split(list, parts, ",")
    for (i = 1; i <= n; i++) if (parts[i] != "" && parts[i] != value) return 1
    return 0
  }
  { stun += has($1, "0x0101")
    if (has($2, "1") && !($8 in client_random)) { client_random[$8] = 1; client++ }
    if (has($2, "2") && !($8 in server_random)) { server_random[$8] = 1; server++ }
    if (has($3, "111")) { print $5, $6, $7 > rtp; csrc += has_other($4, "0") } }
  END { print stun + 0, client + 0, server + 0, csrc + 0 }' "$work/fields.txt" > "$work/summary.txt"
read stun client_hellos server_hellos with_csrc < "$work/summary.txt"
echo "STUN binding successes: $stun; DTLS client hellos: $client_hellos, server hellos: $server_hellos"
[ "$stun" -gt 0 ] || { echo "FAIL: no STUN binding success"; exit 1; }
[ "$client_hellos" -eq 2 ] && [ "$server_hellos" -eq 2 ] || { echo "FAIL: one DTLS handshake per call"; exit 1; }
# Opus packets per SSRC, taking the busiest path of each (media may go out on
# more than one candidate pair), in order of first appearance.
counts=$(awk '{ key = $1 " " $2 " " $3; if (!(key in n)) order[$1] = order[$1] ? order[$1] : NR; n[key]++ }
  END { for (k in n) { split(k, f, " "); if (n[k] > best[f[1]]) best[f[1]] = n[k] }
        for (s in best) print order[s], best[s] }' "$work/rtp.txt" | sort -n | awk '{ print $2 }')
sent=$(grep -o "packetsSent [0-9]*" "$work/call.log" | awk '{ print $2 }')
echo "SRTP Opus packets per call (capture): $(echo $counts); packetsSent: $(echo $sent)"
set -- $sent
for captured in $counts; do
  [ $# -gt 0 ] || { echo "FAIL: more streams than calls"; exit 1; }
  # Sent after the statistics were read and before the close: a few 20 ms packets.
  if [ "$captured" -lt "$1" ] || [ "$captured" -gt $(($1 + 25)) ]; then
    echo "FAIL: $captured captured against $1 sent"; exit 1
  fi
  shift
done
[ $# -eq 0 ] || { echo "FAIL: a call's stream is missing from the capture"; exit 1; }
# A peer sends its own packets: no CSRC names a forwarding SFU's peer, which
# is why the receiver's statistics hold no inbound-rtp object.
echo "Opus packets carrying a CSRC: $with_csrc"
[ "$with_csrc" -eq 0 ] || { echo "FAIL: packets carry a CSRC"; exit 1; }
echo "capture matches the call"
