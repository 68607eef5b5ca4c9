# SPDX-License-Identifier: MIT
"""GEM IMG bit images: read and write them with libgemimg.

    >>> import gemimg
    >>> info, palette, rows = gemimg.decode(open("page.img", "rb"))
    >>> data = gemimg.encode(rows, info.width, info.height)

``import gemimg.pillow`` teaches Pillow to open and save GEM IMG files.

Lines come and go at the file's delivered depth (``Info.bits_per_pixel``:
1, 4, 8 or 24), top line first, as libgemimg hands them out: the project's
table of the depths is in its host guide (docs/hosts.md, "3. Load");
24-bit lines are red, green, blue, and a 1-bit pixel of 1 is palette
entry 1 (black ink in a basic file). docs/python.md is this package's
guide.

Failures of the file are ``gemimg.Error`` (an ``OSError`` and a
``ValueError``) with the library's message: ``NotGemError``,
``UnsupportedError``, ``LimitError``, ``CorruptError`` and
``TruncatedError``; ``.code`` is the library's result, ``.line`` the line
(counted from 0) where it happened and ``.offset`` the byte of the file,
or None. Arguments the library refuses are ``ValueError`` (an integer
larger than it holds ``OverflowError``), its memory running out
``MemoryError``, a read or write that fails the file object's own
exception (``OSError``).
"""
import enum
import typing
from dataclasses import dataclass

from . import _gemimg
from ._gemimg import CorruptError, Error, LimitError, NotGemError, TruncatedError, UnsupportedError

__all__ = [
    "Kind", "Info", "HeaderShape", "probe", "read_header", "decode", "decode_pixels", "decode_bands",
    "encode", "encoder_line_bytes", "header_shapes", "Error", "NotGemError", "UnsupportedError", "LimitError",
    "CorruptError", "TruncatedError", "PROBE_BYTES", "DEFAULT_MAX_PIXELS",
]

#: Bytes that always hold what ``probe`` needs: 16 for a basic header, 18
#: with a ninth word, 20 for one with a marker (XIMG, TIMG, STTT).
PROBE_BYTES = _gemimg.PROBE_BYTES

#: What ``decode`` accepts unless told otherwise: 2^27 pixels (400 MB of
#: 24-bit lines, 16 MB of 1-bit ones). A few bytes of a GEM IMG file may
#: stand for 65535 x 65535 pixels; ``max_pixels=None`` takes the format's
#: own limit.
DEFAULT_MAX_PIXELS = 1 << 27


class Kind(enum.IntEnum):
    """The header kinds the library reads (and writes: basic, XIMG palette,
    grey and 24-bit)."""

    BASIC = _gemimg.KIND_BASIC  #: 1 to 4 or 8 planes, fixed palettes
    XIMG_PALETTE = _gemimg.KIND_XIMG_PALETTE  #: 1 to 8 planes, the file's own palette
    XIMG_GREY = _gemimg.KIND_XIMG_GREY  #: 8 planes, grey 255 - value
    XIMG_TRUE_COLOUR = _gemimg.KIND_XIMG_TRUE_COLOUR  #: 24 planes: red, green, blue
    XIMG_HIGH_COLOUR = _gemimg.KIND_XIMG_HIGH_COLOUR  #: 16 planes: red 5 bits, green 6, blue 5
    XIMG_XRGB = _gemimg.KIND_XIMG_XRGB  #: 32 planes: a byte unused, red, green, blue
    TIMG = _gemimg.KIND_TIMG  #: "TIMG", 15 planes: red, green, blue 5 bits each
    ST_PALETTE = _gemimg.KIND_ST_PALETTE  #: 25 words, ninth 0x0080: 16 palette words 0x0RGB
    STTT_PALETTE = _gemimg.KIND_STTT_PALETTE  #: "STTT", a count, 16 palette words 0x0RGB
    BGR_PIXELS = _gemimg.KIND_BGR_PIXELS  #: 9 words, ninth 3, 1 plane: 3 bytes a pixel


