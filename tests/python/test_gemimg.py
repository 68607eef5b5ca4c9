# SPDX-License-Identifier: MIT
"""The gemimg module over libgemimg: probe, decode and encode, held to
imgtool (which reads through the filter module) and to themselves."""
import concurrent.futures
import io
import random
import re

import pytest
from PIL import Image

import gemimg
import img_files
from conftest import (SAMPLES, UnseekableReader, UnseekableWriter, imgtool_info, imgtool_png, png_rgb, rgb_of,
                      run_imgtool, streams_of)
from gemimg import Kind

SUNSET = next(path for path in SAMPLES if path.name == "sunset.img")
PAGE = next(path for path in SAMPLES if path.name == "page.img")


# ---- probe and header ------------------------------------------------------------


def test_probe_says_what_imgtool_says(sample):
    info = gemimg.probe(sample.read_bytes()[: gemimg.PROBE_BYTES])
    tool = imgtool_info(sample)
    assert (info.width, info.height, info.bits_per_pixel, info.planes, info.x_dpi, info.y_dpi) == (
        tool["width"], tool["height"], tool["bitsPerPixel"], tool["planes"], tool["xResolution"],
        tool["yResolution"])
    assert info.size == (info.width, info.height) and info.dpi == (info.x_dpi, info.y_dpi)


def test_probe_waits_for_the_rest_of_a_header_and_refuses_other_files():
    ximg = SUNSET.read_bytes()
    assert all(gemimg.probe(ximg[:count]) is None for count in range(gemimg.PROBE_BYTES))
    assert gemimg.probe(ximg[: gemimg.PROBE_BYTES]).kind == Kind.XIMG_PALETTE
    others = {
        "PNG": b"\x89PNG\r\n\x1a\n" + bytes(12),
        "GIF": b"GIF89a" + bytes(14),
        "zeros": bytes(20),
        "5 planes in a basic header": img_files.header(8, 5, 8, 1)[: gemimg.PROBE_BYTES] + bytes(4),
        "an XIMG length without the marker": ximg[:16] + b"XIMH",
    }
    for name, data in others.items():
        with pytest.raises(gemimg.NotGemError, match="^not a GEM IMG file$") as refused:
            gemimg.probe(data)
        assert refused.value.code == gemimg._gemimg.ERR_NOT_GEM, name


def test_read_header_takes_the_header_and_no_more(sample):
    data = sample.read_bytes()
    stream = UnseekableReader(data)
    info, palette = gemimg.read_header(stream)
    assert stream.position == 2 * info.header_words
    assert info == gemimg.probe(data[: gemimg.PROBE_BYTES])
    assert gemimg.read_header(data) == (info, palette) == gemimg.decode(data)[:2]
    assert len(palette) == info.palette_count


def test_a_header_cut_short_is_truncated_whatever_the_source():
    for cut in (PAGE.read_bytes()[:10], SUNSET.read_bytes()[:60]):
        for source in (cut, UnseekableReader(cut, piece=1)):
            with pytest.raises(gemimg.TruncatedError, match="^file is truncated in the header$"):
                gemimg.read_header(source)


# ---- decoding ----------------------------------------------------------------------


def test_decode_gives_the_pixels_imgtool_gives(sample, tmp_path):
    info, palette, rows = gemimg.decode(sample.read_bytes())
    assert len(rows) == info.height and {len(row) for row in rows} == {info.line_bytes}
    assert rgb_of(info, palette, rows) == png_rgb(imgtool_png(sample, tmp_path))


@pytest.mark.parametrize("shape", gemimg.header_shapes(), ids=img_files.shape_name)
def test_every_header_shape_decodes_as_imgtool_converts_it(shape, tmp_path):
    path = tmp_path / "shape.img"
    path.write_bytes(img_files.shape_file(shape))
    info, palette, rows = gemimg.decode(path.read_bytes())
    assert (info.kind, info.planes, info.header_words) == (shape.kind, shape.planes, shape.header_words)
    assert rgb_of(info, palette, rows) == png_rgb(imgtool_png(path, tmp_path))


def test_header_shapes_cover_every_kind():
    shapes = gemimg.header_shapes()
    assert {shape.kind for shape in shapes} == set(Kind)
    assert len(set(shapes)) == len(shapes)


def test_every_source_gives_the_same_lines(sample):
    data = sample.read_bytes()
    expected = gemimg.decode(data)
    sources = {
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "BytesIO": io.BytesIO(data),
        "a byte a read": UnseekableReader(data, piece=1),
        "7 bytes a read": UnseekableReader(data, piece=7),
        "buffered pipe": io.BufferedReader(UnseekableReader(data, piece=100)),
    }
    for name, source in sources.items():
        assert gemimg.decode(source) == expected, name
    with open(sample, "rb") as file:
        assert gemimg.decode(file) == expected
    info, palette, pixels = gemimg.decode_pixels(data)
    assert (info, palette, pixels) == (expected[0], expected[1], b"".join(expected[2]))


