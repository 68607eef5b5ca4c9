# SPDX-License-Identifier: MIT
"""GEM IMG for Pillow: ``import gemimg.pillow`` and Image.open reads GEM IMG
files (basic and XIMG, every kind libgemimg reads) and Image.save writes
them (``.img`` or ``.ximg``, or ``format="GEM"``).

    >>> import gemimg.pillow
    >>> from PIL import Image
    >>> Image.open("sunset.img").save("sunset.png")

Opened, a file becomes:

- mode "1" when it is 1-bit with white paper and black ink (a basic
  1-plane file, or an XIMG one with that palette);
- mode "L" when it is XIMG grey;
- mode "RGB" when it is 16- or 24-bit colour;
- mode "P" with the file's palette otherwise (1, 4 or 8 bits).

``info["dpi"]`` is the header's resolution. Saved, mode "1" becomes a basic
1-plane file (Pillow's black pixels are the file's ink), "P" an XIMG file
with the image's palette at 1, 4 or 8 planes by the palette's size, "L" an
XIMG grey file and "RGB" a 24-bit one; other modes are refused (convert
them first). Save options: ``dpi`` (by default the image's own, else 150)
and ``vertical_replication=True`` (a line that repeats the one before is
stored once).

Pillow recognises the files by the library's probe of their first bytes,
whatever their name: a file that does not begin as one of the library's
headers is left to the other formats. ``ImageFile.LOAD_TRUNCATED_IMAGES``
loads a file that ends early with the lines it has. A solid run that passes
its line's end stops there, as viewers read such files;
``gemimg.pillow.CLIP_SOLID_RUNS = False`` reads them strictly (the load
raises ``gemimg.CorruptError``).
"""
from PIL import Image, ImageFile, ImagePalette

import gemimg
from gemimg import Kind

FORMAT = "GEM"
DESCRIPTION = "GEM IMG bit image"
EXTENSIONS = [".img", ".ximg"]
MIME_TYPE = "image/x-gem"

_DECODER = "gemimg"
_WHITE_PAPER_BLACK_INK = [(255, 255, 255), (0, 0, 0)]
# Pillow's raw modes for a delivered depth of the file's palette: 1 bit
# (8 pixels a byte, the first in the top bit), 4 bits (the even pixel in
# the high nibble) and 8 bits.
_PALETTE_RAW_MODES = {1: "P;1", 4: "P;4", 8: "P"}
# Pillow's black is 0 and white 255; the file's grey value 0 is white.
_INVERTED = bytes(range(255, -1, -1))
_PALETTE_PLANES = ((2, 1), (16, 4), (256, 8))  # the fewest entries each depth holds
_HEADER_START_BYTES = 16  # the eight words of every header

#: Whether a solid run that passes its line's end stops there (True, as
#: viewers read such files) or makes the line corrupt (False: Image.load
#: raises gemimg.CorruptError). A file whose records fit its lines reads the
#: same either way.
CLIP_SOLID_RUNS = True


def _accept(prefix: bytes) -> bool:
    """Whether the file begins as a header of one of the library's shapes.
    Pillow hands the first 16 bytes, the eight words every header begins
    with: a header that goes on (an XIMG marker and palette) is the start
    of one that the probe could finish, and _open reads it whole."""
    try:
        return gemimg.probe(prefix) is not None or len(prefix) >= _HEADER_START_BYTES
    except gemimg.NotGemError:
        return False


def _modes_of(info: gemimg.Info, palette: gemimg.Palette):
    """(mode, raw mode) of the lines the library hands out."""
    if info.bits_per_pixel == 24:
        return "RGB", "RGB"
    if info.kind == Kind.XIMG_GREY:
        return "L", "L;I"
    if info.bits_per_pixel == 1 and palette == _WHITE_PAPER_BLACK_INK:
        return "1", "1;I"  # a 1 bit is black ink, Pillow's 0
    return "P", _PALETTE_RAW_MODES[info.bits_per_pixel]


class GemImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = DESCRIPTION

    def _open(self):
        try:
            info, palette = gemimg.read_header(self.fp)
        except gemimg.NotGemError as error:
            raise SyntaxError(str(error)) from error
        if info.width == 0 or info.height == 0:
            raise OSError(f"the image has no pixels ({info.width} x {info.height})")
        mode, raw_mode = _modes_of(info, palette)
        _set_mode(self, mode)
        self._size = info.size
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", b"".join(bytes(entry) for entry in palette))
        self.info["dpi"] = info.dpi
        self.tile = [(_DECODER, (0, 0) + info.size, 0, (raw_mode, info.width, info.height))]


def _set_mode(image, mode: str) -> None:
    # Pillow 10.1 made mode a read-only property kept in _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class GemDecoder(ImageFile.PyDecoder):
    """Decodes the whole file from its start through the library, which
    reads the file object with the GIL released while it decodes, band by
    band straight into the image's own memory (Pillow's raw decoder
    unpacks each band of lines into the band's rows)."""

    _pulls_fd = True

    def decode(self, buffer):
        raw_mode, width, height = self.args

        def put_rows(first, rows, lines):
            self.setimage(self.im, (0, first, width, first + rows))
            self.set_as_raw(lines, raw_mode)

        def begin(info, palette):
            if info.size != (width, height):
                raise OSError(f"the file changed: {info.width} x {info.height} pixels, "
                              f"not {width} x {height}")
            return put_rows

        gemimg.decode_bands(self.fd, begin, max_pixels=max(1, width * height),
                            allow_truncated=ImageFile.LOAD_TRUNCATED_IMAGES, clip_solid_runs=CLIP_SOLID_RUNS)
        return -1, 0


# ---- saving -------------------------------------------------------------------


def _palette_planes(count: int) -> int:
    for entries, planes in _PALETTE_PLANES:
        if count <= entries:
            return planes
    raise ValueError(f"a palette of {count} entries is more than 8 planes hold")


def _palette_of(image) -> gemimg.Palette:
    """The image's palette, long enough for every index the pixels use."""
    flat = image.getpalette("RGB") or []
    entries = [tuple(flat[i : i + 3]) for i in range(0, len(flat) - 2, 3)]
    highest = image.getextrema()[1]
    entries += [(0, 0, 0)] * (highest + 1 - len(entries))
    return entries


def _encoding_of(image):
    """(kind, planes, palette, lines) of a Pillow image."""
    if image.mode == "1":
        return Kind.BASIC, 1, None, image.tobytes("raw", "1;I")
    if image.mode == "P":
        palette = _palette_of(image)
        return Kind.XIMG_PALETTE, _palette_planes(len(palette)), palette, image.tobytes()
    if image.mode == "L":
        return Kind.XIMG_GREY, 8, None, image.tobytes().translate(_INVERTED)
    if image.mode == "RGB":
        return Kind.XIMG_TRUE_COLOUR, 24, None, image.tobytes()
    raise OSError(f"cannot write mode {image.mode} as GEM IMG (convert it to 1, P, L or RGB)")


def _save(image, fp, filename):
    kind, planes, palette, lines = _encoding_of(image)
    dpi = image.encoderinfo.get("dpi") or image.info.get("dpi")
    vertical_replication = bool(image.encoderinfo.get("vertical_replication", False))
    gemimg.encode(lines, image.width, image.height, kind=kind, planes=planes, palette=palette, dpi=dpi,
                  vertical_replication=vertical_replication, file=fp)


def register():
    """Registers the plug-in with Pillow (done on import)."""
    Image.register_open(FORMAT, GemImageFile, _accept)
    Image.register_decoder(_DECODER, GemDecoder)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, EXTENSIONS)
    Image.register_mime(FORMAT, MIME_TYPE)


register()
