"""Builds zeft's extension module for a wheel (see pyproject.toml).

Where libzt comes from:
  - the tree this folder is in (the default): libzt is configured and built
    static with CMake into the tree's build/wheel/ and linked into the
    module, so the wheel needs no libzt1 where it is installed;
  - ZEFT_LIBZT=installed, or no tree around this folder: the installed
    libzt-dev, found with pkg-config (PKG_CONFIG_PATH for another prefix);
    the wheel then needs libzt1.
The version is the tree's one (project() in CMakeLists.txt), else the
installed libzt's.
"""

import os
import re
import shlex
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
TOP = HERE.parent
TREE = (TOP / "CMakeLists.txt").is_file() and (TOP / "src" / "CMakeLists.txt").is_file()
USE_TREE = TREE and os.environ.get("ZEFT_LIBZT", "tree") != "installed"
WORK = TOP / "build" / "wheel" if TREE else HERE / "build"


def pkg_config(*args, env=None):
    out = subprocess.run(["pkg-config", *args, "zt"], check=True, capture_output=True, text=True, env=env)
    return shlex.split(out.stdout)


def version():
    if TREE:
        text = (TOP / "CMakeLists.txt").read_text()
        found = re.search(r"project\(zeft VERSION ([0-9.]+)", text)
        if found:
            return found.group(1)
    return pkg_config("--modversion")[0]


class BuildExt(build_ext):
    """Finds libzt (building it from the tree first) before compiling."""

    def build_extensions(self):
        env = dict(os.environ)
        if USE_TREE:
            build, prefix = WORK / "libzt", WORK / "prefix"
            subprocess.run(["cmake", "-S", str(TOP), "-B", str(build), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=OFF",
                            "-DZT_BUILD_TESTS=OFF", "-DZT_BUILD_BENCH=OFF", "-DZT_BUILD_AGENT=OFF",
                            "-DZT_BUILD_FARM=OFF", "-DZT_BUILD_CLI=OFF", "-DZT_BUILD_PYTHON=OFF",
                            "-DZT_BUILD_DOCS=OFF"], check=True)
            # The dev component installs the library's documents beside it,
            # which zt_deb_files makes (a build of zt alone does not).
            subprocess.run(["cmake", "--build", str(build), "--target", "zt", "zt_deb_files"], check=True)
            subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), "--component", "dev"],
                           check=True)
            pc = next(prefix.glob("**/pkgconfig/zt.pc")).parent
            env["PKG_CONFIG_PATH"] = os.pathsep.join(filter(None, [str(pc), env.get("PKG_CONFIG_PATH")]))
        # A static libzt (the tree's, or an installed one) needs the
        # libraries it uses named at this link (--static); a shared one
        # brings its own, and --static would ask for what only their static
        # forms need (OpenSSL's -lzstd on Debian 13, whose -dev package a
        # libzt-dev does not pull in).
        cflags = pkg_config("--cflags", env=env)
        libdir = pkg_config("--variable=libdir", env=env)
        shared = not USE_TREE and libdir and (Path(libdir[0]) / "libzt.so").exists()
        libs = pkg_config("--libs", env=env) if shared else pkg_config("--libs", "--static", env=env)
        for ext in self.extensions:
            ext.extra_compile_args += cflags
            ext.extra_link_args += libs
        super().build_extensions()


VERSION = version()
module = Pybind11Extension(
    "zeft._zeft",
    [str(p.relative_to(HERE)) for p in sorted(HERE.glob("zeft_*.cpp"))],
    include_dirs=[str(HERE)],
    define_macros=[("ZT_VERSION", f'"{VERSION}"')],
    cxx_std=17,
)

setup(
    version=VERSION,
    ext_modules=[module],
    cmdclass={"build_ext": BuildExt},
    options={"build": {"build_base": str(WORK / "setuptools")},
             "egg_info": {"egg_base": str(WORK)}},
)