def test_decode_stops_reading_at_the_image_end():
    data = PAGE.read_bytes()
    stream = UnseekableReader(data + bytes(1 << 20), piece=4096)
    gemimg.decode(stream)
    assert stream.position == len(data)


def test_a_stream_is_left_at_the_end_of_a_header():
    sunset = SUNSET.read_bytes()
    for name, stream in streams_of(sunset).items():
        info, _ = gemimg.read_header(stream)
        assert stream.read() == sunset[2 * info.header_words :], name


def test_a_read_that_fails_raises_its_own_exception():
    class BadDisc(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise OSError(5, "Input/output error")

    with pytest.raises(OSError, match="Input/output error") as failed:
        gemimg.decode(io.BufferedReader(BadDisc()))
    assert failed.value.errno == 5


def test_a_non_blocking_stream_with_nothing_to_read_is_an_error():
    class Empty(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            return None  # a non-blocking file with no bytes yet

    with pytest.raises(BlockingIOError):
        gemimg.decode(Empty())


def test_decoding_on_several_threads_gives_the_same_lines():
    files = [path.read_bytes() for path in SAMPLES] * 8
    expected = [gemimg.decode(data) for data in files]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(gemimg.decode, files)) == expected


# ---- failures -------------------------------------------------------------------------


def cut_failures():
    """(name, bytes, error class, message, line) of files the library refuses."""
    page = PAGE.read_bytes()
    sunset = SUNSET.read_bytes()
    ximg_grey = img_files.shape_file(gemimg.HeaderShape(Kind.XIMG_GREY, 11, 8, True))
    yield "basic header cut", page[:10], gemimg.TruncatedError, "file is truncated in the header", None
    yield "XIMG palette cut", sunset[:60], gemimg.TruncatedError, "file is truncated in the header", None
    yield "page cut in its lines", page[:2000], gemimg.TruncatedError, "file is truncated at line 168", 168
    yield "page less its last byte", page[:-1], gemimg.TruncatedError, "file is truncated at line 259", 259
    # 16 pixels, lines of 2 bytes: a whole word, so that no reading of padded
    # planes can take the 3 bytes.
    yield ("a bit string past the end of line 2",
           img_files.basic_file(1, 16, 4, [0x82, 0x02, 0x80, 0x03, 0xAA, 0x55, 0x66]), gemimg.CorruptError,
           "corrupt scan line at line 2", 2)
    # Read strictly: by default the run stops at the line's end (and the
    # file then ends before line 1).
    yield ("a solid run past the end of the line, read strictly", img_files.basic_file(1, 8, 2, [0x05]),
           gemimg.CorruptError, "corrupt scan line at line 0", 0)
    yield ("a solid run past the end of the line, clipped", img_files.basic_file(1, 8, 2, [0x05]),
           gemimg.TruncatedError, "file is truncated at line 1", 1)
    yield ("4000 x 4000 pixels, one line of data",
           img_files.basic_file(1, 4000, 4000, [0x7F, 0x7F, 0x7F, 0x77]), gemimg.TruncatedError,
           "file is truncated at line 1", 1)
    yield ("the largest header, no data", img_files.basic_file(8, 65535, 65535, [0, 0, 0, 0]),
           gemimg.LimitError, "image larger than the limits allow", None)
    yield ("an XIMG colour model other than RGB", ximg_grey[:21] + b"\x01" + ximg_grey[22:],
           gemimg.UnsupportedError, "a GEM IMG colour model other than RGB", None)
    yield "a PNG", b"\x89PNG\r\n\x1a\n" + bytes(100), gemimg.NotGemError, "not a GEM IMG file", None


FAILURES = list(cut_failures())


@pytest.mark.parametrize("name, data, error, message, line", FAILURES, ids=[case[0] for case in FAILURES])
def test_failures_are_exceptions_with_the_library_message(name, data, error, message, line):
    strict = name.endswith("read strictly")
    for source in (data, UnseekableReader(data, piece=3)):
        with pytest.raises(error) as refused:
            gemimg.decode(source, clip_solid_runs=not strict)
        assert str(refused.value) == message
        assert refused.value.line == line
        assert isinstance(refused.value, (gemimg.Error, OSError, ValueError))
        assert str(refused.value).startswith(gemimg._gemimg.strerror(refused.value.code))


def test_limits_are_the_callers():
    data = PAGE.read_bytes()  # 260 x 260
    with pytest.raises(gemimg.LimitError):
        gemimg.decode(data, max_pixels=260 * 260 - 1)
    assert gemimg.decode(data, max_pixels=260 * 260)[0].size == (260, 260)
    assert gemimg.decode(data, max_pixels=None)[0].size == (260, 260)


def test_a_failure_among_the_first_records_is_placed_in_its_line():
    # 8 pixels, lines of 1 byte, which may be padded to a word: the first
    # records are held back until they tell, and line 2's pattern run of 3
    # bytes is refused among them (the library's place, not the host's
    # count of lines).
    data = img_files.basic_file(1, 8, 4, [0x81, 0x80, 0x01, 0xAA, 0x00, 0x03, 0x55])
    for source in (data, UnseekableReader(data, piece=1), io.BytesIO(data)):
        with pytest.raises(gemimg.CorruptError) as refused:
            gemimg.decode(source)
        assert (str(refused.value), refused.value.line, refused.value.offset) == (
            "corrupt scan line at line 2", 2, 20)


def test_a_truncated_file_can_give_what_it_has():
    data = PAGE.read_bytes()
    info, _, whole = gemimg.decode_pixels(data)
    _, _, cut = gemimg.decode_pixels(data[:2000], allow_truncated=True)
    kept = 168 * info.line_bytes  # lines 0 to 167 are whole (see cut_failures)
    assert cut[:kept] == whole[:kept] and len(cut) == len(whole)
    assert cut[-info.line_bytes :] == bytes(info.line_bytes)


def test_a_limit_of_the_lines_bytes():
    data = PAGE.read_bytes()  # 260 pixels: 33 bytes a line
    assert gemimg.decode(data, max_line_bytes=33)[0].size == (260, 260)
    with pytest.raises(gemimg.LimitError):
        gemimg.decode(data, max_line_bytes=32)


def test_sources_must_be_bytes_or_binary_files(tmp_path):
    with pytest.raises(TypeError, match="bytes-like object or a binary file object"):
        gemimg.decode("samples/page.img")
    (tmp_path / "x").write_bytes(PAGE.read_bytes())
    with open(tmp_path / "x", encoding="latin-1") as text, pytest.raises(TypeError, match="binary mode"):
        gemimg.decode(text)


# ---- encoding ----------------------------------------------------------------------------


def random_lines(kind, planes, width, height, rng):
    """Lines as encode takes them, with repeats (for vertical replication)
    and the padding bits of 1-bit lines clear."""
    line_bytes = gemimg.encoder_line_bytes(width, kind, planes)
    values = 1 << planes if kind == Kind.XIMG_PALETTE else 256
    lines = []
    for y in range(height):
        if y % 3 == 2:
            lines.append(lines[-1])
            continue
        line = bytearray(rng.randrange(values) for _ in range(line_bytes))
        if kind == Kind.BASIC and width % 8:
            line[-1] &= 0xFF << (8 - width % 8) & 0xFF
        lines.append(bytes(line))
    return lines


ENCODINGS = [(Kind.BASIC, 1)] + [(Kind.XIMG_PALETTE, planes) for planes in range(1, 9)] + [
    (Kind.XIMG_GREY, 8), (Kind.XIMG_TRUE_COLOUR, 24)]


@pytest.mark.parametrize("kind, planes", ENCODINGS, ids=lambda v: str(getattr(v, "name", v)))
@pytest.mark.parametrize("width", [1, 7, 8, 9, 17, 100])
def test_encode_then_decode_gives_the_lines_back(kind, planes, width):
    rng = random.Random(width * 100 + planes)
    height = 7
    lines = random_lines(kind, planes, width, height, rng)
    palette = None
    if kind == Kind.XIMG_PALETTE:
        palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(1 << planes)]
    for replication in (False, True):
        data = gemimg.encode(lines, width, height, kind=kind, planes=planes, palette=palette, dpi=(96, 72),
                             vertical_replication=replication)
        info, decoded_palette, rows = gemimg.decode(data)
        assert (info.kind, info.planes, info.size, info.dpi) == (kind, planes, (width, height), (96, 72))
        if kind == Kind.XIMG_PALETTE:
            assert decoded_palette == palette
            bits = info.bits_per_pixel
            lines_at_depth = [pack_indices(line, bits) for line in lines]
            assert rows == lines_at_depth
        else:
            assert rows == lines


