# SPDX-License-Identifier: MIT
"""Every case of tests/cases/ through the gemimg module (bytes, a seekable
file, a pipe read through its buffer and one read raw) and through Pillow,
as that folder's README says; and results.table's python column held to
the module's own table of exception classes."""
import builtins
import contextlib
import os
import threading
import warnings

import pytest
from PIL import Image, UnidentifiedImageError

import cases
import gemimg
import gemimg.pillow
from conftest import png_rgb, rgb_of

ALL_CASES = cases.all_cases()
# What follows the image in a stream: left where it is by every reading.
NEXT_IMAGE = b"the next image"
# Pillow looks at a file's first 16 bytes to tell its format: a file cut
# shorter shows none of the library's headers.
PILLOW_LOOKS_AT = 16


def class_named(name):
    """A class as results.table's python column names it."""
    if name.startswith("gemimg."):
        return getattr(gemimg, name[len("gemimg.") :])
    return getattr(builtins, name)


def python_class_of(library_result):
    """The column's class for a library result; the same on every row."""
    named = {row["python"] for row in cases.results_table() if row["library"] == library_result}
    assert len(named) == 1, f"results.table gives {library_result} the classes {named}"
    return class_named(named.pop())


def expected_words(case, error):
    """The library's words for the case's failure: "corrupt scan line at
    line 2", "file is truncated in the header", "not a GEM IMG file"."""
    words = gemimg._gemimg.strerror(error.code)
    if case.result not in cases.PLACED:
        return words
    return words + (" in the header" if case.line is cases.IN_HEADER else f" at line {case.line}")


def limits_of(case):
    return dict(max_pixels=case.max_pixels, max_line_bytes=case.max_line_bytes,
                clip_solid_runs=case.clip_solid_runs)


def check_failure(case, raised):
    """A failure of the case's result, as the module raises it."""
    error = raised.value
    assert type(error) is python_class_of(cases.LIBRARY_RESULTS[case.result])
    assert error.code == getattr(gemimg._gemimg, cases.LIBRARY_RESULTS[case.result][len("GEMIMG_") :])
    assert str(error) == expected_words(case, error)
    if case.result in cases.PLACED:
        assert error.line == case.line
    if case.offset is not None:
        assert error.offset == case.offset


@contextlib.contextmanager
def pipe_of(data, buffered):
    """A pipe that a thread fills with data and closes: a buffered reader of
    it (which peeks) or a raw one (which cannot put bytes back)."""
    read_end, write_end = os.pipe()

    def fill():
        with open(write_end, "wb") as writer, contextlib.suppress(BrokenPipeError):
            writer.write(data)

    filler = threading.Thread(target=fill)
    filler.start()
    reader = open(read_end, "rb", buffering=-1 if buffered else 0)
    try:
        yield reader
    finally:
        reader.close()  # a filler still writing gets a broken pipe
        filler.join()


@contextlib.contextmanager
def source_of(kind, data, tmp_path):
    """The bytes as a source of the kind."""
    if kind == "bytes":
        yield data
    elif kind == "seekable file":
        (tmp_path / "stream").write_bytes(data)
        with open(tmp_path / "stream", "rb") as file:
            yield file
    else:
        with pipe_of(data, buffered=kind == "pipe") as pipe:
            yield pipe


def read_rest(source):
    rest = b""
    while True:
        piece = source.read(4096)
        if not piece:
            return rest
        rest += piece


@pytest.mark.parametrize("kind", ["bytes", "seekable file", "pipe", "raw pipe"])
@pytest.mark.parametrize("case", ALL_CASES, ids=cases.case_id)
def test_gemimg_gives_what_the_case_says(case, kind, tmp_path):
    assert not isinstance(case, cases.Malformed), case.why
    data = case.input()
    if case.result != "done":
        with source_of(kind, data, tmp_path) as source, pytest.raises(gemimg.Error) as raised:
            gemimg.decode(source, **limits_of(case))
        check_failure(case, raised)
        return
    # A stream goes on past the image.
    with source_of(kind, data if kind == "bytes" else data + NEXT_IMAGE, tmp_path) as source:
        info, palette, rows = gemimg.decode(source, **limits_of(case))
        assert rgb_of(info, palette, rows) == png_rgb(case.pixels)
        if kind != "bytes":
            # Left at the image's end: what follows it reads next.
            rest = read_rest(source)
            assert rest.endswith(NEXT_IMAGE) and data.endswith(rest[: -len(NEXT_IMAGE)])


def pillow_outcome(case):
    """What Pillow makes of the case: "open" (the failure when it opens
    the file), "load" (when it loads it), "unidentified", or "done"."""
    if case.result == "not-gem" or len(case.input()) < PILLOW_LOOKS_AT:
        return "unidentified"
    in_header = case.result in cases.PLACED and case.line is cases.IN_HEADER
    if case.result in ("unsupported", "limit") or in_header:
        return "open"
    return "load" if case.result in cases.PLACED else "done"


@pytest.mark.parametrize("case", ALL_CASES, ids=cases.case_id)
def test_pillow_gives_what_the_case_says(case, tmp_path, monkeypatch):
    assert not isinstance(case, cases.Malformed), case.why
    if case.result == "limit" and case.max_pixels is None:
        pytest.skip("Pillow has no limit on a line's bytes, only on an image's pixels")
    path = tmp_path / "case.img"
    path.write_bytes(case.input())
    monkeypatch.setattr(gemimg.pillow, "CLIP_SOLID_RUNS", case.clip_solid_runs)
    if case.max_pixels is not None:
        # Pillow's limit: past it a warning (an error here), past twice it
        # DecompressionBombError.
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", case.max_pixels)
        warnings.simplefilter("error", Image.DecompressionBombWarning)
    outcome = pillow_outcome(case)
    if outcome == "unidentified":
        # Not opened as GEM: no format claims it, or another does (a PNG
        # signature is PNG's to refuse).
        with pytest.raises(OSError) as raised:
            Image.open(path)
        assert not isinstance(raised.value, gemimg.Error)
    elif case.result == "limit":
        with pytest.raises((Image.DecompressionBombError, Image.DecompressionBombWarning)):
            Image.open(path)
    elif outcome == "open":
        with pytest.raises(gemimg.Error) as raised:
            Image.open(path)
        check_failure(case, raised)
    else:
        with Image.open(path) as image:
            assert image.format == "GEM"
            if outcome == "load":
                with pytest.raises(gemimg.Error) as raised:
                    image.load()
                check_failure(case, raised)
            else:
                assert image.convert("RGB").tobytes() == png_rgb(case.pixels)


def test_the_python_column_is_the_modules_table():
    """Every row of results.table: the class its library result raises, or
    none ("-") for a result that is no failure."""
    rows = cases.results_table()
    assert rows and all("python" in row for row in rows)
    for row in rows:
        result = getattr(gemimg._gemimg, row["library"][len("GEMIMG_") :])
        raised = gemimg._gemimg.failure_class(result)
        if row["python"] == "-":
            assert raised is None and result >= 0, row
        else:
            assert raised is class_named(row["python"]), row
    # Every failure of the library stands in the table; a value it does not
    # know is its own fault.
    listed = {getattr(gemimg._gemimg, row["library"][len("GEMIMG_") :]) for row in rows}
    internal = gemimg._gemimg.failure_class(gemimg._gemimg.ERR_INTERNAL)
    for value in range(min(listed) - 3, max(listed) + 4):
        raised = gemimg._gemimg.failure_class(value)
        if value in listed:
            assert gemimg._gemimg.strerror(value) != "unknown result"
        else:
            assert raised is (internal if value < 0 else None), value

