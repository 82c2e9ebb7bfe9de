#!/usr/bin/env python3
"""Builds the Python wheel of arbor from a release archive: the package of
bindings/python/arbor/ and the archive's two shared libraries beside it, so
that the module finds them with no environment variable. The wheel is made by
the package's own build backend (bindings/python/wheel_backend.py, standard
library only) from the unpacked archive.

    build_wheel.py --archive build-package/linux/arbor-1.0.0-linux-x86_64.tar.gz --out build-package/linux
    build_wheel.py --archive build-package/windows/arbor-1.0.0-windows-x64.zip --out build-package/windows

The Linux tarball's libraries are built for glibc 2.28, so its wheel is
manylinux_2_28_x86_64 (the backend reads the tag from the libraries' glibc
needs); the zip's is win_amd64. The package's __version__ must be the
header's ARBOR_VERSION_STRING. Writes a .sha256 file beside the wheel and
prints the wheel's path.
"""
import argparse
import hashlib
import os
import re
import shutil
import sys
import tarfile
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import wheel_backend  # noqa: E402


def fail(message):
    sys.exit("build_wheel.py: " + message)


def header_version():
    with open(os.path.join(ROOT, "include", "arbor.h")) as header:
        found = re.search(r'^#define ARBOR_VERSION_STRING "([0-9.]+)"$', header.read(), re.M)
    if not found:
        fail("no ARBOR_VERSION_STRING in include/arbor.h")
    return found.group(1)


def unpack(archive, into):
    """The archive's one top folder, unpacked into into."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
    elif archive.endswith(".tar.gz"):
        with tarfile.open(archive, "r:gz") as tar:
            tar.extractall(into, filter="tar") if hasattr(tarfile, "data_filter") else tar.extractall(into)
    else:
        fail("not a release archive: " + archive)
    tops = os.listdir(into)
    if len(tops) != 1:
        fail(f"{archive} holds {len(tops)} top folders, not one")
    return os.path.join(into, tops[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True, help="arbor-<version>-linux-x86_64.tar.gz or -windows-x64.zip")
    parser.add_argument("--out", required=True, help="folder that receives the wheel")
    args = parser.parse_args()
    version = header_version()
    if wheel_backend.package_version() != version:
        fail(f"the package's __version__ {wheel_backend.package_version()} is not the library's {version}")
    scratch = tempfile.mkdtemp(prefix="arbor-wheel-")
    try:
        tag, libraries, licenses = wheel_backend.read_tree(unpack(os.path.abspath(args.archive), scratch))
    except wheel_backend.BuildError as error:
        fail(str(error))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    name, data = wheel_backend.wheel_bytes(version, tag, libraries, licenses)
    os.makedirs(args.out, exist_ok=True)
    wheel = os.path.join(args.out, name)
    wheel_backend.write_file(wheel, data)
    wheel_backend.write_file(wheel + ".sha256", f"{hashlib.sha256(data).hexdigest()}  {name}\n".encode("ascii"))
    print(wheel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