@dataclass(frozen=True)
class Info:
    """What a header says."""

    kind: Kind
    planes: int  #: the file's: 1 to 8, 15, 16, 24 or 32
    bits_per_pixel: int  #: of the lines handed out: 1, 4, 8 or 24
    width: int
    height: int
    pixel_width: int  #: microns, as stored (0: not given)
    pixel_height: int
    x_dpi: int  #: from the pixel sizes, rounded; 150 for 0
    y_dpi: int
    pattern_length: int
    header_words: int  #: the header length word: the header is twice as many bytes
    palette_count: int  #: 2, 16 or 256, or the file's 2^planes; 0 for colour
    line_bytes: int  #: of a line handed out

    @property
    def size(self) -> typing.Tuple[int, int]:
        return (self.width, self.height)

    @property
    def dpi(self) -> typing.Tuple[int, int]:
        return (self.x_dpi, self.y_dpi)


class HeaderShape(typing.NamedTuple):
    """A header the probe accepts: its length and planes words, and whether
    the "XIMG" marker must stand at bytes 16 to 19 (the kinds TIMG, ST and
    STTT palette and BGR pixels have bytes of their own there)."""

    kind: Kind
    header_words: int
    planes: int
    marked: bool


Palette = typing.List[typing.Tuple[int, int, int]]

_RGB = 3


def _info_of(fields: dict) -> Info:
    fields["kind"] = Kind(fields["kind"])
    return Info(**fields)


def _palette_of(entries: bytes) -> Palette:
    return [tuple(entries[i : i + _RGB]) for i in range(0, len(entries), _RGB)]


def header_shapes() -> typing.List[HeaderShape]:
    """Every header the library reads, once (kind, header length, planes,
    marker): what a host that recognises files by their first bytes needs."""
    return [HeaderShape(Kind(kind), words, planes, marked)
            for kind, words, planes, marked in _gemimg.header_shapes()]


def probe(data) -> typing.Optional[Info]:
    """Tests a file's first bytes (``PROBE_BYTES`` are always enough).

    Returns the header's Info; None when the bytes are the start of a
    header that needs more of them; raises NotGemError otherwise.
    """
    fields = _gemimg.probe(data)
    return None if fields is None else _info_of(fields)


def _is_bytes_like(source) -> bool:
    try:
        memoryview(source)
    except TypeError:
        return False
    return True


def _reading_of(stream) -> int:
    """How a file object is read so that it is left at the image's end: a
    seekable one in chunks, sought back over what followed the image; one
    with a read-ahead buffer (peek) by looking into the buffer and taking
    only what the image used; anything else exactly, never a byte past
    the image, at the cost of many small reads."""
    seekable = getattr(stream, "seekable", None)
    if seekable is not None and seekable():
        return _gemimg.READ_SEEKING
    if hasattr(stream, "peek"):
        return _gemimg.READ_PEEKING
    return _gemimg.READ_EXACTLY


def _limit(name: str, value: typing.Optional[int]) -> int:
    """A limit for the library: None is none (0); larger than it holds is
    an OverflowError there."""
    if value is None:
        return 0
    if value < 1:
        raise ValueError(f"{name} must be 1 or more, or None")
    return value


def _decode(source, max_pixels, max_line_bytes, **options):
    if not _is_bytes_like(source):
        options["reading"] = _reading_of(source)
    return _gemimg.decode(source, max_pixels=_limit("max_pixels", max_pixels),
                          max_line_bytes=_limit("max_line_bytes", max_line_bytes), **options)


def _read_exactly(stream, count: int) -> bytes:
    pieces = []
    while count > 0:
        piece = stream.read(count)
        if not piece:
            break
        pieces.append(piece)
        count -= len(piece)
    return b"".join(pieces)


def _read_header_bytes(stream) -> bytes:
    """A header's bytes from a stream that can neither seek nor peek, and
    not one more (the library's exact reads may take a first byte of the
    lines with the header): a byte at a time until the probe knows the
    header's length, then the rest."""
    head = b""
    info = None
    while info is None and len(head) < PROBE_BYTES:
        byte = stream.read(1)
        if not byte:
            break
        head += byte
        info = probe(head)
    if info is None:
        return head  # the stream ended inside a header: the decoder says so
    return head + _read_exactly(stream, 2 * info.header_words - len(head))


def read_header(source) -> typing.Tuple[Info, Palette]:
    """The header of a file (bytes-like, or a binary file object, which is
    left just past the header): (info, palette), the palette as (red,
    green, blue) tuples, empty for 16- and 24-bit colour."""
    if not _is_bytes_like(source) and _reading_of(source) == _gemimg.READ_EXACTLY:
        source = _read_header_bytes(source)
    fields, palette, _ = _decode(source, None, None, header_only=True)
    return _info_of(fields), _palette_of(palette)


