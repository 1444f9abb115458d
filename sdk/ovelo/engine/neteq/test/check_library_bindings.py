#!/usr/bin/env python3
"""Loads the engine library and the SDK library into one process and checks
how they meet.

    check_library_bindings.py <flat_interface_check> <libovelo_engine.so> <libnorvane-rtc.so>

- `nm -D --defined-only` of each library shows only its export list, and no
  name is exported by both (a shared name would bind one library's callers
  to the other's code, depending on load order);
- the C11 caller (flat_interface_check) loads the SDK library, which brings
  the engine as its needed library, then drives the engine's exports; its
  LD_DEBUG=bindings trace shows every binding from the SDK library into the
  engine, which must be exactly the 22 imported functions, and none from the
  engine into the SDK library.
"""
import os
import re
import subprocess
import sys

SDK_IMPORTS = {
    "create_ovelo_netEq_c", "destroy_ovelo_netEq_c", "ovelo_netEq_get_version",
    "ovelo_netEq_insert_packet", "ovelo_netEq_get_audio_and_packet_info",
    "ovelo_netEq_remove_payload_type", "ovelo_netEq_remove_all_payload_types",
    "ovelo_netEq_set_maximum_delay", "ovelo_netEq_set_base_minimum_delay_ms",
    "ovelo_netEq_get_base_minimum_delay_ms", "ovelo_netEq_target_delay_ms",
    "ovelo_netEq_filtered_current_delay_ms", "ovelo_netEq_network_statistics",
    "ovelo_netEq_get_lifetime_statistics", "ovelo_netEq_get_operations_and_state",
    "ovelo_netEq_enable_vad", "ovelo_netEq_disable_vad",
    "ovelo_netEq_last_output_sample_rate_hz", "ovelo_netEq_get_receive_format",
    "ovelo_netEq_enable_nack", "ovelo_netEq_disable_nack", "ovelo_netEq_get_nack_list",
}
ENGINE_EXPORTS = re.compile(r"^(JNI_OnLoad|JNI_OnUnLoad|Java_org_vrtc_\w+|create_\w+|destroy_\w+|"
                            r"ovelo_\w+|CreateOveloEngine|DestroyOveloEngine)$")
# The SDK library also exports its Java class pairs (class path and cached
# class reference per bound class).
SDK_EXPORTS = re.compile(r"^(JNI_OnLoad|JNI_OnUnload|Java_\w+|kClassPath_\w+|g_\w+_clazz)$")
# The engine family's functions, as its C header declares them, and the
# object factory pair.
ENGINE_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include",
                             "ovelo_engine_interface.h")
ENGINE_FUNCTION = re.compile(r"\b((?:create|destroy)_ovelo_engine_c|ovelo_engine_\w+)\(")
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: normal symbol `([^']+)'")


def defined_exports(library):
    output = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                            capture_output=True, text=True).stdout
    names = set()
    for line in output.splitlines():
        parts = line.split()
        if len(parts) == 3:
            names.add(parts[2].split("@")[0])
    return names


def main():
    checker, engine, sdk = sys.argv[1:4]
    failures = []
    engine_names = defined_exports(engine)
    sdk_names = defined_exports(sdk)
    for library, names, allowed in ((engine, engine_names, ENGINE_EXPORTS),
                                    (sdk, sdk_names, SDK_EXPORTS)):
        extra = sorted(n for n in names if not allowed.match(n))
        if extra:
            failures.append(f"{os.path.basename(library)} exports {extra[:10]}")
        print(f"{os.path.basename(library)}: {len(names)} exported names")
    both = sorted(engine_names & sdk_names)
    # The Java entry points have distinct class paths; JNI_OnLoad exists in
    # both by design (each library is a separate Java library).
    both = [n for n in both if n not in ("JNI_OnLoad",)]
    if both:
        failures.append(f"exported by both libraries: {both[:10]}")
    missing = SDK_IMPORTS - engine_names
    with open(ENGINE_HEADER) as header:
        engine_family = set(ENGINE_FUNCTION.findall(header.read()))
    engine_family |= {"CreateOveloEngine", "DestroyOveloEngine"}
    print(f"engine family: {len(engine_family)} functions")
    missing |= engine_family - engine_names
    if missing:
        failures.append(f"the engine does not export {sorted(missing)}")

    env = dict(os.environ, LD_DEBUG="bindings")
    run = subprocess.run([checker, engine, sdk], env=env, capture_output=True, text=True,
                         timeout=120)
    print(run.stdout, end="")
    if run.returncode != 0:
        failures.append(f"the C caller failed ({run.returncode})")
    sdk_to_engine, engine_to_sdk = set(), set()
    for match in BINDING.finditer(run.stderr):
        source, target, name = match.groups()
        if source.endswith(os.path.basename(sdk)) and target.endswith(os.path.basename(engine)):
            sdk_to_engine.add(name)
        if source.endswith(os.path.basename(engine)) and target.endswith(os.path.basename(sdk)):
            engine_to_sdk.add(name)
    print(f"bindings from the SDK library into the engine: {len(sdk_to_engine)}")
    if sdk_to_engine != SDK_IMPORTS:
        failures.append(f"SDK-to-engine bindings differ from the 22 imports: "
                        f"extra {sorted(sdk_to_engine - SDK_IMPORTS)}, "
                        f"missing {sorted(SDK_IMPORTS - sdk_to_engine)}")
    if engine_to_sdk:
        failures.append(f"engine-to-SDK bindings: {sorted(engine_to_sdk)[:10]}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
