# SPDX-License-Identifier: MIT
"""Faults that hostile use found in the gemimg module and its Pillow
plug-in, each with the smallest stream, file or argument that shows it,
and what the module does now: a stream left at the image's end, every
write of a raw file checked, integers never wrapped, the lines held once,
the plug-in claiming only files that begin as a header, and solid runs
clipped at their line's end as viewers read them."""
import io
import random
import sys
import tracemalloc

import pytest
from PIL import Image, UnidentifiedImageError

import gemimg
import gemimg.pillow
import img_files
from conftest import SAMPLES, SOURCE_DIR, png_rgb, streams_of

PAGE = next(path for path in SAMPLES if path.name == "page.img")
SUNSET = next(path for path in SAMPLES if path.name == "sunset.img")
CASES = SOURCE_DIR / "tests" / "cases"


def random_true_colour(width, height, seed):
    """(lines, file) of random 24-bit pixels."""
    lines = random.Random(seed).randbytes(3 * width * height)
    return lines, gemimg.encode(lines, width, height, kind="ximg_true_colour")


# ---- reading: a stream is left at the image's end ------------------------------


def test_two_images_back_to_back_in_a_stream_both_read():
    # Chunked reads went up to 64 KiB past the first image, so that the
    # second one was cut (TruncatedError) or gone (NotGemError).
    page, sunset = PAGE.read_bytes(), SUNSET.read_bytes()
    for name, stream in streams_of(page + sunset + b"tail").items():
        first = gemimg.decode_pixels(stream)
        second = gemimg.decode_pixels(stream)
        assert (first, second) == (gemimg.decode_pixels(page), gemimg.decode_pixels(sunset)), name
        assert stream.read() == b"tail", name


# ---- writing: a raw file that takes nothing ---------------------------------------


class NonBlockingWriter(io.RawIOBase):
    """A non-blocking raw file (a full pipe): takes 65536 bytes, then
    answers None, as a raw file does when it can take none now."""

    ROOM = 65536

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, data):
        room = self.ROOM - len(self.data)
        if room == 0:
            return None
        self.data += bytes(data[:room])
        return min(room, len(data))


def test_a_non_blocking_raw_writer_that_takes_nothing_is_an_error():
    # None was taken for "all written": encode returned with 65536 bytes of
    # the file written.
    lines, whole = random_true_colour(500, 200, 8)
    writer = NonBlockingWriter()
    with pytest.raises(BlockingIOError, match="took none of the bytes"):
        gemimg.encode(lines, 500, 200, kind="ximg_true_colour", file=writer)
    assert bytes(writer.data) == whole[: NonBlockingWriter.ROOM]


# ---- integers: refused, not wrapped ----------------------------------------------------

# Each was cut to its C type: dpi 2^32 + 72 stored as 72, max_pixels
# 2^64 + 1 as a limit of 1 pixel.
OVERFLOWING = {
    "dpi 2^32 + 72": lambda: gemimg.encode(bytes(1), 8, 1, dpi=2**32 + 72),
    "y dpi 2^40": lambda: gemimg.encode(bytes(1), 8, 1, dpi=(72, 2**40)),
    "planes 2^32 + 1": lambda: gemimg.encode(bytes(8), 8, 1, kind="ximg_palette", planes=2**32 + 1,
                                             palette=[(0, 0, 0), (255, 255, 255)]),
    "max_pixels 2^64 + 1": lambda: gemimg.decode(PAGE.read_bytes(), max_pixels=2**64 + 1),
    "max_pixels 2^64 + 260 x 260": lambda: gemimg.decode(PAGE.read_bytes(), max_pixels=2**64 + 260 * 260),
    "decode_pixels max_pixels 2^64 + 1": lambda: gemimg.decode_pixels(PAGE.read_bytes(),
                                                                       max_pixels=2**64 + 1),
    "line bytes of width 2^32 + 8": lambda: gemimg.encoder_line_bytes(2**32 + 8),
    "line bytes of planes 2^32 + 1": lambda: gemimg.encoder_line_bytes(8, "ximg_palette", 2**32 + 1),
}


@pytest.mark.parametrize("name", OVERFLOWING)
def test_integers_past_the_librarys_are_refused(name):
    with pytest.raises(OverflowError):
        OVERFLOWING[name]()


# ---- memory: the lines held once ----------------------------------------------------------


def traced_peak(work):
    """The most of Python's memory (its objects, and the library's blocks
    through PyMem_Raw) that work held at once."""
    tracemalloc.start()
    try:
        work()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_decode_holds_the_lines_once():
    # The lines were decoded into one bytes object, then copied into the
    # rows: twice the lines at the peak.
    width, height = 1000, 1200  # 3.6 MB of 24-bit lines
    _, data = random_true_colour(width, height, 7)
    rows = []
    peak = traced_peak(lambda: rows.extend(gemimg.decode(data)[2]))
    held = sum(sys.getsizeof(row) for row in rows) + sys.getsizeof(rows)
    assert peak < 1.1 * held, f"peak {peak} for {held} bytes of rows"


def test_pillow_loads_into_the_images_own_memory():
    # The lines were decoded into one bytes object, then copied into the
    # image: the image and all its lines again at the peak. Pillow's image
    # memory is its own, which tracemalloc does not see; what Python holds
    # while the plug-in loads is a band or two of lines.
    width, height = 1000, 1200
    lines, data = random_true_colour(width, height, 9)
    with Image.open(io.BytesIO(data)) as image:
        peak = traced_peak(image.load)
        assert image.tobytes() == lines
    assert peak < len(lines) // 4, f"peak {peak} for {len(lines)} bytes of lines"


# ---- Pillow: only a header is taken for GEM -------------------------------------------------


def test_files_too_short_for_a_header_are_left_to_the_other_formats(tmp_path):
    # Pillow hands the plug-in a file's first 16 bytes: the empty file and
    # the first bytes of a header were taken for GEM, which then raised
    # gemimg.TruncatedError, standing before every other format.
    page = PAGE.read_bytes()
    assert not gemimg.pillow._accept(b"")
    for count in range(16):
        (tmp_path / "short").write_bytes(page[:count])
        with pytest.raises(UnidentifiedImageError):
            Image.open(tmp_path / "short")
    assert gemimg.pillow._accept(page[:16]) and gemimg.pillow._accept(SUNSET.read_bytes()[:16])


# ---- solid runs past their line: clipped, as viewers read them -----------------------------


def test_solid_runs_past_their_line_are_clipped_by_default():
    clipped = CASES / "solid-run-clipped.img"  # each line a solid run of 3 bytes in a line of 2
    expected = png_rgb(CASES / "solid-run-clipped.png")
    with Image.open(clipped) as image:
        assert image.convert("RGB").tobytes() == expected
    assert gemimg.decode(clipped.read_bytes())[2] == [b"\xff\xff", b"\x00\x00"]


def test_the_strict_reading_is_asked_for(monkeypatch):
    clipped = CASES / "solid-run-clipped.img"
    with pytest.raises(gemimg.CorruptError, match="^corrupt scan line at line 0$"):
        gemimg.decode(clipped.read_bytes(), clip_solid_runs=False)
    monkeypatch.setattr(gemimg.pillow, "CLIP_SOLID_RUNS", False)
    with Image.open(clipped) as image:
        with pytest.raises(gemimg.CorruptError, match="^corrupt scan line at line 0$"):
            image.load()
    # Records that fit read the same either way.
    page = PAGE.read_bytes()
    assert gemimg.decode_pixels(page) == gemimg.decode_pixels(page, clip_solid_runs=False)