def decode_pixels(source, *, max_pixels: typing.Optional[int] = DEFAULT_MAX_PIXELS,
                  max_line_bytes: typing.Optional[int] = None, allow_truncated: bool = False,
                  clip_solid_runs: bool = True) -> typing.Tuple[Info, Palette, bytes]:
    """Decodes a whole file: (info, palette, pixels), pixels being every line
    (info.line_bytes each) one after the other, top line first.

    source is a bytes-like object or a binary file object, which need not
    be seekable and is left at the image's end, so that what follows the
    image (a second one) can be read next. The GIL is released while the
    library decodes.

    max_pixels and max_line_bytes bound what a file may make the library
    hold (width x height; planes x ceil(width / 8) bytes of a line as the
    file stores it): past them is LimitError, before any line. None is no
    limit of the caller's (the format's own, 65535 x 65535).

    With allow_truncated, a file that ends early gives the lines it has
    and zero bytes for the rest. clip_solid_runs (the default) stops a
    solid run that passes its line's end there, as the pictures' viewers
    read such files; False reads strictly, the line being corrupt
    (CorruptError). A file whose records fit its lines reads the same
    either way.
    """
    fields, palette, pixels = _decode(source, max_pixels, max_line_bytes, allow_truncated=allow_truncated,
                                      clip_solid_runs=clip_solid_runs)
    return _info_of(fields), _palette_of(palette), pixels


Bands = typing.Callable[[int, int, bytes], None]


def decode_bands(source, begin: typing.Callable[[Info, Palette], Bands], *,
                 max_pixels: typing.Optional[int] = DEFAULT_MAX_PIXELS,
                 max_line_bytes: typing.Optional[int] = None, allow_truncated: bool = False,
                 clip_solid_runs: bool = True) -> typing.Tuple[Info, Palette]:
    """Decodes a whole file band by band into memory of the caller's (an
    image of a host's own), with no buffer of every line: begin(info,
    palette) is called once the header is in and answers put, and
    put(first_row, rows, lines) is called with every band in turn, top
    first (lines: rows x info.line_bytes bytes, about 256 KiB). Returns
    (info, palette). An exception of begin or put stops decoding and is
    raised. The rest as decode_pixels.
    """
    def begin_bands(fields, palette):
        return begin(_info_of(fields), _palette_of(palette))

    fields, palette, _ = _decode(source, max_pixels, max_line_bytes, allow_truncated=allow_truncated,
                                 clip_solid_runs=clip_solid_runs, begin=begin_bands)
    return _info_of(fields), _palette_of(palette)


def decode(source, *, max_pixels: typing.Optional[int] = DEFAULT_MAX_PIXELS,
           max_line_bytes: typing.Optional[int] = None, allow_truncated: bool = False,
           clip_solid_runs: bool = True) -> typing.Tuple[Info, Palette, typing.List[bytes]]:
    """Decodes a whole file: (info, palette, rows), rows being a list of
    info.height lines of info.line_bytes bytes each, top line first, made
    band by band (the lines are held once). See decode_pixels."""
    rows: typing.List[bytes] = []

    def begin(info, palette):
        step = info.line_bytes
        return lambda first, count, lines: rows.extend(lines[y * step : (y + 1) * step] for y in range(count))

    info, palette = decode_bands(source, begin, max_pixels=max_pixels, max_line_bytes=max_line_bytes,
                                 allow_truncated=allow_truncated, clip_solid_runs=clip_solid_runs)
    return info, palette, rows


def _kind_of(kind) -> Kind:
    if isinstance(kind, str):
        try:
            return Kind[kind.upper()]
        except KeyError:
            names = ", ".join(known.name.lower() for known in Kind)
            raise ValueError(f"no header kind {kind!r}: one of {names}") from None
    return Kind(kind)


def _planes_for_palette(count: int) -> int:
    planes = 1
    while (1 << planes) < count:
        planes += 1
    return planes


_FIXED_PLANES = {Kind.BASIC: 1, Kind.XIMG_GREY: 8, Kind.XIMG_TRUE_COLOUR: 24}


def _check_palette(palette) -> bytes:
    entries = bytearray()
    for entry in palette:
        red, green, blue = entry
        entries += bytes((red, green, blue))
    return bytes(entries)


