#!/usr/bin/python3
"""Reference reader of STUN and TURN URIs, written from RFC 7064 and RFC 7065.

    stunURI = scheme ":" host [ ":" port ]          scheme = "stun" / "stuns"
    turnURI = scheme ":" host [ ":" port ]
              [ "?transport=" transport ]           scheme = "turn" / "turns"
    transport = "udp" / "tcp" / transport-ext       transport-ext = 1*unreserved
    host and port as in RFC 3986 (IP-literal / IPv4address / reg-name; *DIGIT)

Run without arguments, it prints a corpus of URIs (the RFCs' examples, a
generated set of valid ones and a set broken in one place each) with the
reading of each, one per line, tab separated:

    uri  verdict  kind  host  port  transport  deviations

verdict is "ok" or "refused" under the RFCs; kind, host, port and transport
describe an accepted URI (transport "-" for STUN, the default port filled
in, "tls" for turns as RFC 7065 section 3 says). deviations names the rules
in which the SDK knowingly differs from the RFCs for that URI (comma
separated, "-" for none):

    scheme-case      the SDK takes scheme words in lower case only (RFC 3986
                     schemes are case-insensitive)
    port-range       the SDK wants a port of 1..65535 (the RFC grammar allows
                     any run of digits, even none)
    transport-value  the SDK takes udp and tcp only (any letter case)
    stun-query       the SDK accepts and ignores "?transport=" on stun URIs
    lax-host         the SDK does not check the host's characters, nor that
                     a bracketed host is an IPv6 address, nor what follows
                     the closing bracket when no colon does
    extra-query      with more than one "?" the SDK takes no transport
                     parameter and reads the URI before the first "?"
"""

import ipaddress
import random
import re
import sys

UNRESERVED = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~"
SUB_DELIMS = "!$&'()*+,;="
SCHEMES = {"stun": 3478, "stuns": 3478, "turn": 3478, "turns": 5349}


def is_reg_name(text):
    # RFC 3986: *( unreserved / pct-encoded / sub-delims )
    return re.fullmatch(r"(?:[%s%s]|%%[0-9A-Fa-f]{2})*" % (re.escape(UNRESERVED), re.escape(SUB_DELIMS)),
                        text) is not None


def is_ipv4(text):
    return re.fullmatch(r"(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}",
                        text) is not None


def is_ipv6(text):
    if "%" in text:
        return False
    try:
        ipaddress.IPv6Address(text)
        return True
    except ValueError:
        return False


def read(uri):
    """(verdict, kind, host, port, transport, deviations) under the RFCs."""
    deviations = []
    refused = ("refused", "-", "-", "-", "-")
    m = re.fullmatch(r"([A-Za-z][A-Za-z0-9+.-]*):(.*)", uri, re.S)
    if not m:
        return refused + (deviations,)
    scheme, rest = m.group(1), m.group(2)
    if scheme.lower() not in SCHEMES:
        return refused + (deviations,)
    if scheme != scheme.lower():
        deviations.append("scheme-case")
    scheme = scheme.lower()
    query = None
    if "?" in rest:
        rest, query = rest.split("?", 1)
    transport = "udp"
    if query is not None:
        if "?" in query:
            deviations.append("extra-query")
        if scheme.startswith("stun"):
            deviations.append("stun-query")
            # Read as the TURN grammar would, then ignored.
        if not query.startswith("transport="):
            return refused + (deviations,)
        value = query[len("transport="):]
        if not value or any(c not in UNRESERVED for c in value):
            return refused + (deviations,)
        if value.lower() not in ("udp", "tcp"):
            deviations.append("transport-value")
        transport = value.lower()
    if scheme.startswith("stun"):
        transport = "-"
    if scheme == "turns":
        transport = "tls"
    if rest.startswith("["):
        m = re.fullmatch(r"\[([^\]]*)\](.*)", rest, re.S)
        if not m or not m.group(1):
            return refused + (deviations,)
        host, after = m.group(1), m.group(2)
        if after and not after.startswith(":"):
            return refused + (deviations + ["lax-host"],)
        if after and not re.fullmatch(r":\d*", after):
            return refused + (deviations,)
        if not is_ipv6(host):
            return refused + (deviations + ["lax-host"],)
        port = after[1:] if after else None
    else:
        m = re.fullmatch(r"([^:]*)(?::(\d*))?", rest, re.S)
        if not m:
            return refused + (deviations,)
        host, port = m.group(1), m.group(2)
        # An empty reg-name is allowed by RFC 3986, but a STUN/TURN server
        # needs a host: RFC 7064 and 7065 both say the host is required.
        if not host:
            return refused + (deviations,)
        if not (is_ipv4(host) or is_reg_name(host)):
            return refused + (deviations + ["lax-host"],)
    if port is not None and (port == "" or not 1 <= int(port) <= 65535):
        deviations.append("port-range")
    port_value = SCHEMES[scheme] if port in (None, "") else int(port)
    kind = "stun" if scheme.startswith("stun") else "turn"
    return ("ok", kind, host, str(port_value), transport, deviations)


