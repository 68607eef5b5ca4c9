# SPDX-License-Identifier: MIT
"""Builds the gemimg package: its extension over libgemimg and the Pillow
plug-in. Installed by ``pip install --no-build-isolation ./python`` from
the project's tree with the setuptools of the Python that runs pip and no
package index (docs/python.md): build isolation would fetch a setuptools.

Where the project's sources lie beside this folder (``../api/filters/
img/common``), the codec and the library's C API are compiled into the
extension, so that it needs nothing of the project at run time (and no
C++ runtime: the codec calls none). Elsewhere the installed libgemimg is
linked, as ``pkg-config gemimg`` finds it. GEMIMG_SOURCE_DIR names
another folder of the codec's sources.
"""
import glob
import os
import re
import shlex
import subprocess

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
CODEC_DIR = os.environ.get("GEMIMG_SOURCE_DIR", os.path.join(HERE, "..", "api", "filters", "img", "common"))
# The codec's sources are those of the imgcodec library in the folder's
# CMakeLists.txt, read from there so that the two builds cannot differ.
CODEC_LIBRARY = re.compile(r"add_library\(imgcodec OBJECT(.*?)\)", re.S)
# As CMake compiles them (C++20, symbols hidden); without GEMIMG_BUILD the
# library's API stays hidden in the extension too.
CODEC_FLAGS = ["-std=c++20", "-O2", "-fvisibility=hidden"]


def codec_sources(folder):
    with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = CODEC_LIBRARY.search(re.sub(r"#.*", "", cmake.read()))
    if not found:
        raise SystemExit(f"setup.py: no imgcodec library in {folder}/CMakeLists.txt")
    names = re.findall(r"^\s*(\S+\.cpp)", found.group(1), re.M)
    library = sorted(glob.glob(os.path.join(folder, "gemimg", "*.cpp")))
    return [os.path.abspath(os.path.join(folder, name)) for name in names] + [os.path.abspath(p) for p in library]


def pkg_config(*arguments):
    try:
        answer = subprocess.run(["pkg-config", *arguments, "gemimg"], check=True, capture_output=True,
                                text=True)
    except (OSError, subprocess.CalledProcessError):
        raise SystemExit("setup.py: neither the project's sources (../api/filters/img/common) nor an "
                         "installed libgemimg (pkg-config gemimg) were found") from None
    return shlex.split(answer.stdout)


def build_options():
    """(libraries to build, options of the extension)."""
    public = os.path.abspath(os.path.join(CODEC_DIR, "include"))
    if os.path.isfile(os.path.join(public, "gemimg.h")):
        private = os.path.abspath(CODEC_DIR)
        # A changed header remakes the codec (and the extension) in a build
        # folder that an earlier pip install left.
        headers = sorted(glob.glob(os.path.join(private, "*.h")) + glob.glob(os.path.join(public, "*.h")))
        codec = ("gemimgcodec", {"sources": codec_sources(CODEC_DIR), "include_dirs": [private, public],
                                 "obj_deps": {"": headers}, "cflags": CODEC_FLAGS})
        # The extension sees the public headers alone.
        return [codec], {"include_dirs": [public], "depends": headers}
    flags = pkg_config("--cflags")
    libraries = pkg_config("--libs")
    return [], {"extra_compile_args": flags, "extra_link_args": libraries}


libraries, extension_options = build_options()

setup(
    name="gemimg",
    version="1.1.0",
    description="GEM IMG bit images for Python and Pillow, over libgemimg",
    long_description=__doc__,
    license="See the project's copyright file",
    python_requires=">=3.9",
    packages=["gemimg"],
    libraries=libraries,
    ext_modules=[Extension("gemimg._gemimg", ["gemimg/_gemimg.c"], **extension_options)],
    extras_require={"pillow": ["Pillow"]},
    zip_safe=False,
)
