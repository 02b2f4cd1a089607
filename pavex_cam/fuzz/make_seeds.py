#!/usr/bin/env python3
"""Writes the seed corpora beside this script: camera_replies_corpus/ (sessions of a
well-behaved camera in the layout of camera_replies_fuzzer.cpp) and camera_records_corpus/
(records in the layout of camera_records_fuzzer.cpp). Run from anywhere."""
import os
import struct

ACCEPTED, REJECTED, DECLINED = 20000001, 20000002, 20000003
CALLS = ["set_capture_mode", "resolutions", "calibration", "float_getter", "float_setter",
         "int_getter", "int_setter", "standard_plane", "capture_and_getters", "brightness",
         "device_texts", "network_speed", "calibration_frames", "original_calibration",
         "pose_transforms", "capture_settings", "reconnect", "connect_again"]
GRAY = (16, 12)
RGB = (16, 12)
ODD_RGB = (17, 13)  # a colour sensor whose pixel count is not a multiple of 4


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def block(payload):
    return i32(len(payload)) + payload


def reply(code=ACCEPTED, *payloads):
    return block(i32(code)) + b"".join(block(p) for p in payloads)


def calibration():
    gray = f32(40, 0, GRAY[0] / 2, 0, 40, GRAY[1] / 2, 0, 0, 1)
    rgb = f32(42, 0, RGB[0] / 2, 0, 42, RGB[1] / 2, 0, 0, 1)
    distortion = f32(0.01, -0.002, 0, 0, 0)
    return gray + distortion + rgb + distortion + f32(1, 0, 0, 0, 1, 0, 0, 0, 1) + f32(5, 0, 0)


def connect_replies(gray=GRAY, rgb=RGB):
    return [reply(ACCEPTED, bytes(range(1, 9))),
            reply(ACCEPTED, calibration()),
            reply(ACCEPTED, i32(gray[0]), i32(gray[1])),
            reply(ACCEPTED, i32(rgb[0]), i32(rgb[1]))]


def frame(mode, rgb=RGB):
    pixels = GRAY[0] * GRAY[1]
    depth = f32(*[600.0 + i for i in range(pixels)])
    brightness = bytes(i % 256 for i in range(pixels))
    colour = bytes(i % 251 for i in range(rgb[0] * rgb[1] * 3))
    blocks = [depth, brightness] + ([colour] if mode else [])
    return reply(ACCEPTED, *blocks)


def session(calls, connections, piece=0, connect=True):
    data = bytes([piece | (0 if connect else 0x80), len(calls)])
    for name, argument in calls:
        data += bytes([CALLS.index(name), argument])
    for connection in connections:
        data += struct.pack("<H", len(connection)) + connection
    return data


def raw_calibration_set():
    counts = [4, 1] + [0] * 8
    sizes = [GRAY[1], GRAY[0], RGB[1], RGB[0]] + [0] * 16
    types = [0, 1] + [0] * 8
    images = bytes(4 * GRAY[0] * GRAY[1]) + bytes(RGB[0] * RGB[1] * 3)
    return reply(ACCEPTED, i32(*counts) + i32(*sizes) + i32(*types), images)


seeds = {
    "connect_disconnect": session([], connect_replies() + [reply()]),
    "connect_rejected": session([], [reply(REJECTED)]),
    "not_connected": session([("float_getter", 0), ("capture_and_getters", 0), ("int_setter", 3)],
                             [reply(ACCEPTED, f32(3.0)), reply()], connect=False),
    "capture_gray": session([("capture_and_getters", 1)],
                            connect_replies() + [frame(0), reply(ACCEPTED, i32(0)), reply()]),
    "capture_half_colour_in_pieces": session(
        [("set_capture_mode", 1), ("capture_and_getters", 1)],
        connect_replies() + [frame(1), reply(ACCEPTED, i32(0)), reply()], piece=3),
    "capture_full_colour_hdr": session(
        [("set_capture_mode", 2), ("capture_and_getters", 2)],
        connect_replies() + [frame(2), reply(ACCEPTED, i32(0)), reply()]),
    "capture_full_colour_odd_size": session(
        [("set_capture_mode", 2), ("capture_and_getters", 1)],
        connect_replies(rgb=ODD_RGB) + [frame(2, ODD_RGB), reply(ACCEPTED, i32(0)), reply()]),
    "brightness_odd_size": session(
        [("brightness", 0)],
        connect_replies(rgb=ODD_RGB) +
        [reply(ACCEPTED, bytes((ODD_RGB[0] // 2) * (ODD_RGB[1] // 2) * 3)), reply()]),
    "no_colour_sensor_half_view": session(
        [("set_capture_mode", 1), ("capture_and_getters", 1)],
        connect_replies(rgb=(-1, -1)) + [frame(0), reply(ACCEPTED, i32(0)), reply()]),
    "settings": session(
        [("float_getter", 0), ("int_getter", 2), ("int_getter", 5), ("float_setter", 1),
         ("int_setter", 4), ("standard_plane", 1), ("int_getter", 0)],
        connect_replies() + [reply(ACCEPTED, f32(12.5)), reply(ACCEPTED, i32(1), f32(2.5), i32(7)),
                             reply(ACCEPTED, i32(3) + i32(1, 2, 3, 4, 5, 0) + i32(5, 4, 3, 2, 1, 0)),
                             reply(), reply(), reply(ACCEPTED, f32(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 9)),
                             reply(DECLINED), reply()]),
    "device_texts": session(
        [("device_texts", 0), ("device_texts", 2), ("original_calibration", 0)],
        connect_replies() + [reply(ACCEPTED, b"1.2.3".ljust(500, b"\0")),
                             reply(ACCEPTED, b"00:11:22:33:44:55".ljust(500, b"\0")),
                             reply(ACCEPTED, bytes(range(256)) * 2 + bytes(16)), reply()]),
    "calibration_frames": session([("calibration_frames", 0)],
                                  connect_replies() + [raw_calibration_set(), reply()]),
    "brightness_and_reconnect": session(
        [("brightness", 0), ("reconnect", 0)],
        connect_replies() + [reply(ACCEPTED, bytes(RGB[0] * RGB[1] * 3 // 4)), reply()] +
        connect_replies((8, 6), (9, 7)) + [reply()]),
}



def raw_record(counts, sizes, types):
    return i32(*(counts + [0] * (10 - len(counts)))) + \
        i32(*(sizes + [0] * (20 - len(sizes)))) + i32(*(types + [0] * (10 - len(types))))


def records(raw, sides, depth_samples):
    return raw + calibration() + bytes(sides) + f32(*depth_samples)


record_seeds = {
    "calibration_set": records(raw_record([4, 1], [12, 16, 12, 16], [0, 1]), [15, 11, 15, 11],
                               [600.0 + i for i in range(64)]),
    "all_types": records(raw_record([1, 2, 3, 4], [1, 2, 3, 4, 5, 6, 7, 8], [0, 1, 2, 3]),
                         [7, 5, 9, 3], [900.0] * 16),
    "odd_colour_size": records(raw_record([1], [1200, 1920], [3]), [16, 12, 64, 48], [1000.0] * 8),
}

here = os.path.dirname(os.path.abspath(__file__))
for folder_name, corpus in (("camera_replies_corpus", seeds),
                            ("camera_records_corpus", record_seeds)):
    folder = os.path.join(here, folder_name)
    os.makedirs(folder, exist_ok=True)
    for name, data in corpus.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
