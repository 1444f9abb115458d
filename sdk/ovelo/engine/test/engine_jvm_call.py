#!/usr/bin/env python3
"""The audio engine through its flat functions in a JVM: a 5 s chirp
(100 Hz to 7 kHz, ffmpeg) is recorded by the Java record, processed, handed
to the client's callback at 16 kHz, looped back to the playout callback and
played by the Java track (engine_jvm_call_host). numpy aligns what was played
with the chirp and matches it in 100 ms windows; the host's dynamic-linker
trace shows the engine library binding nothing but system libraries.

    engine_jvm_call.py <host> <libovelo_engine.so> <classes dir>
    engine_jvm_call.py --bindings <host> <libovelo_engine.so> <host arguments...>
        (runs another host, whose first argument is the engine library, and
        checks only its exit status and its bindings trace)

Prints "FAIL: ..." lines and exits 1 on failure.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
SECONDS = 5
MEDIAN_FLOOR = 0.9
ENGINE_EXPORTS = re.compile(r"^(JNI_OnLoad|JNI_OnUnLoad|Java_org_vrtc_\w+|create_\w+|destroy_\w+|"
                            r"ovelo_\w+|CreateOveloEngine|DestroyOveloEngine)$")
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: normal symbol `([^']+)'")
SYSTEM_PREFIXES = ("/lib", "/usr/lib")
# libc's streams and flags live in the executable that names them (copy
# relocations).
EXECUTABLE_DATA = {"stdin", "stdout", "stderr", "__libc_single_threaded"}
# In a sanitizer build the runtime lives in the executable: its own names,
# the allocation operators and the C functions it intercepts.
SANITIZER_RUNTIME = re.compile(r"^(__(asan|ubsan|lsan|sanitizer|interceptor)_|_Z(nw|na|dl|da))")


def sanitized(executable):
    names = subprocess.run(["nm", "-D", "--defined-only", executable], capture_output=True,
                           text=True).stdout
    return "__asan_init" in names


def windows(sent, played):
    """The best global lag, then 100 ms windows of the chirp each matched
    within +-10 ms of where the previous one ended in what was played."""
    n = len(sent) + len(played)
    size = 1 << (n - 1).bit_length()
    xc = np.fft.irfft(np.fft.rfft(played, size) * np.conj(np.fft.rfft(sent, size)), size)
    lag = int(np.argmax(xc[:len(played)]))
    window, search = RATE // 10, RATE // 100
    position, scores = lag, []
    for start in range(0, len(sent) - window + 1, window):
        ref = sent[start:start + window]
        # Every offset within the search at once (by FFT, as the global lag
        # is found); the first best one wins, as a scan in order picks it.
        first = max(0, position - search)
        count = min(len(played) - window, position + search) + 1 - first
        if count <= 0:
            scores.append(-1.0)
            position += window
            continue
        region = played[first:first + count + window - 1]
        size = 1 << (len(region) + window - 1).bit_length()
        dots = np.fft.irfft(np.fft.rfft(region, size) * np.conj(np.fft.rfft(ref, size)), size)[:count]
        energy = np.concatenate(([0.0], np.cumsum(region * region)))
        den = np.sqrt((energy[window:] - energy[:-window]) * np.dot(ref, ref))
        c = np.divide(dots, den, out=np.zeros_like(dots), where=den > 0)
        best = int(np.argmax(c))
        if c[best] > -1.0:
            scores.append(float(c[best]))
            position = first + best + window
        else:
            scores.append(-1.0)
            position += window
    return lag, np.array(scores)


def check_bindings(host, engine, work, ran):
    """What the LD_DEBUG=bindings trace under `work` shows: the engine binds
    only system libraries (and, in the host, libc's streams and a sanitizer's
    runtime); every name bound into it is one of its exports."""
    failures = []
    engine_name = os.path.basename(engine)
    host_is_sanitized = sanitized(host)

    def allowed_in_host(name):
        if name in EXECUTABLE_DATA:
            return True
        return host_is_sanitized and (SANITIZER_RUNTIME.match(name) or not name.startswith("_Z"))

    outward, inward = set(), set()
    for trace in glob.glob(os.path.join(work, "bindings.*")):
        with open(trace, errors="replace") as f:
            for match in BINDING.finditer(f.read()):
                source, target, name = match.groups()
                if source.endswith(engine_name) and not target.endswith(engine_name):
                    in_host = os.path.realpath(target) == os.path.realpath(host)
                    if not target.startswith(SYSTEM_PREFIXES) and not (in_host and allowed_in_host(name)):
                        outward.add(f"{name} -> {target}")
                # Names looked up in the engine (dlsym by the host and by the
                # VM for its natives show as bindings within it).
                if target.endswith(engine_name):
                    inward.add(name)
    foreign = sorted(n for n in inward if not ENGINE_EXPORTS.match(n))
    print(f"bindings into the engine: {len(inward)} names, out of it to non-system "
          f"libraries: {len(outward)}")
    if outward:
        failures.append(f"the engine binds outside the system libraries: {sorted(outward)[:10]}")
    if foreign:
        failures.append(f"names bound into the engine outside its exports: {foreign[:10]}")
    if ran and not any(n.startswith("ovelo_engine_") for n in inward):
        failures.append("no flat engine function was bound (bindings trace missing?)")
    return failures


def run_with_bindings(host, engine, arguments):
    """Runs `host` with `arguments` under LD_DEBUG=bindings and checks the
    trace (the call test's mode)."""
    with tempfile.TemporaryDirectory(prefix="ovelo_engine_bindings") as work:
        env = dict(os.environ, LD_DEBUG="bindings", LD_DEBUG_OUTPUT=os.path.join(work, "bindings"))
        run = subprocess.run([host] + arguments, env=env, timeout=280)
        failures = [] if run.returncode == 0 else [f"the host failed ({run.returncode})"]
        failures += check_bindings(host, engine, work, run.returncode == 0)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--bindings":
        # --bindings <host> <libovelo_engine.so> <host arguments...>
        return run_with_bindings(sys.argv[2], sys.argv[3], sys.argv[3:])
    host, engine, classes = sys.argv[1:4]
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        print("FAIL: ffmpeg is not installed (scripts/install-deps.sh)")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="ovelo_engine_jvm_call") as work:
        chirp = os.path.join(work, "chirp.raw")
        played_path = os.path.join(work, "played.raw")
        subprocess.run([ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"aevalsrc=0.5*sin(2*PI*(100*t+690*t*t)):s={RATE}:d={SECONDS}",
                        "-ac", "1", "-f", "s16le", chirp], check=True)
        env = dict(os.environ, LD_DEBUG="bindings",
                   LD_DEBUG_OUTPUT=os.path.join(work, "bindings"))
        # The host plays the loop back once the whole capture came through.
        run = subprocess.run([host, engine, classes, chirp, played_path, str(2 * SECONDS + 1.5)],
                             env=env, capture_output=True, text=True, timeout=150)
        print(run.stdout, end="")
        print(run.stderr, end="", file=sys.stderr)
        if run.returncode != 0:
            failures.append(f"the host failed ({run.returncode})")
        if "WARNING in native method" in run.stdout + run.stderr:
            failures.append("-Xcheck:jni reported a finding")

        failures += check_bindings(host, engine, work, run.returncode == 0)

        sent = np.fromfile(chirp, dtype="<i2").astype(np.float64)
        played = (np.fromfile(played_path, dtype="<i2").astype(np.float64)
                  if os.path.exists(played_path) else np.zeros(0))
        if len(played) < len(sent):
            failures.append(f"only {len(played)} samples played")
        else:
            lag, scores = windows(sent, played)
            median = float(np.median(scores))
            share = float(np.mean(scores >= 0.9))
            print(f"engine loop: delay {lag} samples ({1000.0 * lag / RATE:.1f} ms), window median "
                  f"{median:.3f}, share at 0.9 {share:.3f}, windows {len(scores)}")
            if median < MEDIAN_FLOOR:
                failures.append(f"window median {median:.3f} below {MEDIAN_FLOOR}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
