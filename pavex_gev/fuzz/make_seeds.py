#!/usr/bin/env python3
"""Writes the seed corpus of pavex_gev_gvcp_fuzzer: short sessions of valid GVCP packets."""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "gvcp_corpus"


def command(code, payload, flags=1, request_id=1):
    return bytes([0x42, flags]) + struct.pack(">HHH", code, len(payload), request_id) + payload


def packet(application, tens_of_ms, data):
    return bytes([application | tens_of_ms << 1]) + struct.pack(">H", len(data)) + data


SEEDS = {
    "discovery": packet(0, 0, command(0x02, b"", 0x11)),
    "readreg_bootstrap": packet(0, 0, command(0x80, struct.pack(">III", 0, 0x938, 0xA00))),
    "take_control_write_exposure": packet(0, 0, command(0x82, struct.pack(">II", 0xA00, 2)))
    + packet(0, 1, command(0x82, struct.pack(">If", 0x10800, 1000.0), request_id=2)),
    # Three HDR steps, the second selected and its exposure and LED current written, the
    # count read back.
    "hdr_steps": packet(
        0,
        0,
        command(0x82, struct.pack(">10I", 0xA00, 2, 0x10070, 3, 0x10074, 1, 0x10078, 20000,
                                  0x1007C, 3)),
    )
    + packet(0, 0, command(0x80, struct.pack(">I", 0x10070), request_id=2)),
    "readmem_url_and_xml": packet(0, 0, command(0x84, struct.pack(">IHH", 0x200, 0, 512)))
    + packet(0, 0, command(0x84, struct.pack(">IHH", 0x100000, 0, 512), request_id=2)),
    "writemem_user_name": packet(0, 0, command(0x82, struct.pack(">II", 0xA00, 3)))
    + packet(0, 0, command(0x86, struct.pack(">I", 0xE8) + b"camera one" + bytes(6), request_id=2)),
    "second_application_denied": packet(0, 0, command(0x82, struct.pack(">II", 0xA00, 1)))
    + packet(1, 0, command(0x80, struct.pack(">I", 0)))
    + packet(1, 127, command(0x82, struct.pack(">II", 0xA00, 2), request_id=3)),
    "acquire_and_resend": packet(
        0,
        0,
        command(0x82, struct.pack(">8I", 0xA00, 2, 0xD18, 0x7F000001, 0xD00, 50000, 0x10014, 1)),
    )
    + packet(0, 0, command(0x40, struct.pack(">HHII", 0, 1, 0, 30), 0, request_id=2)),
    # Multi-part on, Intensity enabled, the payload size read, and packets of the multi-part
    # block (number 2) asked for again with extended ids.
    "multipart_components_and_extended_resend": packet(
        0,
        0,
        command(0x82, struct.pack(">8I", 0xA00, 2, 0xD24, 0x40, 0x10060, 1, 0x10064, 1)),
    )
    + packet(0, 0, command(0x80, struct.pack(">II", 0x1000C, 0xD20), request_id=2))
    + packet(0, 0, command(0x40, struct.pack(">HHIIQ", 0, 0, 0, 30, 2), 0x10, request_id=3)),
}

if __name__ == "__main__":
    CORPUS.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (CORPUS / name).write_bytes(data)
