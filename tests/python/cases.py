# SPDX-License-Identifier: MIT
"""The cases of tests/cases/ as the Python runners read them: each NAME.case
(what the file is, what every host must make of it), its file's bytes cut
where it says, and results.table's columns. The format is
tests/cases/README.md's; a case that breaks it is read as a Malformed one,
which its test fails."""
import dataclasses
import pathlib
import typing

FOLDER = pathlib.Path(__file__).resolve().parents[1] / "cases"
RESULTS = ("done", "not-gem", "unsupported", "corrupt", "truncated", "limit")
PLACED = ("corrupt", "truncated")  # the results that carry a line
# The library's result for a case's, as results.table names it.
LIBRARY_RESULTS = {
    "done": "GEMIMG_DONE",
    "not-gem": "GEMIMG_ERR_NOT_GEM",
    "unsupported": "GEMIMG_ERR_UNSUPPORTED",
    "corrupt": "GEMIMG_ERR_CORRUPT",
    "truncated": "GEMIMG_ERR_TRUNCATED",
    "limit": "GEMIMG_ERR_LIMIT",
}
IN_HEADER = None  # the line of a failure in the header


@dataclasses.dataclass
class Case:
    name: str
    file: pathlib.Path
    about: str = ""
    cut: typing.Optional[int] = None
    result: str = ""
    line: typing.Optional[int] = IN_HEADER
    offset: typing.Optional[int] = None
    pixels: typing.Optional[pathlib.Path] = None
    max_pixels: typing.Optional[int] = None
    max_line_bytes: typing.Optional[int] = None
    clip_solid_runs: bool = False

    def input(self) -> bytes:
        """The bytes a host reads: the file, cut where the case says."""
        data = self.file.read_bytes()
        return data if self.cut is None else data[: self.cut]


@dataclasses.dataclass
class Malformed:
    name: str
    why: str


def _number(value: str) -> int:
    return int(value, 10)


# key: how its value is kept (the Case field and its conversion)
_KEYS = {
    "about": ("about", str),
    "file": ("file", lambda value: (FOLDER / value).resolve()),
    "cut": ("cut", _number),
    "result": ("result", str),
    "line": ("line", lambda value: IN_HEADER if value == "header" else _number(value)),
    "offset": ("offset", _number),
    "pixels": ("pixels", lambda value: FOLDER / value),
    "max-pixels": ("max_pixels", _number),
    "max-line-bytes": ("max_line_bytes", _number),
    "clip-solid-runs": ("clip_solid_runs", lambda value: value == "yes"),
}


def read_case(path: pathlib.Path) -> typing.Union[Case, Malformed]:
    case = Case(name=path.stem, file=path.with_suffix(".img"))
    seen = set()
    for text in path.read_text(encoding="utf-8").splitlines():
        text = text.strip()
        if not text or text.startswith("#"):
            continue
        key, colon, value = text.partition(":")
        key, value = key.strip(), value.strip()
        if not colon:
            return Malformed(case.name, f"a line without a key: {text}")
        if key in seen:
            return Malformed(case.name, f"the key {key} twice")
        seen.add(key)
        if key not in _KEYS:
            return Malformed(case.name, f"a key the format does not know: {key}")
        field, convert = _KEYS[key]
        try:
            setattr(case, field, convert(value))
        except ValueError:
            return Malformed(case.name, f"not a number: {text}")
    if not case.about:
        return Malformed(case.name, "no about")
    if case.result not in RESULTS:
        return Malformed(case.name, "no result, or one the format does not know")
    if (case.result == "done") != (case.pixels is not None):
        return Malformed(case.name, "pixels go with done, and only with it")
    if (case.result in PLACED) != ("line" in seen):
        return Malformed(case.name, "a line goes with corrupt and truncated, and only with them")
    if not case.file.exists():
        return Malformed(case.name, f"no file {case.file}")
    return case


def all_cases() -> typing.List[typing.Union[Case, Malformed]]:
    """Every case of the folder, in name order."""
    return [read_case(path) for path in sorted(FOLDER.glob("*.case"))]


def case_id(case) -> str:
    return case.name


def results_table() -> typing.List[typing.Dict[str, str]]:
    """results.table's rows, each a dict of its columns by name ("outcome"
    for the first), the names from the comment line that heads them."""
    names = None
    rows = []
    for text in (FOLDER / "results.table").read_text(encoding="utf-8").splitlines():
        if text.startswith("# codec outcome"):
            names = ["outcome"] + text[len("# codec outcome") :].split()
        elif text.strip() and not text.startswith("#"):
            assert names is not None, "results.table: no line of column names above the rows"
            values = text.split()
            assert len(values) == len(names), f"results.table: {text!r} has not a value for every column"
            rows.append(dict(zip(names, values)))
    return rows
