#!/usr/bin/env python3
"""Checks that the audio engine library's own archives define no C++ symbol
outside its namespaces.

    check_engine_symbols.py libovelo_rtc_base_logging.a ...

The engine shares a process with the SDK library, which has classes of the
same names with other behaviour. An engine archive that defined, say,
rtc::TimestampAligner (an SDK source built without the engine's namespace
macro, or an SDK archive linked by mistake) could end up bound to the wrong
copy. This reads `nm -C --defined-only` of each archive and fails, naming
them, on global or weak definitions that lie neither in rtc::ovelo,
vrtc::ovelo, ovelo:: or OveloEngine::, nor in a standard or third-party
library's namespace (weak instantiations of their templates); C names must
be the library's exports (cmake/ovelo_engine.map). Symbols of internal linkage
(lower-case nm types) cannot clash and are not checked.
"""
import re
import subprocess
import sys

# Judged on the mangled name, whose outermost scope comes first (the
# demangled form puts a template function's return type before it).
# Special names (vtables, typeinfo, guards, thunks, TLS wrappers, statics
# local to a function) are judged by the name they describe.
# Thunk offsets are mangled with "n" for a negative value.
SPECIAL = re.compile(r"^(Z|T[VTIS]|GV|T[HW]|Thn?\d+_|Tvn?\d+_n?\d+_|Tc(hn?\d+_|vn?\d+_n?\d+_){2}|GR)")
# After "N" and any qualifiers: the first scope of a nested name.
NESTED = re.compile(r"^N[rVKRO]*(.*)$")
ENGINE_SCOPE = re.compile(r"^(3rtc5ovelo|4vrtc5ovelo|5ovelo|11OveloEngine)")
# JNIEnv_ and JavaVM_ are the JDK header's structs, whose inline members are
# the same in any library; norvane::QZAIDenoise is the denoiser library's
# public interface (abstract: a build with the sanitizers' type checks emits
# its type information wherever it is used).
OUTSIDE_SCOPE = re.compile(r"^(St|Sa|Sb|Ss|Si|So|Sd|4absl|9__gnu_cxx|10__cxxabiv1|7testing|7JNIEnv_|7JavaVM_|"
                           r"7norvane11QZAIDenoiseE)")
EXPORTED = re.compile(r"^(create_|destroy_|ovelo_|CreateOveloEngine$|DestroyOveloEngine$|"
                      r"JNI_OnLoad$|JNI_OnUnLoad$|Java_org_vrtc_)")
# Helpers the compiler emits into every object that needs them.
OUTSIDE_C = re.compile(r"^(DW\.ref\.|__clang_call_terminate$)")
LINE = re.compile(r"^[0-9a-fA-F]* ([A-Zuvw]) (.*)$")


def in_engine(mangled):
    rest = mangled[2:]
    while True:
        special = SPECIAL.match(rest)
        if not special:
            break
        if special.group(1) in ("TI", "TS") and rest[2:3] == "F":
            # Type information of a function type (emitted for the undefined
            # behaviour sanitizer's call checks) describes a type, not code,
            # and is the same in any library.
            return True
        rest = rest[special.end():]
    nested = NESTED.match(rest)
    if nested:
        rest = nested.group(1)
    if rest.startswith("St"):
        return True
    return bool(ENGINE_SCOPE.match(rest) or OUTSIDE_SCOPE.match(rest))


# nm prints "archive:member:line" for each symbol with -A.
PREFIXED = re.compile(r"^([^:]*):[^:]*:(.*)$")


def table(archives, demangle):
    """(archive, nm line) of every defined symbol. One nm run for all archives:
    each run loads the linker plugins first, which took longer than reading
    the small archives themselves."""
    args = ["nm", "-A", "--defined-only"] + (["-C"] if demangle else []) + archives
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        match = PREFIXED.match(line)
        if match:
            rows.append((match.group(1), match.group(2)))
    return rows


def main(archives):
    bad = []
    checked = 0
    demangled, raw = table(archives, True), table(archives, False)
    if len(demangled) != len(raw):
        sys.exit("nm listed the archives differently with and without demangling")
    for (archive, line), (_, raw_line) in zip(demangled, raw):
        match = LINE.match(line)
        raw_match = LINE.match(raw_line)
        if not match or not raw_match:
            continue
        name, mangled = match.group(2), raw_match.group(2)
        if not mangled.startswith("_Z"):
            # A C name: only the exports may be global.
            if not EXPORTED.match(name) and not OUTSIDE_C.match(name):
                bad.append(f"{archive}: {name[:300]}")
            continue
        checked += 1
        if not in_engine(mangled):
            bad.append(f"{archive}: {name[:300]}")
    if bad:
        shown = "\n  ".join(bad[:30])
        sys.exit(f"{len(bad)} symbols outside the engine's namespaces, e.g.:\n  {shown}")
    print(f"{checked} C++ symbols in {len(archives)} archives, all in the engine's namespaces")


if __name__ == "__main__":
    main(sys.argv[1:])