def _dpi_of(dpi) -> typing.Tuple[int, int]:
    if dpi is None:
        return (0, 0)  # stored as 150 dpi
    if isinstance(dpi, (int, float)):
        dpi = (dpi, dpi)
    x_dpi, y_dpi = (int(round(value)) for value in dpi)
    if x_dpi < 0 or y_dpi < 0:
        raise ValueError(f"a resolution is 0 (150 dpi) or more dots per inch, not {dpi!r}")
    return (x_dpi, y_dpi)


def encoder_line_bytes(width: int, kind=Kind.BASIC, planes: typing.Optional[int] = None) -> int:
    """Bytes of a line as encode takes it: ceil(W / 8) for basic files, W for
    palette and grey ones, 3 W for 24-bit colour."""
    kind = _kind_of(kind)
    if planes is None:
        planes = _FIXED_PLANES.get(kind, 8)
    return _gemimg.encoder_line_bytes(kind, planes, width)


def _joined_lines(pixels, line_bytes: int) -> typing.Union[bytes, memoryview]:
    if _is_bytes_like(pixels):
        return pixels
    lines = []
    for y, line in enumerate(pixels):
        if len(line) != line_bytes:
            raise ValueError(f"line {y} has {len(line)} bytes; a line of this image has {line_bytes}")
        lines.append(line)
    return b"".join(lines)


def encode(pixels, width: int, height: int, kind=Kind.BASIC, planes: typing.Optional[int] = None,
           palette: typing.Optional[Palette] = None, dpi=None, vertical_replication: bool = False,
           file=None) -> typing.Optional[bytes]:
    """Writes a GEM IMG file of the lines given; returns its bytes, or
    writes them to file (a binary file object, which need not be seekable)
    and returns None.

    pixels: every line one after the other as one bytes-like object, or an
    iterable of lines (bytes-like each), top line first, as the kind takes
    them (encoder_line_bytes gives their length):

    - Kind.BASIC, 1 plane: ceil(W / 8) bytes, pixel 0 in the top bit, 1 is
      black ink;
    - Kind.XIMG_PALETTE, 1 to 8 planes (by default the fewest that hold
      the palette): a byte a pixel, an index into palette, a list of up to
      2^planes (red, green, blue) tuples of 0 to 255;
    - Kind.XIMG_GREY, 8 planes: a byte a pixel, grey 255 - value (0 is white);
    - Kind.XIMG_TRUE_COLOUR, 24 planes: red, green, blue a pixel.

    kind may be given by name ("basic", "ximg_palette", "ximg_grey",
    "ximg_true_colour"). dpi is one number or (x, y); None stores 150 dpi.
    vertical_replication stores a line that repeats the one before once.
    The GIL is released while the library encodes.
    """
    kind = _kind_of(kind)
    if kind == Kind.XIMG_HIGH_COLOUR:
        raise ValueError("the encoder writes basic, XIMG palette, grey and 24-bit files, "
                         "not 16-bit high colour")
    entries = _check_palette(palette or [])
    if kind == Kind.XIMG_PALETTE:
        if not entries:
            raise ValueError("an XIMG palette file needs a palette")
        if planes is None:
            planes = _planes_for_palette(len(entries) // _RGB)
        if len(entries) // _RGB > (1 << min(planes, 8)):
            raise ValueError(f"{len(entries) // _RGB} palette entries do not fit {planes} planes")
    elif entries:
        raise ValueError(f"a {kind.name.lower()} file has no palette of its own")
    elif planes is None:
        planes = _FIXED_PLANES[kind]
    for name, value in (("width", width), ("height", height)):
        if not 0 <= value <= 65535:
            raise ValueError(f"{name} {value} is not 0 to 65535")
    x_dpi, y_dpi = _dpi_of(dpi)
    line_bytes = _gemimg.encoder_line_bytes(kind, planes, width)
    if line_bytes == 0 and width > 0:
        raise ValueError(f"the encoder writes no {kind.name.lower()} file of {planes} planes")
    flags = _gemimg.ENCODE_VERTICAL_REPLICATION if vertical_replication else 0
    return _gemimg.encode(_joined_lines(pixels, line_bytes), kind, planes, width, height, x_dpi, y_dpi,
                          entries or None, flags, file)
