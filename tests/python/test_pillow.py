# SPDX-License-Identifier: MIT
"""The Pillow plug-in through Pillow itself: Image.open and Image.save of
GEM IMG files, held to imgtool's conversions of the same files."""
import io
import random

import pytest
from PIL import Image, ImageFile, UnidentifiedImageError

import gemimg
import gemimg.pillow
import img_files
from conftest import (SAMPLES, SOURCE_DIR, UnseekableReader, UnseekableWriter, imgtool_info, imgtool_png,
                      png_rgb, run_imgtool)
from gemimg import Kind

SUNSET = next(path for path in SAMPLES if path.name == "sunset.img")
CASES = SOURCE_DIR / "tests" / "cases"
PAGE = next(path for path in SAMPLES if path.name == "page.img")


def expected_mode(info, palette):
    if info.bits_per_pixel == 24:
        return "RGB"
    if info.kind == Kind.XIMG_GREY:
        return "L"
    if info.bits_per_pixel == 1 and palette == [(255, 255, 255), (0, 0, 0)]:
        return "1"
    return "P"


def assert_same_pixels(image, png_path):
    """Pixel for pixel the colours of imgtool's PNG; the indices too where
    both are indexed (the same palette)."""
    with Image.open(png_path) as png:
        assert image.size == png.size
        assert image.convert("RGB").tobytes() == png.convert("RGB").tobytes()
        if image.mode == "P" and png.mode == "P":
            assert image.tobytes() == png.tobytes()


def test_open_gives_imgtool_pixels_mode_and_resolution(sample, tmp_path):
    info, palette = gemimg.read_header(sample.read_bytes())
    tool = imgtool_info(sample)
    with Image.open(sample) as image:
        assert image.format == "GEM" and image.get_format_mimetype() == "image/x-gem"
        assert image.mode == expected_mode(info, palette)
        assert image.info["dpi"] == (tool["xResolution"], tool["yResolution"])
        assert_same_pixels(image, imgtool_png(sample, tmp_path))


@pytest.mark.parametrize("shape", gemimg.header_shapes(), ids=img_files.shape_name)
def test_every_header_shape_opens_as_imgtool_converts_it(shape, tmp_path):
    path = tmp_path / "shape.img"
    path.write_bytes(img_files.shape_file(shape, width=37, height=9))
    info, palette = gemimg.read_header(path.read_bytes())
    with Image.open(path) as image:
        assert image.mode == expected_mode(info, palette)
        assert_same_pixels(image, imgtool_png(path, tmp_path))


def test_the_modes_of_the_header_kinds():
    modes = {}
    for shape in gemimg.header_shapes():
        with Image.open(io.BytesIO(img_files.shape_file(shape))) as image:
            modes.setdefault(image.mode, set()).add((shape.kind.name, shape.planes))
    assert modes["1"] == {("BASIC", 1)}
    assert modes["L"] == {("XIMG_GREY", 8)}
    assert modes["RGB"] == {("XIMG_TRUE_COLOUR", 24), ("XIMG_HIGH_COLOUR", 16), ("XIMG_XRGB", 32),
                            ("TIMG", 15), ("BGR_PIXELS", 1)}
    # An XIMG or ST 1-plane file keeps its own two colours.
    assert ("XIMG_PALETTE", 1) in modes["P"] and ("BASIC", 4) in modes["P"]
    assert ("ST_PALETTE", 1) in modes["P"] and ("STTT_PALETTE", 4) in modes["P"]


def test_sunset_opens_as_a_16_colour_picture():
    with Image.open(SUNSET) as image:
        assert (image.mode, image.size) == ("P", (128, 96))
        assert len(image.getpalette()) == 3 * 16


def test_the_plugin_is_registered_for_its_names_and_type():
    assert Image.registered_extensions()[".img"] == "GEM"
    assert Image.registered_extensions()[".ximg"] == "GEM"
    assert Image.MIME["GEM"] == "image/x-gem"
    assert "GEM" in Image.SAVE and "GEM" in Image.OPEN


def test_files_are_told_by_their_bytes_not_their_names(tmp_path):
    named_png = tmp_path / "page.png"
    named_png.write_bytes(PAGE.read_bytes())
    with Image.open(named_png) as image:
        assert image.format == "GEM"
    png_named_img = tmp_path / "real.img"
    Image.new("RGB", (4, 4)).save(png_named_img, format="PNG")
    with Image.open(png_named_img) as image:
        assert image.format == "PNG"
    refused = {
        "disc.img": bytes(64 * 1024),
        "five.img": img_files.basic_file(5, 8, 1, [0x02]),
        "marker.img": SUNSET.read_bytes()[:16] + b"XIMH" + SUNSET.read_bytes()[20:],
    }
    for name, data in refused.items():
        (tmp_path / name).write_bytes(data)
        with pytest.raises(UnidentifiedImageError):
            Image.open(tmp_path / name)