def pack_indices(line, bits):
    """A byte-a-pixel line at the decoder's delivered depth."""
    if bits == 8:
        return bytes(line)
    per_byte = 8 // bits
    out = bytearray((len(line) + per_byte - 1) // per_byte)
    for x, value in enumerate(line):
        out[x // per_byte] |= value << (8 - bits * (x % per_byte + 1))
    return bytes(out)


@pytest.mark.parametrize("kind", [Kind.BASIC, Kind.XIMG_GREY, Kind.XIMG_TRUE_COLOUR],
                         ids=lambda kind: kind.name)
def test_images_of_no_pixels_round_trip(kind):
    for width, height in ((0, 3), (5, 0), (0, 0)):
        info, _, rows = gemimg.decode(gemimg.encode(b"", width, height, kind=kind))
        assert (info.size, rows) == ((width, height), [b""] * height if width == 0 else [])


def test_basic_files_are_what_imgtool_saves_through_the_filter(tmp_path):
    _, _, rows = gemimg.decode(PAGE.read_bytes())
    pbm = tmp_path / "page.pbm"
    pbm.write_bytes(b"P4\n260 260\n" + b"".join(rows))  # PBM's 1 is black, as GEM's
    run_imgtool("convert", "--dpi", 300, "--no-vertical-replication", pbm, tmp_path / "page.img")
    assert gemimg.encode(rows, 260, 260, dpi=300) == (tmp_path / "page.img").read_bytes()


def test_vertical_replication_stores_repeated_lines_once():
    width, height = 2480, 3508
    blank = bytes(gemimg.encoder_line_bytes(width))
    plain = gemimg.encode(blank * height, width, height)
    replicated = gemimg.encode(blank * height, width, height, vertical_replication=True)
    assert len(replicated) * 50 < len(plain)
    assert gemimg.decode_pixels(replicated)[2] == gemimg.decode_pixels(plain)[2] == blank * height


def test_encode_writes_to_file_objects():
    lines = random_lines(Kind.XIMG_TRUE_COLOUR, 24, 300, 200, random.Random(5))  # many 32 KiB blocks
    expected = gemimg.encode(lines, 300, 200, kind="ximg_true_colour")
    buffered = io.BytesIO()
    assert gemimg.encode(lines, 300, 200, kind="ximg_true_colour", file=buffered) is None
    pipe = UnseekableWriter(piece=1000)
    gemimg.encode(lines, 300, 200, kind=Kind.XIMG_TRUE_COLOUR, file=pipe)
    assert buffered.getvalue() == bytes(pipe.data) == expected


def test_a_failing_write_raises_its_own_exception():
    class FullDisc(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            raise OSError(28, "No space left on device")

    lines = random_lines(Kind.XIMG_GREY, 8, 500, 100, random.Random(6))
    with pytest.raises(OSError, match="No space left on device") as failed:
        gemimg.encode(lines, 500, 100, kind=Kind.XIMG_GREY, file=FullDisc())
    assert failed.value.errno == 28


@pytest.mark.parametrize("answer, message", [(0, "write() wrote nothing"), (10**6, "cannot have written")],
                         ids=["nothing", "more than given"])
def test_a_write_that_answers_what_it_cannot_have_done_fails(answer, message):
    class Liar(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            return answer

    with pytest.raises(OSError, match=re.escape(message)):
        gemimg.encode(bytes(13 * 8), 100, 8, kind="basic", file=Liar())


REFUSED_ENCODINGS = {
    "pixels of another size": (dict(pixels=bytes(5), width=8, height=4),
                               "5 bytes of pixels given; 4 lines of 1 bytes"),
    "a line of another size": (dict(pixels=[b"\x00", b"\x00\x00"], width=8, height=2), "line 1 has 2 bytes"),
    "16-bit high colour": (dict(pixels=b"", width=8, height=0, kind=Kind.XIMG_HIGH_COLOUR),
                           "not 16-bit high colour"),
    "a palette for a basic file": (dict(pixels=bytes(1), width=8, height=1, palette=[(0, 0, 0)]),
                                   "no palette of its own"),
    "an XIMG palette file without one": (dict(pixels=bytes(8), width=8, height=1, kind="ximg_palette"),
                                         "needs a palette"),
    "17 colours at 4 planes": (dict(pixels=bytes(8), width=8, height=1, kind=Kind.XIMG_PALETTE, planes=4,
                                    palette=[(1, 2, 3)] * 17), "17 palette entries do not fit 4 planes"),
    "2 planes in a basic file": (dict(pixels=bytes(2), width=8, height=1, planes=2), "no basic file of 2 planes"),
    "70000 pixels wide": (dict(pixels=b"", width=70000, height=0), "width 70000 is not 0 to 65535"),
    "a negative resolution": (dict(pixels=bytes(1), width=8, height=1, dpi=-1), "0 (150 dpi) or more"),
    "a kind with no name": (dict(pixels=bytes(1), width=8, height=1, kind="jpeg"), "no header kind 'jpeg'"),
    "a channel past 255": (dict(pixels=bytes(8), width=8, height=1, kind="ximg_palette", palette=[(256, 0, 0)]),
                           "range"),
}


@pytest.mark.parametrize("name", REFUSED_ENCODINGS)
def test_encode_refuses_what_it_cannot_write(name):
    arguments, message = REFUSED_ENCODINGS[name]
    with pytest.raises(ValueError, match=re.escape(message)):
        gemimg.encode(**arguments)
