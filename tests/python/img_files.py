# SPDX-License-Identifier: MIT
"""The Python tests' own GEM IMG files: a file of every header shape the
library lists, written plainly (every plane of every line one bit string),
and small hostile files."""
import random
import struct

import gemimg
from gemimg import Kind

FORMAT_VERSION = 1
XIMG_MARK = b"XIMG"
COLOUR_MODEL_RGB = 0
BIT_STRING = 0x80
LARGEST_COUNT = 255
PALETTE_SCALE = 1000  # an XIMG palette's channels run from 0 to 1000


def header(words, planes, width, height, pattern_length=1, microns=(85, 85)):
    """The eight words of every header."""
    return struct.pack(">8H", FORMAT_VERSION, words, planes, pattern_length, microns[0], microns[1], width,
                       height)


def ximg_palette(planes, seed):
    """2^planes entries of three words of 0 to 1000."""
    rng = random.Random(seed)
    words = [rng.randrange(PALETTE_SCALE + 1) for _ in range(3 * (1 << planes))]
    return struct.pack(f">{len(words)}H", *words)


def bit_string_lines(chunks, chunk_bytes, height, seed):
    """Every line as chunks (planes, or for 16 and 24 planes the pixels'
    bytes in plane-sized pieces) of chunk_bytes random bytes, each one bit
    string."""
    assert chunk_bytes <= LARGEST_COUNT
    rng = random.Random(seed)
    data = bytearray()
    for _ in range(height * chunks):
        data += bytes((BIT_STRING, chunk_bytes)) + rng.randbytes(chunk_bytes)
    return bytes(data)


def st_palette(seed):
    """16 words 0x0RGB, 3 bits a channel."""
    rng = random.Random(seed)
    return struct.pack(">16H", *(rng.randrange(0x1000) & 0x777 for _ in range(16)))


BGR_PIXEL_BYTES = 3  # a BGR-pixel file's records count pixels of 3 bytes


def shape_file(shape: gemimg.HeaderShape, width=21, height=5, seed=1):
    """A whole file of this header shape, width x height random pixels."""
    if shape.kind == Kind.BGR_PIXELS:
        head = header(shape.header_words, shape.planes, width, height, BGR_PIXEL_BYTES) + struct.pack(">H", 3)
        rng = random.Random(seed)
        data = b"".join(bytes((BIT_STRING, width)) + rng.randbytes(BGR_PIXEL_BYTES * width) for _ in range(height))
        return head + data
    head = header(shape.header_words, shape.planes, width, height)
    if shape.kind == Kind.TIMG:
        head += b"TIMG" + struct.pack(">4H", 3, 5, 5, 5)
    elif shape.kind == Kind.ST_PALETTE:
        head += struct.pack(">H", 0x0080) + st_palette(seed)
    elif shape.kind == Kind.STTT_PALETTE:
        head += b"STTT" + struct.pack(">H", 16) + st_palette(seed)
    elif shape.marked:
        head += XIMG_MARK + struct.pack(">H", COLOUR_MODEL_RGB)
        if shape.kind == Kind.XIMG_PALETTE:
            head += ximg_palette(shape.planes, seed)
    elif shape.header_words > 8:
        head += bytes(2 * (shape.header_words - 8))  # the ninth word, never read
    assert len(head) == 2 * shape.header_words
    return head + bit_string_lines(shape.planes, (width + 7) // 8, height, seed)


def shape_name(shape: gemimg.HeaderShape):
    return f"{shape.kind.name.lower()}-{shape.planes}-planes-{shape.header_words}-words"


def basic_file(planes, width, height, records, pattern_length=1):
    """A basic header and the records as given."""
    return header(8, planes, width, height, pattern_length) + bytes(records)
