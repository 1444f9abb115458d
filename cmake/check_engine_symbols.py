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
library's namespace (weak instantiations of their templates), nor among the
library's exports (cmake/ovelo_engine.map). Symbols of internal linkage
(lower-case nm types) cannot clash and are not checked.
"""
import re
import subprocess
import sys

ENGINE = re.compile(r"^(rtc::ovelo::|vrtc::ovelo::|ovelo::|OveloEngine::)")
OUTSIDE = re.compile(r"^(std::|__gnu_cxx::|__cxxabiv1::|absl::|testing::|DW\.ref\.)")
EXPORTED = re.compile(r"^(create_|destroy_|ovelo_|CreateOveloEngine$|DestroyOveloEngine$|"
                      r"JNI_OnLoad$|JNI_OnUnLoad$|Java_org_vrtc_)")
# Names that describe another symbol: the described symbol is checked.
WRAPPER = re.compile(r"^(vtable for |typeinfo for |typeinfo name for |VTT for |"
                     r"construction vtable for |guard variable for |non-virtual thunk to |"
                     r"virtual thunk to |covariant return thunk to |TLS init function for |"
                     r"TLS wrapper function for |reference temporary #\d+ for )+")
LINE = re.compile(r"^[0-9a-fA-F]* ([A-Zuvw]) (.*)$")


def table(archive, demangle):
    args = ["nm", "--defined-only"] + (["-C"] if demangle else []) + [archive]
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()


def main(archives):
    bad = []
    checked = 0
    for archive in archives:
        demangled, raw = table(archive, True), table(archive, False)
        if len(demangled) != len(raw):
            sys.exit(f"nm listed {archive} differently with and without demangling")
        for line, raw_line in zip(demangled, raw):
            match = LINE.match(line)
            if not match:
                continue
            name = match.group(2)
            if " _Z" not in raw_line:
                # A C name: only the exports may be global.
                if not EXPORTED.match(name) and not OUTSIDE.match(name):
                    bad.append(f"{archive}: {name}")
                continue
            checked += 1
            name = WRAPPER.sub("", name)
            if not (ENGINE.match(name) or OUTSIDE.match(name)):
                bad.append(f"{archive}: {name}")
    if bad:
        shown = "\n  ".join(bad[:30])
        sys.exit(f"{len(bad)} symbols outside the engine's namespaces, e.g.:\n  {shown}")
    print(f"{checked} C++ symbols in {len(archives)} archives, all in the engine's namespaces")


if __name__ == "__main__":
    main(sys.argv[1:])
