#!/usr/bin/env python3
"""Fails when a program that starts the picture search process carries picture code itself:
every picture from outside is decoded and searched in that process alone, so the programs must
link none of the decoders, the QR readers or the search's own side.

  check_no_picture_code.py PROGRAM...

Reads the dynamic section (no picture library needed) and the symbol table (none of the picture
library's functions, nor of the libraries it links statically, defined)."""

import re
import subprocess
import sys

PICTURE_LIBRARIES = re.compile(r"lib(ZXing|zbar|png|jpeg|webp|gif)[.-]")
PICTURE_SYMBOLS = re.compile(
    r"^(pavon7::(decode_qr_grids|decode_qr_image|decode_image|decode_image_reduced|to_grey8|"
    r"run_qr_search_process|detail::read_with_second_reader)\(|ZXing::|stbi_|DGif|zbar_)")


def main():
    failed = False
    for program in sys.argv[1:]:
        dynamic = subprocess.run(["readelf", "-W", "-d", program], check=True, capture_output=True,
                                 text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        libraries = [name for name in needed if PICTURE_LIBRARIES.match(name)]
        symbols = subprocess.run(["nm", "-C", "--defined-only", program], check=True,
                                 capture_output=True, text=True).stdout
        defined = sorted({line.split(" ", 2)[2] for line in symbols.splitlines()
                          if line.count(" ") >= 2 and PICTURE_SYMBOLS.match(line.split(" ", 2)[2])})
        for name in libraries:
            print(f"{program}: links {name}")
        for name in defined[:10]:
            print(f"{program}: defines {name}")
        failed |= bool(libraries or defined)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
