#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_checks into corpus/checks: one file per typical entry,
each an 8-byte header (flags, bounds preset, minimum and maximum length, places) and the
text. Run it again after changing the list; the fuzzer adds its own finds beside these."""
import hashlib
import pathlib
import struct

SEEDS = [
    # (bounds preset, min length, max length, places, text)
    (0, 10, 10, 1, "1234567890"),
    (0, 10, 10, 1, "+123456789"),
    (0, 9, 9, 0, "77010100 1"),
    (3, 2, 12, 2, "45286560000"),
    (4, 1, 5, 0, "50,5"),
    (0, 2, 2, 4, "1.5"),
    (0, 2, 2, 4, "1,51"),
    (1, 1, 6, 3, "0.0009"),
    (1, 1, 6, 3, "100,01"),
    (2, 1, 25, 1, "12.5"),
    (2, 1, 25, 1, "1" + "0" * 25),
    (3, 1, 10, 2, "0.004"),
    (3, 1, 10, 2, "25.466"),
    (0, 1, 10, 2, "0.125"),
    (0, 1, 10, 3, "3.14159"),
    (0, 1, 10, -1, "25.46"),
    (0, 1, 10, 32767, "0.1"),
    (6, 29, 29, 0, "79228162514264337593543950335"),
    (6, 29, 29, 0, "79228162514264337593543950336"),
    (6, 42, 42, 28, "0," + "1234567890" * 4),
    (6, 36, 36, 0, "-0," + "0" * 32 + "1"),
    (6, 1, 1, 0, "1E400"),
    (0, 10, 10, 0, "05.03.2007"),
    (0, 10, 10, 0, "5,3,2007"),
    (0, 10, 10, 0, "31.02.2007"),
    (0, 10, 10, 0, "1.1.30"),
    (0, 19, 19, 0, "12:34:56 78 90:1234"),
    (0, 19, 19, 0, "12:34:56  78 90:1234"),
    (0, 19, 19, 0, "12:34:56 78 90:123a"),
    (0, 8, 8, 0, "01.11.12"),
    (0, 8, 8, 0, ".01"),
    (0, 0, 0, 0, "ФГБУ «Рассвет»"),
    (0, 0, 0, 0, "Федеральное государственное учреждение"),
    (0, 0, 0, 0, " "),
    (0, 0, 0, 0, ""),
    (5, 5, 4, 0, "12345"),
    # Today's cadastral number, the lettered KPP, codes with valid and mistyped control digits.
    (0, 1, 21, 0, "16:50:011105:1234"),
    (0, 9, 9, 0, "7750AB001"),
    (0, 10, 10, 0, "7707083893"),
    (0, 10, 10, 0, "7707083894"),
    (0, 13, 13, 0, "1027700132195"),
    (0, 8, 8, 0, "00032537"),
]


def main():
    out = pathlib.Path(__file__).resolve().parent / "corpus" / "checks"
    out.mkdir(parents=True, exist_ok=True)
    for preset, low, high, places, text in SEEDS:
        data = struct.pack("<BBhhh", 0, preset, low, high, places) + text.encode("utf-8")
        (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
    # Raw bounds (preset 7): NaN and infinity, and a UTF-16 text with a lone surrogate.
    raw = struct.pack("<BBhhh", 0, 7, 1, 5, 2) + struct.pack("<dd", float("nan"), float("inf")) + b"1,5"
    (out / hashlib.sha1(raw).hexdigest()).write_bytes(raw)
    utf16 = struct.pack("<BBhhh", 1, 0, 2, 2, 1) + "1,5".encode("utf-16-le") + b"\x00\xd8"
    (out / hashlib.sha1(utf16).hexdigest()).write_bytes(utf16)


if __name__ == "__main__":
    main()