def corpus(seed):
    rng = random.Random(seed)
    uris = [
        # RFC 7064 section 3.3 and RFC 7065 section 3.3.
        "stun:example.org",
        "stuns:example.org",
        "stun:example.org:8000",
        "turn:example.org",
        "turns:example.org",
        "turn:example.org:8000",
        "turn:example.org?transport=udp",
        "turn:example.org?transport=tcp",
        "turns:example.org?transport=tcp",
    ]
    hosts = ["example.org", "turn-1.example.net", "a", "192.0.2.1", "[::1]", "[2001:db8::7]",
             "[2001:db8:0:0:1:0:0:1]", "[::ffff:192.0.2.5]", "x_y~z.test"]
    ports = ["", ":1", ":3478", ":5349", ":65535", ":443"]
    transports = ["", "?transport=udp", "?transport=tcp", "?transport=UDP", "?transport=Tcp"]
    for _ in range(400):
        scheme = rng.choice(list(SCHEMES))
        transport = rng.choice(transports) if scheme.startswith("turn") else ""
        uris.append(scheme + ":" + rng.choice(hosts) + rng.choice(ports) + transport)
    broken_parts = [
        ("scheme", ["STUN", "Turn", "turnss", "http", "", "stun ", "sturn"]),
        ("host", ["", "[::1", "[]", "[::1]]", "[::1]x", "host name", "us@er", "[not-v6]", "h%zz"]),
        ("port", [":", ":0", ":65536", ":99999999999", ":+3478", ":-1", ": 3478", ":3478 ",
                  ":34a", ":3478:1"]),
        ("transport", ["?transport=tls", "?transport=", "?transport", "?proto=udp", "?", "?transport=sctp",
                       "?transport=udp?x", "?transport=u dp", "?Transport=udp"]),
    ]
    for _ in range(400):
        scheme = rng.choice(list(SCHEMES))
        parts = {"scheme": scheme, "host": rng.choice(hosts), "port": rng.choice(ports),
                 "transport": rng.choice(transports) if scheme.startswith("turn") else ""}
        which, values = rng.choice(broken_parts)
        parts[which] = rng.choice(values)
        uri = parts["scheme"] + ":" + parts["host"] + parts["port"] + parts["transport"]
        uris.append(uri)
    uris += ["stunexample.org", "stun:", "turn:", ":example.org"]
    seen = set()
    return [u for u in uris if not (u in seen or seen.add(u))]


def main():
    for uri in corpus(seed=7065):
        verdict, kind, host, port, transport, deviations = read(uri)
        fields = [uri, verdict, kind, host, port, transport, ",".join(deviations) or "-"]
        if any("\t" in f or "\n" in f for f in fields):
            continue
        print("\t".join(fields))


if __name__ == "__main__":
    main()
