#!/usr/bin/env python3
"""Decodes the first peaks element at or after a byte offset of an mzXML file, as a
second implementation for the tests: prints each m/z and intensity as float.hex(), one
pair per line. Usage: decode_peaks.py FILE OFFSET"""
import base64
import re
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    start = data.index(b"<peaks", int(sys.argv[2]))
    end_tag = data.index(b">", start)
    tag = data[start:end_tag].decode("latin-1")
    attributes = dict(re.findall(r'(\w+)\s*=\s*"([^"]*)"', tag))
    text = data[end_tag + 1:data.index(b"</peaks>", end_tag)]
    raw = base64.b64decode(text)
    if attributes.get("compressionType") == "zlib":
        raw = zlib.decompress(raw)
    code = "d" if attributes.get("precision") == "64" else "f"
    values = struct.unpack(">%d%s" % (len(raw) // struct.calcsize(code), code), raw)
    for i in range(0, len(values), 2):
        print(values[i].hex(), values[i + 1].hex())


if __name__ == "__main__":
    main()
