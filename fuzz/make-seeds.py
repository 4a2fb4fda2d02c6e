#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (run from anywhere; needs ImageMagick's convert
for the grey frames). The image target's seeds are the test pictures in tests/data/qr, which
the replay and `make fuzz` read from there."""
import base64
import os
import struct
import subprocess

ROOT = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(ROOT, "..", "tests", "data", "qr")


def write(target, name, data):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field_bytes(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data


def field_uint(number, value):
    return varint(number << 3) + varint(value)


def link_payload():
    secret = bytes(range(1, 21))
    accounts = [
        (b"alice", b"Mail", 1, 1, 2),
        (b"bob", b"Bank", 2, 2, 2),
        (b"carol", b"Shop", 1, 1, 1),
    ]
    payload = b""
    for name, issuer, algorithm, digits, kind in accounts:
        message = (field_bytes(1, secret) + field_bytes(2, name) + field_bytes(3, issuer) +
                   field_uint(4, algorithm) + field_uint(5, digits) + field_uint(6, kind))
        payload += field_bytes(1, message)
    return payload + field_uint(2, 1) + field_uint(3, 1) + field_uint(4, 0) + field_uint(5, 123456)


URIS = [
    "otpauth://totp/Example:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example",
    "otpauth://totp/ACME%20Co:john.doe%40email.com?secret=HXDMVJECJJWSRB3HWIZR4IFUGFTMXBOZ"
    "&issuer=ACME+Co&algorithm=SHA256&digits=8&period=60",
    "otpauth://TOTP/label?secret=gezdgnbvgy3tqojq&digits=6&period=30&algorithm=sha1",
    "otpauth://hotp/x?secret=JBSWY3DP&counter=1",
    "  otpauth://totp/%E2%82%AC:%C3%A9?secret=JBSW-Y3DP%20EHPK&issuer=%E2%82%AC  ",
    "otpauth://totp/?secret=&issuer=",
]


def seeds_otpauth():
    for i, uri in enumerate(URIS):
        write("fuzz_otpauth_uri", f"uri-{i}", uri)
    write("fuzz_otpauth_uri", "percent", "%41%4%%zz+%C3%28%e2%82%ac")


def seeds_qr_import():
    payload = link_payload()
    link = "otpauth-migration://offline?data=" + base64.b64encode(payload).decode()
    write("fuzz_qr_import", "texts-uris", b"\x00" + "\n".join(URIS[:3]).encode())
    write("fuzz_qr_import", "texts-link", b"\x00" + link.encode())
    write("fuzz_qr_import", "texts-link-percent",
          b"\x00" + link.replace("+", "%2B").replace("=", "%3D").encode())
    write("fuzz_qr_import", "texts-base32", b"\x00JBSWY3DPEHPK3PXP\nnot a code\n")
    write("fuzz_qr_import", "payload-link", b"\x01" + payload)
    write("fuzz_qr_import", "base64-text", b"\x00" + base64.b64encode(b"hello world!?"))


def seeds_input_checks():
    def case(name, number, text):
        write("fuzz_input_checks", name, struct.pack(">Q", number) + text.encode())
    case("base32", 30, "JBSW Y3DP-EHPK 3PXP====")
    case("hex", 60, "0x00:11-22 33aaBB")
    case("pin", 15, "12345678")
    case("title", 120, "Bank2024")
    case("algorithm", 0x10006, "  sha-256 ")
    case("unicode", 0x20208, "\u00a0\u2003Caf\u00e9\u3000")


def session_seed(operation, replies, profile=1, number=0x65000000, key=b"key", text=b"1234",
                 seed=bytes(range(20))):
    out = bytes([operation, profile]) + struct.pack(">I", number)
    for value in (key, text, seed):
        out += bytes([len(value)]) + value
    for reply in replies:
        out += bytes([len(reply)]) + reply
    return out


CHALLENGE = bytes(range(8)) + b"\x90\x00"
OK = b"\x90\x00"


def seeds_token_replies():
    info = b"\x00\x00\x00\x10" + b"8266586100000001" + b"\x00\x00" + struct.pack(">I", 0x65000000) + OK
    write("fuzz_token_replies", "get-info", session_seed(0, [OK, info]))
    write("fuzz_token_replies", "get-info-chained",
          session_seed(0, [OK, info[:10] + b"\x61\x0a", info[10:]]))
    write("fuzz_token_replies", "get-info-wrong-length", session_seed(0x80, [b"\x6c\x1c", info]))
    write("fuzz_token_replies", "factory-reset", session_seed(1, [CHALLENGE, OK, OK]))
    for operation, name, count in [(2, "set-config", 2), (3, "set-time", 1),
                                   (4, "display-timeout", 1), (5, "set-pin", 2),
                                   (6, "remove-pin", 1), (7, "set-seed", 1), (8, "set-title", 1),
                                   (9, "set-customer-key", 1)]:
        write("fuzz_token_replies", name, session_seed(operation, [CHALLENGE, OK] + [OK] * count,
                                                       text=b"1234" if operation == 5 else b"Mail"))
    write("fuzz_token_replies", "wrong-key", session_seed(3, [CHALLENGE, b"\x63\xc2"]))
    write("fuzz_token_replies", "challenge-chained",
          session_seed(10, [bytes(range(4)) + b"\x61\x06", bytes(range(4, 8)) + OK, OK]))
    write("fuzz_token_replies", "not-authenticated", session_seed(0x83, []))
    write("fuzz_token_replies", "removed", session_seed(3, [CHALLENGE, b"\xff\x00"]))


def pcsc_seed(request, answers):
    return bytes([len(request)]) + request + answers


def seeds_pcsc_layer():
    name = b"Pavon7 NFC Sim 00 00"
    present = struct.pack(">I", 0x22)
    atr = bytes.fromhex("3B8F8001804F0CA000000306030001000000006A")
    # list_readers: establish, list (length), list (names), status; connect_token: the same,
    # then connect, then the exchanges.
    listing = (b"\x00" + bytes([len(name)]) + name + b"\x01" + b"\x03" +
               b"\x00" + bytes([len(name)]) + name + b"\x01" + b"\x00\x03")
    status = b"\x00" + present + bytes([len(atr)]) + atr + b"\x01"
    connect = b"\x00\x00"
    info = b"\x00\x00\x00\x10" + b"8266586100000001" + b"\x00\x00" + struct.pack(">I", 0x65000000) + OK
    exchanges = (b"\x00" + bytes([len(info)]) + info + b"\x03" +
                 b"\x00" + bytes([len(CHALLENGE)]) + CHALLENGE + b"\x03" +
                 b"\x00\x02" + OK + b"\x03" + b"\x00\x02" + OK + b"\x03")
    whole = b"\x00" + listing + status + b"\x00" + b"\x00" + listing + status + connect + exchanges + b"\x00"
    write("fuzz_pcsc_layer", "one-token", pcsc_seed(b"", whole))
    write("fuzz_pcsc_layer", "reader-request", pcsc_seed(b"nfc", whole))
    write("fuzz_pcsc_layer", "no-service", pcsc_seed(b"", b"\x04"))
    write("fuzz_pcsc_layer", "no-readers", pcsc_seed(b"sim", b"\x00\x05\x00\x00\x05\x00"))


GUI_CALLS = {
    "readers": {},
    "read_token": {"conn": {"reader": None, "waitSecs": 0}},
    "program_profile": {"req": {"conn": {"reader": "nfc", "waitSecs": 0},
                                "key": {"mode": "hex", "value": "00112233"}, "profile": 1,
                                "seed": {"format": "base32", "value": "JBSWY3DPEHPK3PXP"},
                                "title": "Bank", "settings": {"algorithm": "SHA1", "digits": 6,
                                                              "step": 30, "displayTimeout": 30,
                                                              "time": None}}},
    "set_pin": {"req": {"conn": {"reader": None, "waitSecs": None}, "key": {"mode": "default"},
                        "pin": "1234", "newKey": None}},
    "remove_pin": {"req": [{"reader": None, "waitSecs": 1}, {"mode": "ascii", "value": "k"},
                           None, None]},
    "change_key": {"req": {"conn": {}, "key": {"mode": "default"},
                           "newKey": {"mode": "ascii", "value": "new key"}}},
    "verify_key": {"req": {"conn": {}, "key": {"mode": "ascii", "value": "HARBOR"}}},
    "factory_reset": {"conn": {"reader": "sim", "waitSecs": 2}},
    "sync_time": {"req": {"conn": {}, "key": {"mode": "default"}}},
    "set_display_timeout": {"req": {"conn": {}, "key": {"mode": "default"}}, "seconds": 60},
    "set_trace": {"enabled": True},
    "generate_seed": {"bytes": 20},
    "validate_title": {"title": "Bank2024"},
    "preview_code": {"seed": {"format": "hex", "value": "3132333435363738393031323334353637383930"},
                     "algorithm": "SHA1", "digits": 8, "step": 30},
    "check_seed": {"seed": {"format": "uri", "value": URIS[1]}},
    "parse_uri": {"uri": URIS[0]},
    "qr_screen": {},
}


def seeds_gui(names):
    import json
    for name, args in GUI_CALLS.items():
        index = names.index(name)
        write("fuzz_gui_commands", name, bytes([index, 0]) + json.dumps(args).encode())
    with open(os.path.join(DATA, "png-grey8.png"), "rb") as f:
        png = f.read()
    write("fuzz_gui_commands", "qr_image", bytes([names.index("qr_image"), 1, 0, 0, 0]) + png)
    frame = grey_pixels("png-grey8.png", 90)
    write("fuzz_gui_commands", "qr_frame", bytes([names.index("qr_frame"), 1, 0, 2]) + b"90" +
          bytes([2]) + b"90" + frame)
    write("fuzz_gui_commands", "unknown-name", bytes([0xF0, 7]) + b"verify!" + b"\x00{}")


def grey_pixels(name, size):
    return subprocess.run(["convert", os.path.join(DATA, name), "-resize", f"{size}x{size}!",
                           "-depth", "8", "gray:-"], check=True, capture_output=True).stdout


def seeds_grey_frame():
    for name, size in [("png-grey8.png", 90), ("png-grey8.png", 180), ("two-codes.png", 0),
                       ("no-code.png", 0), ("bent.png", 0)]:
        if size:
            pixels = grey_pixels(name, size)
            width = height = size
        else:
            pixels = subprocess.run(["convert", os.path.join(DATA, name), "-depth", "8", "gray:-"],
                                    check=True, capture_output=True).stdout
            width = int(subprocess.run(["identify", "-format", "%w", os.path.join(DATA, name)],
                                       check=True, capture_output=True).stdout)
            height = len(pixels) // width
        write("fuzz_grey_frame", f"{name[:-4]}-{width}",
              bytes([0]) + struct.pack(">HH", width, height) + bytes([64]) + pixels)
    write("fuzz_grey_frame", "rgb-declared",
          bytes([0x05]) + struct.pack(">HH", 30, 4000) + bytes([7]) + bytes(range(256)) * 8)


NAMES = ["readers", "read_token", "program_profile", "set_pin", "remove_pin", "change_key",
         "verify_key", "factory_reset", "sync_time", "set_display_timeout", "set_trace",
         "generate_seed", "validate_title", "preview_code", "check_seed", "parse_uri",
         "qr_image", "qr_frame", "qr_screen"]

if __name__ == "__main__":
    seeds_otpauth()
    seeds_qr_import()
    seeds_input_checks()
    seeds_token_replies()
    seeds_pcsc_layer()
    seeds_gui(NAMES)
    seeds_grey_frame()