@pytest.mark.parametrize("format_name", ["PNG", "GIF", "BMP", "PPM", "TIFF", "TGA", "PCX", "WEBP"])
def test_other_formats_open_as_their_own(format_name, tmp_path):
    Image.init()
    if format_name not in Image.SAVE:
        pytest.skip(f"this Pillow writes no {format_name}")
    path = tmp_path / "other"
    Image.new("RGB", (3, 2), (10, 20, 30)).save(path, format=format_name)
    assert Image.ID.index("GEM") < Image.ID.index(format_name)
    with Image.open(path) as image:
        assert image.format == format_name


MANY_BANDS = [
    # mode, size, kind, planes: more than one band of 256 KiB of lines
    ("RGB", (1000, 300), Kind.XIMG_TRUE_COLOUR, 24),
    ("1", (2999, 1400), Kind.BASIC, 1),
    ("P", (1001, 700), Kind.XIMG_PALETTE, 4),
    ("L", (700, 900), Kind.XIMG_GREY, 8),
]


@pytest.mark.parametrize("mode, size, kind, planes", MANY_BANDS, ids=[case[0] for case in MANY_BANDS])
def test_load_of_many_bands_gives_every_line(mode, size, kind, planes, monkeypatch):
    original = random_image(mode, size, random.Random(size[0]), 16)
    buffer = io.BytesIO()
    original.save(buffer, format="GEM")
    data = buffer.getvalue()
    assert gemimg.probe(data).kind == kind and gemimg.probe(data).planes == planes
    with Image.open(io.BytesIO(data)) as image:
        assert image.tobytes() == original.tobytes()
    # Cut in its last band but one: the lines it has, then the paper.
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(io.BytesIO(data[: len(data) * 3 // 4])) as cut:
        cut.load()
        kept = gemimg.decode_pixels(data[: len(data) * 3 // 4], allow_truncated=True)[2]
        assert cut.tobytes() == Image.frombytes(mode, size, kept, "raw", image_raw_mode(mode)).tobytes()


def image_raw_mode(mode):
    return {"RGB": "RGB", "1": "1;I", "P": "P;4", "L": "L;I"}[mode]


# ---- saving ----------------------------------------------------------------------------


def random_image(mode, size, rng, colours=None):
    if mode == "1":
        return Image.frombytes("1", size, rng.randbytes((size[0] + 7) // 8 * size[1]))
    if mode == "RGB":
        return Image.frombytes("RGB", size, rng.randbytes(3 * size[0] * size[1]))
    if mode == "L":
        return Image.frombytes("L", size, rng.randbytes(size[0] * size[1]))
    image = Image.frombytes("P", size, bytes(rng.randrange(colours) for _ in range(size[0] * size[1])))
    image.putpalette(rng.randbytes(3 * colours))
    return image


ROUND_TRIPS = [
    # mode, colours, what the file is: kind, planes
    ("1", None, Kind.BASIC, 1),
    ("P", 2, Kind.XIMG_PALETTE, 1),
    ("P", 16, Kind.XIMG_PALETTE, 4),
    ("P", 5, Kind.XIMG_PALETTE, 4),
    ("P", 256, Kind.XIMG_PALETTE, 8),
    ("L", None, Kind.XIMG_GREY, 8),
    ("RGB", None, Kind.XIMG_TRUE_COLOUR, 24),
]


@pytest.mark.parametrize("mode, colours, kind, planes", ROUND_TRIPS,
                         ids=[f"{case[0]}{case[1] or ''}" for case in ROUND_TRIPS])
@pytest.mark.parametrize("size", [(1, 1), (37, 23), (64, 3)], ids=lambda size: f"{size[0]}x{size[1]}")
def test_save_then_open_gives_the_image_back(mode, colours, kind, planes, size, tmp_path):
    original = random_image(mode, size, random.Random(size[0] + (colours or 0)), colours)
    path = tmp_path / "saved.img"
    original.save(path, dpi=(96, 72))
    info = gemimg.probe(path.read_bytes())
    assert (info.kind, info.planes) == (kind, planes)
    with Image.open(path) as reopened:
        # A P image of white and black comes back as a P image: its file has
        # its own palette, which mode 1 cannot carry.
        assert (reopened.mode, reopened.size, reopened.info["dpi"]) == (mode, size, (96, 72))
        assert reopened.tobytes() == original.tobytes()
        if mode == "P":
            assert reopened.getpalette()[: 3 * colours] == original.getpalette()[: 3 * colours]


def test_saved_files_are_what_imgtool_reads(tmp_path):
    for mode, colours, _, _ in ROUND_TRIPS:
        original = random_image(mode, (29, 11), random.Random(3), colours)
        path = tmp_path / f"{mode}{colours}.img"
        original.save(path)
        assert_same_pixels(original, imgtool_png(path, tmp_path))


def test_pillows_black_is_the_files_ink(tmp_path):
    image = Image.new("1", (16, 2), 1)  # white
    image.putpixel((0, 0), 0)
    image.putpixel((9, 1), 0)
    path = tmp_path / "ink.img"
    image.save(path)
    assert gemimg.decode(path.read_bytes())[2] == [b"\x80\x00", b"\x00\x40"]
    run_imgtool("convert", path, tmp_path / "ink.pbm")
    assert (tmp_path / "ink.pbm").read_bytes().endswith(b"\x80\x00\x00\x40")  # PBM's 1 is black


def test_a_resaved_file_keeps_its_resolution_and_options_are_honoured(tmp_path):
    with Image.open(PAGE) as page:
        page.save(tmp_path / "again.img")
        page.save(tmp_path / "packed.img", vertical_replication=True, dpi=150)
        pixels = page.tobytes()
    with Image.open(tmp_path / "again.img") as again:
        assert again.info["dpi"] == (100, 100) and again.tobytes() == pixels
    with Image.open(tmp_path / "packed.img") as packed:
        assert packed.info["dpi"] == (150, 150) and packed.tobytes() == pixels
    assert (tmp_path / "packed.img").stat().st_size < (tmp_path / "again.img").stat().st_size


@pytest.mark.parametrize("mode", ["RGBA", "LA", "I", "F", "CMYK", "I;16"])
def test_other_modes_are_refused(mode, tmp_path):
    with pytest.raises(OSError, match=f"cannot write mode {mode} as GEM IMG"):
        Image.new(mode, (4, 4)).save(tmp_path / "x.img")


# ---- file objects ----------------------------------------------------------------------


def test_file_objects_that_cannot_seek():
    data = SUNSET.read_bytes()
    with Image.open(SUNSET) as from_path:
        expected = from_path.tobytes()
        with Image.open(UnseekableReader(data, piece=5)) as from_pipe:
            assert (from_pipe.mode, from_pipe.tobytes()) == ("P", expected)
        pipe = UnseekableWriter(piece=100)
        from_path.save(pipe, format="GEM")
        buffered = io.BytesIO()
        from_path.save(buffered, format="GEM")
    assert bytes(pipe.data) == buffered.getvalue()
    with Image.open(io.BytesIO(bytes(pipe.data))) as reread:
        assert reread.tobytes() == expected


# ---- failures ------------------------------------------------------------------------------


def test_failures_are_the_library_exceptions():
    page = PAGE.read_bytes()
    with Image.open(io.BytesIO(page[:2000])) as cut:
        with pytest.raises(gemimg.TruncatedError, match="^file is truncated at line 168$"):
            cut.load()
    corrupt = img_files.basic_file(1, 16, 4, [0x82, 0x02, 0x80, 0x03, 0xAA, 0x55, 0x66])
    with Image.open(io.BytesIO(corrupt)) as image:
        with pytest.raises(OSError, match="^corrupt scan line at line 2$"):
            image.load()
    with pytest.raises(gemimg.TruncatedError, match="^file is truncated in the header$"):
        Image.open(io.BytesIO(SUNSET.read_bytes()[:60]))
    with pytest.raises(OSError, match=r"the image has no pixels \(0 x 5\)"):
        Image.open(io.BytesIO(img_files.basic_file(1, 0, 5, [0] * 4)))


def test_a_huge_header_is_refused_before_any_line():
    hostile = img_files.basic_file(8, 65535, 65535, [0, 0, 0, 0])
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(hostile))
    # A TIMG screen of version 3, every line standing for 255.
    timg = bytearray(img_files.shape_file(gemimg.HeaderShape(Kind.TIMG, 14, 15, False), width=8, height=1))
    timg[1] = 3
    timg[12:16] = bytes((0xFF, 0xFF, 0xFF, 0xFF))
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(bytes(timg[:28]) + bytes((0, 0, 0xFF, 0xFF, 0x7F))))


def test_truncated_files_load_when_pillow_is_told_to(monkeypatch):
    page = PAGE.read_bytes()
    with Image.open(PAGE) as whole:
        rows = whole.tobytes()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(io.BytesIO(page[:2000])) as cut:
        cut.load()
        line = (cut.width + 7) // 8
        assert cut.tobytes()[: 168 * line] == rows[: 168 * line]
        assert cut.getpixel((0, cut.height - 1)) == 255  # lines not in the file are white paper
