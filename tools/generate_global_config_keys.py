#!/usr/bin/env python3
"""Writes rtc_base/internal/vexo_global_config_keys.inc from a Markdown key list.

The key list has one section per area, introduced by an italic heading with
its key count,

    *Threads and performance* (14 keys)

followed by switch bullets and a key table:

    - Switches, off: `enable_crash_on_dead_lock`, `enable_dead_lock_monitor`.
    - Switches, on: `enable_all_thread_dispatch_monitor`.
    - Switches without a built-in value: `noise_suppression_ex_disable`.

    | Key | Type | Default |
    |---|---|---|
    | `overload_count_threshold` | int64 | 9 |

String defaults too long for a table cell are given on one line starting with
"String defaults that contain the bar character:". Parsing stops at the first
"**...**" heading after the sections.

Usage: generate_global_config_keys.py KEY_LIST.md [OUTPUT.inc]

The output is an X-macro list, one line per key, that the global configuration
expands to declare its fields, give them their defaults and read them, and
that its tests expand to check every default. Re-run after editing the list;
the script refuses a list whose sections do not hold their stated key counts.
"""

import re
import sys

# Keys asked first, in this order, by the denoiser set-up of the constructor.
AI_DENOISE_KEYS = [
    "dump_audio_denoised",
    "noise_suppression_ex_disable",
    "qzai_ans_aec_enable",
    "qzai_ans_aec_dump",
]

# The switches re-read at every room join; they and the three below are
# written while media threads read them, so they are atomic.
RUNTIME_SWITCHES = [
    "loss_based_bwe_enable",
    "enable_limited_avsync",
    "enable_mas",
    "rtc_netEq_v1_enable",
    "enable_smart_perception_render",
    "get_stat_interval_test_ab",
    "enable_worker_clear_pacer_que",
    "enable_video_ncb_jitbuf",
    "enable_screen_ncb_jitbuf",
    "enable_worker_mute_video",
    "enable_worker_mute_screen",
    "enable_vcm_smooth_render_time",
    "enable_video_rqfec",
]
ATOMIC_SWITCHES = set(RUNTIME_SWITCHES) | {
    "enable_video_encode_frame_dropper",
    "dump_audio_denoised",
    "noise_suppression_ex_disable",
    # Refreshed on demand by the audio coding module while other threads read it.
    "enable_neteq_ver2",
}

FIXED_FIELD_NAMES = {
    "enable_opus_celt_cn_patch": "EnableOpusCeltCNPatch",
    "dump_audio_neteq_pcm": "DumpAudioNetEqPCM",
}

# The built-in access-API base URL: scheme and host only. Deployments answer the
# key through the configuration manager; the reserved ".example" domain keeps an
# unconfigured build from talking to anybody's real host.
ACCESS_SDP_URL_DEFAULT = "https://access.norvane.example"

TYPE_KINDS = {
    "int64": "Int64",
    "int32": "Int32",
    "int32, held as int64": "Int32AsInt64",
    "double": "Double",
    "float": "Float",
    "string": "String",
    "switch held as int32 (1 or 0)": "SwitchAsInt32",
    "switch read as int64 (on when not 0)": "SwitchFromInt64",
}


def field_name(key):
    if key in FIXED_FIELD_NAMES:
        return FIXED_FIELD_NAMES[key]
    return "".join(part[:1].upper() + part[1:] for part in key.split("_") if part)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def parse(text):
    sections = []  # (title, stated count, [(key, kind, default literal)])
    long_strings = {}
    current = None
    for line in text.splitlines():
        line = line.strip()
        heading = re.fullmatch(r"\*([^*]+)\* \((\d+) keys\)", line)
        if heading:
            current = (heading.group(1), int(heading.group(2)), [])
            sections.append(current)
            continue
        if line.startswith("**") and sections:
            break
        if line.startswith("String defaults that contain the bar character:"):
            for key, value in re.findall(r'`([^`]+)` = "([^"]*)"', line):
                long_strings[key] = value
            continue
        if current is None:
            continue
        bullet = re.match(r"- Switches(?:, (on|off)| without a built-in value):(.*)", line)
        if bullet:
            default = "true" if bullet.group(1) == "on" else "false"
            for key in re.findall(r"`([^`]+)`", bullet.group(2)):
                kind = "AtomicSwitch" if key in ATOMIC_SWITCHES else "Switch"
                current[2].append((key, kind, default))
            continue
        row = re.fullmatch(r"\| `([^`]+)` \| ([^|]+) \| ([^|]*) \|", line)
        if row:
            key, type_text, default_text = row.group(1), row.group(2).strip(), row.group(3).strip()
            current[2].append((key, TYPE_KINDS[type_text], default_text))
    return sections, long_strings


def default_literal(key, kind, text, long_strings):
    if kind in ("Switch", "AtomicSwitch"):
        return text
    if kind == "SwitchFromInt64":
        return {"on": "true", "off": "false"}[text]
    if kind == "String":
        if key in long_strings:
            return c_string(long_strings[key])
        if key == "vexo_access_sdp_url":
            return c_string(ACCESS_SDP_URL_DEFAULT)
        if text.startswith('""'):
            return '""'
        quoted = re.fullmatch(r'"([^"]*)"', text)
        if not quoted:
            raise ValueError(f"{key}: cannot read string default {text!r}")
        return c_string(quoted.group(1))
    if text == "none":
        # No built-in value: 0 keeps the feature it tunes inactive.
        return "0"
    if kind in ("Double", "Float"):
        value = float(text)
        literal = repr(value)
        return literal + "f" if kind == "Float" else literal
    int(text)
    return text


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        sections, long_strings = parse(f.read())

    entries = []
    seen = set()
    for title, stated, keys in sections:
        if len(keys) != stated:
            raise SystemExit(f"section {title!r}: {len(keys)} keys found, {stated} stated")
        for key, kind, default in keys:
            if key in seen:
                raise SystemExit(f"key {key} listed twice")
            seen.add(key)
            entries.append((title, key, kind, default_literal(key, kind, default, long_strings)))

    names = [field_name(key) for _, key, _, _ in entries]
    if len(set(names)) != len(names):
        raise SystemExit("two keys map to one field name")
    missing = [k for k in AI_DENOISE_KEYS + RUNTIME_SWITCHES if k not in seen]
    if missing:
        raise SystemExit(f"keys missing from the list: {missing}")

    by_key = {key: (kind, literal) for _, key, kind, literal in entries}
    out = [
        "// Generated by tools/generate_global_config_keys.py from the configuration",
        "// key list; edit the list and re-run the script rather than this file.",
        "//",
        "// One line per configuration key read by VexoGlobalConfig:",
        "//   VEXO_CONFIG_AI_KEY(Kind, FieldName, \"key\", default)  asked first, in order",
        "//   VEXO_CONFIG_KEY(Kind, FieldName, \"key\", default)     asked after them",
        "// Kind names a reading rule in rtc_base/vexo_global_config.h.",
        f"// {len(entries)} keys.",
        "",
        "// Denoiser set-up.",
    ]
    for key in AI_DENOISE_KEYS:
        kind, literal = by_key[key]
        out.append(f'VEXO_CONFIG_AI_KEY({kind}, {field_name(key)}, "{key}", {literal})')
    last_title = None
    for title, key, kind, literal in entries:
        if key in AI_DENOISE_KEYS:
            continue
        if title != last_title:
            out.append("")
            out.append(f"// {title}.")
            last_title = title
        out.append(f'VEXO_CONFIG_KEY({kind}, {field_name(key)}, "{key}", {literal})')
    text = "\n".join(out) + "\n"

    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
