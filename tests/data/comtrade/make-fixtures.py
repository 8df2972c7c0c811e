#!/usr/bin/env python3
"""Writes the small COMTRADE records the reader's tests read: one record (two analogue, two
digital channels, four samples at 1 kHz, the third IA sample missing) in each revision and data
file type. Run it here; the files are kept in the tree."""
import math
import struct

IA = [10, -20, None, 30]  # a = 0.5, b = 1 -> 6, -9, NaN, 16
VA = [100, 0, -100, 50]   # a = 2, b = 0  -> 200, 0, -200, 100
TRIP = [0, 0, 1, 1]
CB = [1, 1, 0, 0]
FIRST = "16/12/2026,10:00:00.000000"
TRIGGER = "16/12/2026,10:00:00.002000"


def cfg(revision, data_type, rates="1\r\n1000,4\r\n", tail="1\r\n"):
    year = "" if revision == 1991 else "," + str(revision)
    text = "Relvaro Test,DR1" + year + "\r\n4,2A,2D\r\n"
    if revision == 1991:
        text += "1,IA,A,Feeder 1,A,0.5,1,0,-32767,32767\r\n"
        text += "2,VA,A,Feeder 1,kV,2,0,0,-32767,32767\r\n"
        text += "1,TRIP,0\r\n2,CB,1\r\n"
        first, trigger = "12/16/26,10:00:00.000000", "12/16/26,10:00:00.002000"
    else:
        text += "1,IA,A,Feeder 1,A,0.5,1,0,-32767,32767,600,1,P\r\n"
        text += "2,VA,A,Feeder 1,kV,2,0,0,-32767,32767,110,0.1,S\r\n"
        text += "1,TRIP,,Breaker,0\r\n2,CB,,Breaker,1\r\n"
        first, trigger = FIRST, TRIGGER
    text += "50\r\n" + rates + first + "\r\n" + trigger + "\r\n" + data_type + "\r\n" + tail
    return text


def ascii_dat(missing, stamps=(0, 1000, 2000, 3000)):
    lines = []
    for n in range(4):
        ia = missing if IA[n] is None else str(IA[n])
        lines.append(f"{n + 1},{stamps[n]},{ia},{VA[n]},{TRIP[n]},{CB[n]}")
    return "\r\n".join(lines) + "\r\n"


def binary_dat(kind):
    out = b""
    for n in range(4):
        out += struct.pack("<II", n + 1, n * 1000)
        for raw in (IA[n], VA[n]):
            if kind == "BINARY":
                out += struct.pack("<H", 0x8000) if raw is None else struct.pack("<h", raw)
            elif kind == "BINARY32":
                out += struct.pack("<I", 0x80000000) if raw is None else struct.pack("<i", raw)
            else:
                out += struct.pack("<f", math.nan if raw is None else raw)
        out += struct.pack("<H", TRIP[n] | CB[n] << 1)
    return out


def write(name, cfg_text, dat):
    with open(name + ".cfg", "w", newline="") as f:
        f.write(cfg_text)
    with open(name + ".dat", "wb") as f:
        f.write(dat if isinstance(dat, bytes) else dat.encode())


write("ascii_1991", cfg(1991, "ASCII", tail=""), ascii_dat("99999"))
write("ascii_1999", cfg(1999, "ASCII"), ascii_dat("99999"))
# Times from the data's timestamps (no rate), counted in units of 2 us.
write("ascii_2013", cfg(2013, "ASCII", rates="0\r\n0,4\r\n", tail="2\r\n+1h,+1h\r\n0,0\r\n"),
      ascii_dat("", stamps=(0, 500, 1000, 1500)))
write("binary_1999", cfg(1999, "BINARY"), binary_dat("BINARY"))
write("binary32_2013", cfg(2013, "BINARY32", tail="1\r\n0,0\r\n0,0\r\n"), binary_dat("BINARY32"))
write("float32_2013", cfg(2013, "FLOAT32", tail="1\r\n0,0\r\n0,0\r\n"), binary_dat("FLOAT32"))
