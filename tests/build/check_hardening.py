#!/usr/bin/env python3
"""Reads built programs and libraries with readelf and fails unless each one is hardened as a
distribution builds it:

- position-independent (a PIE program; a shared object without text relocations);
- full RELRO: a GNU_RELRO segment and every symbol bound at start (BIND_NOW);
- the system libraries linked shared: no static copy of libcrypto, zlib, libpng, libjpeg,
  libwebp or the C++ runtime inside;
- stack protector: the canary check is called;
- with --fortify: fortified (__*_chk) calls, where the code calls any libc function that has
  a fortified form.

  check_hardening.py [--fortify] [--allow ITEM:FILE]... FILE...

--allow relaxes one item (pie, static) for one file, for builds that chose to give it up."""

import argparse
import re
import subprocess
import sys
from pathlib import Path

# libc functions with a fortified __<name>_chk form.
FORTIFIABLE = {
    "asprintf", "confstr", "dprintf", "explicit_bzero", "fdelt", "fgets", "fgets_unlocked",
    "fgetws", "fprintf", "fread", "fread_unlocked", "fwprintf", "getcwd", "getdomainname",
    "getgroups", "gethostname", "getlogin_r", "gets", "getwd", "longjmp", "mbsnrtowcs",
    "mbsrtowcs", "mbstowcs", "memcpy", "memmove", "mempcpy", "memset", "poll", "ppoll",
    "pread", "pread64", "printf", "read", "readlink", "readlinkat", "realpath", "recv",
    "recvfrom", "snprintf", "sprintf", "stpcpy", "stpncpy", "strcat", "strcpy", "strncat",
    "strncpy", "swprintf", "syslog", "ttyname_r", "vasprintf", "vdprintf", "vfprintf",
    "vfwprintf", "vprintf", "vsnprintf", "vsprintf", "vswprintf", "vsyslog", "vwprintf",
    "wcpcpy", "wcpncpy", "wcrtomb", "wcscat", "wcscpy", "wcsncat", "wcsncpy", "wcsnrtombs",
    "wcsrtombs", "wcstombs", "wctomb", "wmemcpy", "wmemmove", "wmempcpy", "wmemset", "wprintf",
}

# What a static copy of each library leaves behind: function names it defines (seen when the
# symbol table is kept, as in every build of this project) and, for libcrypto, a text that its
# start-up code always carries (seen in stripped files too).
STATIC_COPIES = [
    ("libcrypto", re.compile(r"^(ossl_|EVP_|OPENSSL_|CRYPTO_|ERR_|BIO_)"), 40, b"OPENSSL_ia32cap"),
    ("zlib", re.compile(r"^(inflate|deflate)(Init2?_|End|Reset)?$"), 3, b" inflate 1."),
    ("libpng", re.compile(r"^png_"), 20, b"libpng version 1."),
    ("libjpeg", re.compile(r"^jpeg_"), 20, b"libjpeg-turbo version"),
    ("libwebp", re.compile(r"^WebP"), 20, None),
    ("the C++ runtime", re.compile(r"^(__cxa_throw|__gxx_personality_v0|_ZSt9terminatev)$"), 1,
     None),
]


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout


class Elf:
    def __init__(self, path):
        self.path = path
        self.header = readelf("-h", path)
        self.dynamic = readelf("-d", path)
        self.segments = readelf("-l", path)
        self.imports = set()
        self.defined = set()
        for line in readelf("-s", path).splitlines():
            fields = line.split()
            if len(fields) < 8 or not fields[0].endswith(":") or fields[3] != "FUNC":
                continue
            name = fields[7].split("@")[0]
            (self.imports if fields[6] == "UND" else self.defined).add(name)
        self.data = Path(path).read_bytes()

    def is_shared_object(self):
        return "DYN (Shared object file)" in self.header

    def is_pie(self):
        return "DYN (Position-Independent Executable file)" in self.header or (
            "Type:" in self.header and "DYN" in self.header and "INTERP" in self.segments)


def problems_of(elf, fortify, allowed):
    found = []
    if "pie" not in allowed:
        if elf.is_shared_object():
            if "TEXTREL" in elf.dynamic:
                found.append("shared object with text relocations (not position-independent)")
        elif not elf.is_pie():
            found.append("not a position-independent executable")
    if "GNU_RELRO" not in elf.segments:
        found.append("no RELRO segment")
    if not re.search(r"\(FLAGS\)\s+.*BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b|\(BIND_NOW\)",
                     elf.dynamic):
        found.append("no BIND_NOW (only partial RELRO)")
    if "static" not in allowed:
        for library, names, least, text in STATIC_COPIES:
            count = sum(1 for name in elf.defined if names.search(name))
            if count >= least or (text is not None and text in elf.data):
                found.append(f"carries a static copy of {library}")
    known = elf.imports | elf.defined
    if "__stack_chk_fail" not in known:
        found.append("no stack protector (__stack_chk_fail is never called)")
    if fortify:
        fortified = {n for n in known if n.startswith("__") and n.endswith("_chk")} - {
            "__stack_chk_fail"}
        plain = sorted(n for n in elf.imports if n in FORTIFIABLE)
        if plain and not fortified:
            found.append("no fortified calls, only plain ones: " + ", ".join(plain[:8]))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fortify", action="store_true",
                        help="expect fortified calls (an optimised build with _FORTIFY_SOURCE)")
    parser.add_argument("--allow", action="append", default=[], metavar="ITEM:FILE",
                        help="do not check ITEM (pie, static) of FILE")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()

    allowed = {}
    for entry in options.allow:
        item, _, name = entry.partition(":")
        allowed.setdefault(Path(name).name, set()).add(item)

    failed = False
    for path in options.files:
        elf = Elf(path)
        name = Path(path).name
        problems = problems_of(elf, options.fortify, allowed.get(name, set()))
        relaxed = sorted(allowed.get(name, set()))
        note = f" (not checked: {', '.join(relaxed)})" if relaxed else ""
        if problems:
            failed = True
            print(f"FAIL {name}{note}")
            for problem in problems:
                print(f"     - {problem}")
        else:
            print(f"ok   {name}{note}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
