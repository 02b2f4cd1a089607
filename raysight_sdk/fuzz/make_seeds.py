#!/usr/bin/env python3
"""Writes line_laser_wire_corpus/ beside this script: well-formed requests and replies of the
line-laser protocol, prefixed with the harness's control byte (see line_laser_wire_fuzzer.cpp)."""
import os
import struct

MAGIC = 0x4C4C5352


def request(operation, arguments=b""):
    body = struct.pack("<i", operation) + arguments
    return struct.pack("<II", MAGIC, len(body)) + body


def reply(status, *parts):
    body = struct.pack("<ii", status, len(parts))
    for part in parts:
        body += struct.pack("<I", len(part)) + part
    return struct.pack("<II", MAGIC, len(body)) + body


def control(style, piece=0):
    return bytes([style << 6 | piece])


calibration = struct.pack("<40f", *([800.0, 0, 320, 0, 800, 240, 0, 0, 1] + [0.0] * 5 +
                                    [900.0, 0, 640, 0, 900, 480, 0, 0, 1] + [0.0] * 5 +
                                    [1, 0, 0, 0, 1, 0, 0, 0, 1] + [10.0, 0, 0]))
raw_record = struct.pack("<40i", *([36] + [0] * 9 + [4, 6] + [0] * 18 + [2] + [0] * 9))
hdr = struct.pack("<11i", 3, 1000, 2000, 4000, 0, 0, 10, 20, 30, 0, 0)

seeds = {
    "request_hello": control(0) + request(1),
    "request_set_hdr_in_pieces": control(0, 3) + request(15, hdr),
    "request_set_calibration": control(0) + request(6, calibration),
    "reply_calibration": control(1) + reply(0, calibration),
    "reply_raw_optional": control(3) + reply(0, raw_record, bytes(36 * 4 * 6 * 2)),
    "reply_frame_in_pieces": control(2, 5) + reply(0, struct.pack("<4f", 1, 2, 3, 4), bytes(4)),
    "reply_rejected": control(2) + reply(1),
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "line_laser_wire_corpus")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
