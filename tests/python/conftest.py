# SPDX-License-Identifier: MIT
"""What the Python tests share: the samples, imgtool (the reference, through
the filter module) and file objects that cannot seek.

CTest runs them with the built package first on PYTHONPATH and IMGTOOL
naming the tool; by hand:

    PYTHONPATH=build/python IMGTOOL=build/host/tool/imgtool python3 -m pytest tests/python
"""
import io
import json
import os
import pathlib
import subprocess

import pytest
from PIL import Image

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = sorted((SOURCE_DIR / "samples").glob("*.img")) + sorted(
    (SOURCE_DIR / "samples" / "ximg").glob("*.img"))
IMGTOOL = os.environ.get("IMGTOOL", str(SOURCE_DIR / "build" / "host" / "tool" / "imgtool"))


def sample_id(path):
    return str(path.relative_to(SOURCE_DIR / "samples"))


# A sanitized build preloads the sanitizer runtime into Python
# (tests/python/CMakeLists.txt); imgtool carries its own.
TOOL_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def run_imgtool(*arguments):
    """imgtool's answer; a failure fails the test with its message."""
    done = subprocess.run([IMGTOOL, *map(str, arguments)], capture_output=True, env=TOOL_ENVIRONMENT)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


def imgtool_info(path):
    return json.loads(run_imgtool("info", "--json", path))


def imgtool_png(path, folder):
    """imgtool's conversion of path to a PNG in folder: an indexed PNG with
    the file's palette, or an RGB one."""
    out = pathlib.Path(folder) / (pathlib.Path(path).stem + ".png")
    run_imgtool("convert", path, out)
    return out


def rgb_of(info, palette, rows):
    """The decoded lines as RGB bytes, by the layout gemimg documents (a
    value past the palette black)."""
    black = (0, 0, 0)
    out = bytearray()
    for row in rows:
        for x in range(info.width):
            if info.bits_per_pixel == 24:
                out += row[3 * x : 3 * x + 3]
                continue
            if info.bits_per_pixel == 1:
                value = row[x // 8] >> (7 - x % 8) & 1
            elif info.bits_per_pixel == 4:
                value = row[x // 2] >> (0 if x % 2 else 4) & 0xF
            else:
                value = row[x]
            out += bytes(palette[value] if value < len(palette) else black)
    return bytes(out)


def png_rgb(path):
    with Image.open(path) as png:
        return png.convert("RGB").tobytes()


class UnseekableReader(io.RawIOBase):
    """A stream that reads as a pipe does: no seek, no tell, and at most
    piece bytes a read."""

    def __init__(self, data, piece=4096):
        self._data = memoryview(bytes(data))
        self._at = 0
        self._piece = piece

    def readable(self):
        return True

    def seekable(self):
        return False

    def readinto(self, buffer):
        count = min(len(buffer), self._piece, len(self._data) - self._at)
        buffer[:count] = self._data[self._at : self._at + count]
        self._at += count
        return count

    def seek(self, *args):
        raise io.UnsupportedOperation("seek")

    def tell(self):
        raise io.UnsupportedOperation("tell")

    @property
    def position(self):
        return self._at


class UnseekableWriter(io.RawIOBase):
    """A stream that writes as a pipe does: no seek, no tell, and at most
    piece bytes a write (a short write, as a raw file may make)."""

    def __init__(self, piece=1000):
        self.data = bytearray()
        self._piece = piece

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, data):
        count = min(len(data), self._piece)
        self.data += bytes(data[:count])
        return count

    def seek(self, *args):
        raise io.UnsupportedOperation("seek")

    def tell(self):
        raise io.UnsupportedOperation("tell")


def streams_of(data):
    """The ways a file object is read, each holding data: sought back over
    what followed the image, peeked into, read exactly."""
    return {
        "BytesIO": io.BytesIO(data),
        "a buffered pipe": io.BufferedReader(UnseekableReader(data, piece=1000), buffer_size=4096),
        "a raw pipe": UnseekableReader(data, piece=1000),
    }


@pytest.fixture(params=SAMPLES, ids=sample_id)
def sample(request):
    return request.param
