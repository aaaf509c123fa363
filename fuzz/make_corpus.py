#!/usr/bin/env python3
"""Writes the seed inputs of receive_path_fuzzer into corpus/, and those of
shm_slot_fuzzer into shm_corpus/.

Each seed is one flag byte (bit 0: little-endian connection; bits 1-2: display
size, see ReceivePathFuzzer.cpp) followed by an encoded CameraImage record:
stamp (2 x u32), width, height, depth (u16), format (string), scale (f64),
pixels (u32 count + bytes), aligned as CDR requires from the start of the record.
Run it again after changing the layout: python3 fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'corpus')
SHM_OUT = os.path.join(HERE, 'shm_corpus')


def align(buf, n):
    while len(buf) % n:
        buf.append(0)


def record(little, width=0, height=0, fmt=b'', pixels=b'', count=None, fmt_len=None,
           fmt_nul=True):
    e = '<' if little else '>'
    b = bytearray()
    b += struct.pack(e + 'II', 7, 9)
    b += struct.pack(e + 'HHH', width, height, 24)
    align(b, 4)
    text = fmt + (b'\0' if fmt_nul else b'')
    b += struct.pack(e + 'I', len(text) if fmt_len is None else fmt_len)
    b += text
    align(b, 8)
    b += struct.pack(e + 'd', 1.0)
    b += struct.pack(e + 'I', len(pixels) if count is None else count)
    b += pixels
    return bytes(b)


def flags(little, size=0):
    return bytes([(1 if little else 0) | (size << 1)])


def picture(n):
    return bytes((i * 37 + 11) % 256 for i in range(n))


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    for little in (True, False):
        order = 'le' if little else 'be'
        # Valid records of several sizes, for each display size.
        seeds[f'valid-empty-{order}'] = flags(little) + record(little)
        seeds[f'valid-3x2-{order}'] = flags(little, 2) + record(little, 3, 2, pixels=picture(18))
        seeds[f'valid-1x1-{order}'] = flags(little, 3) + record(little, 1, 1, pixels=picture(3))
        seeds[f'valid-64x48-{order}'] = flags(little, 1) + record(little, 64, 48,
                                                                  pixels=picture(64 * 48 * 3))
        seeds[f'valid-format-{order}'] = flags(little, 2) + record(little, 3, 2, fmt=b'BGR',
                                                                   pixels=picture(18))
        # Longer than the display (320x240 display, 640x480 worth of bytes is too much
        # for a seed; 3x2 display with 64x48 bytes shows the same).
        seeds[f'larger-than-display-{order}'] = flags(little, 2) + record(
            little, 64, 48, pixels=picture(64 * 48 * 3))
        # Malformed ones.
        seeds[f'huge-count-{order}'] = flags(little) + record(little, count=0xFFFFFFFF,
                                                              pixels=picture(16))
        seeds[f'string-length-huge-{order}'] = flags(little) + record(little, fmt=b'BGR',
                                                                      fmt_len=0x7FFFFFF0)
        seeds[f'string-length-zero-{order}'] = flags(little) + record(little, fmt=b'', fmt_len=0,
                                                                      fmt_nul=False)
        seeds[f'string-no-zero-{order}'] = flags(little) + record(little, fmt=b'BGRX',
                                                                  fmt_nul=False)
        seeds[f'truncated-{order}'] = flags(little, 2) + record(little, 3, 2,
                                                                pixels=picture(18))[:30]
        seeds[f'truncated-pixels-{order}'] = flags(little, 2) + record(
            little, 3, 2, pixels=picture(18))[:-5]
        # The record of one byte order read as the other.
        seeds[f'wrong-order-{order}'] = flags(not little, 2) + record(little, 3, 2,
                                                                      pixels=picture(18))
    seeds['empty-input'] = b''
    seeds['flags-only'] = b'\x01'
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(data)
    print(f'{len(seeds)} seeds in {OUT}')
    shm_seeds()


# The ring of transport/ShmRing.h, words in this host's (little-endian) order.
HEADER, SLOT_HEADER = 128, 64
READY = 2


def ring(records, slot_size=256, slot_count=None, stride=None, lengths=None, states=None,
         magic=0x4d485357, version=1, cut=0):
    count = slot_count if slot_count is not None else len(records) + 1
    stride = stride if stride is not None else SLOT_HEADER + (slot_size + 63) // 64 * 64
    # A claimed slot count the bytes do not hold is cut to what one record needs.
    b = bytearray(HEADER + min(count, len(records) + 1) * stride)
    struct.pack_into('<IIIIQQ', b, 0, magic, version, count, count - 1, slot_size, stride)
    for i, rec in enumerate(records):
        if HEADER + i * stride + SLOT_HEADER > len(b):
            break
        state = states[i] if states else READY
        length = lengths[i] if lengths else len(rec)
        struct.pack_into('<IIQ', b, HEADER + i * stride, state, length, 10 - i)
        start = HEADER + i * stride + SLOT_HEADER
        b[start:start + len(rec)] = rec[:max(0, len(b) - start)]
    return bytes(b[:len(b) - cut] if cut else b)


def shm_seeds():
    os.makedirs(SHM_OUT, exist_ok=True)
    small = record(True, 3, 2, pixels=picture(18))
    seeds = {
        'two-records': b'\x01' + ring([small, small]),
        'big-endian-record': b'\x00' + ring([record(False, 3, 2, pixels=picture(18))]),
        'length-past-slot': b'\x01' + ring([small], lengths=[100000]),
        'length-past-segment': b'\x01' + ring([small], cut=40),
        'slot-count-huge': b'\x01' + ring([small], slot_count=0xFFFFFFFF),
        'stride-short': b'\x01' + ring([small], stride=16),
        'bad-magic': b'\x01' + ring([small], magic=0),
        'reading-and-writing': b'\x01' + ring([small, small, small], states=[3, 1, 2]),
        'malformed-record': b'\x01' + ring([record(True, count=0xFFFFFFFF, pixels=picture(16))]),
        'header-only': b'\x01' + bytes(HEADER),
    }
    for name, data in seeds.items():
        with open(os.path.join(SHM_OUT, name), 'wb') as f:
            f.write(data)
    print(f'{len(seeds)} seeds in {SHM_OUT}')


if __name__ == '__main__':
    main()
