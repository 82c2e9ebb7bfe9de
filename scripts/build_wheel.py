#!/usr/bin/env python3
"""Builds the Python wheel of arbor from a release archive, with the standard
library only: the package of bindings/python/arbor/ and the archive's two
shared libraries beside it, so that the module finds them with no
environment variable.

    build_wheel.py --archive build-package/linux/arbor-1.0.0-linux-x86_64.tar.gz --out build-package/linux
    build_wheel.py --archive build-package/windows/arbor-1.0.0-windows-x64.zip --out build-package/windows

The tag comes from the archive: the Linux tarball's libraries are built for
glibc 2.28 (manylinux_2_28_x86_64), the zip's for Windows x64 (win_amd64).
The libraries are the archive's own bytes, which the archive tests check.
The wheel is the same bytes for the same inputs (entries sorted, one fixed
time stamp), with a .sha256 file beside it. Prints the wheel's path.
"""
import argparse
import base64
import hashlib
import io
import os
import re
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PACKAGE = os.path.join(ROOT, "bindings", "python", "arbor")
STAMP = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry holds

# archive kind: (wheel tag, {name in the wheel's arbor/: path inside the archive's top folder})
LAYOUTS = {
    ".tar.gz": ("manylinux_2_28_x86_64", {"libarbor.so.1": "lib/libarbor.so.1",
                                          "lib_lightgbm.so": "lib/arbor/lib_lightgbm.so"}),
    ".zip": ("win_amd64", {"arbor.dll": "bin/arbor.dll", "lib_lightgbm.dll": "bin/lib_lightgbm.dll"}),
}
LICENSES = ["share/doc/arbor/LICENSE", "share/doc/arbor/THIRD-PARTY-NOTICES"]


def fail(message):
    sys.exit("build_wheel.py: " + message)


def header_version():
    with open(os.path.join(ROOT, "include", "arbor.h")) as header:
        found = re.search(r'^#define ARBOR_VERSION_STRING "([0-9.]+)"$', header.read(), re.M)
    if not found:
        fail("no ARBOR_VERSION_STRING in include/arbor.h")
    return found.group(1)


def package_version():
    with open(os.path.join(PACKAGE, "__init__.py")) as module:
        found = re.search(r'^__version__ = "([^"]+)"', module.read(), re.M)
    if not found:
        fail("no __version__ in bindings/python/arbor/__init__.py")
    return found.group(1)


class Archive:
    """Members of a release archive by their path below its one top folder, links followed."""

    def __init__(self, path):
        self.path = path
        if path.endswith(".zip"):
            self._zip = zipfile.ZipFile(path)
            self._tar = None
        else:
            self._tar = tarfile.open(path, "r:gz")
            self._zip = None

    def read(self, inner):
        if self._zip is not None:
            names = [n for n in self._zip.namelist() if n.split("/", 1)[-1] == inner]
            if len(names) != 1:
                fail(self.path + " holds no single " + inner)
            return self._zip.read(names[0])
        members = [m for m in self._tar.getmembers() if m.name.split("/", 1)[-1] == inner]
        if len(members) != 1:
            fail(self.path + " holds no single " + inner)
        member = members[0]
        for _ in range(8):  # libarbor.so.1 is a link to libarbor.so.1.0.0
            if not member.issym():
                break
            target = os.path.normpath(os.path.join(os.path.dirname(member.name), member.linkname))
            member = self._tar.getmember(target)
        data = self._tar.extractfile(member)
        if data is None:
            fail(self.path + ": " + inner + " is not a file")
        return data.read()


def metadata(version):
    readme_path = os.path.join(ROOT, "bindings", "python", "README.md")
    with open(readme_path, encoding="utf-8") as readme:
        description = readme.read()
    return ("Metadata-Version: 2.1\n"
            "Name: arbor\n"
            f"Version: {version}\n"
            "Summary: Train and apply LightGBM models through the arbor library's C interface (ctypes)\n"
            "License: MIT\n"
            "Requires-Python: >=3.8\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Classifier: Typing :: Typed\n"
            "Provides-Extra: numpy\n"
            "Requires-Dist: numpy; extra == \"numpy\"\n"
            "Description-Content-Type: text/markdown\n"
            "\n" + description).encode("utf-8")


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}\n"


def build(archive_path, out_folder):
    version = header_version()
    if package_version() != version:
        fail(f"the package's __version__ {package_version()} is not the library's {version}")
    kind = ".zip" if archive_path.endswith(".zip") else ".tar.gz" if archive_path.endswith(".tar.gz") else None
    if kind is None:
        fail("not a release archive: " + archive_path)
    tag, libraries = LAYOUTS[kind]
    archive = Archive(archive_path)
    dist_info = f"arbor-{version}.dist-info"

    files = {}  # name in the wheel: (bytes, executable)
    for name in sorted(os.listdir(PACKAGE)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(PACKAGE, name), "rb") as source:
                files["arbor/" + name] = (source.read(), False)
    for name, inner in libraries.items():
        files["arbor/" + name] = (archive.read(inner), True)
    for inner in LICENSES:
        files[dist_info + "/" + os.path.basename(inner)] = (archive.read(inner), False)
    files[dist_info + "/METADATA"] = (metadata(version), False)
    files[dist_info + "/WHEEL"] = (("Wheel-Version: 1.0\n"
                                    "Generator: arbor scripts/build_wheel.py\n"
                                    "Root-Is-Purelib: false\n"
                                    f"Tag: py3-none-{tag}\n").encode("ascii"), False)
    record = "".join(record_line(name, data) for name, (data, _) in sorted(files.items()))
    record += dist_info + "/RECORD,,\n"
    files[dist_info + "/RECORD"] = (record.encode("utf-8"), False)

    os.makedirs(out_folder, exist_ok=True)
    wheel = os.path.join(out_folder, f"arbor-{version}-py3-none-{tag}.whl")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as out:
        # The package first, RECORD last, as installers expect.
        order = sorted(n for n in files if not n.startswith(dist_info)) + \
            sorted(n for n in files if n.startswith(dist_info) and n != dist_info + "/RECORD") + \
            [dist_info + "/RECORD"]
        for name in order:
            data, executable = files[name]
            entry = zipfile.ZipInfo(name, STAMP)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            out.writestr(entry, data)
    temporary = wheel + ".part"
    with open(temporary, "wb") as written:
        written.write(buffer.getvalue())
        written.flush()
        os.fsync(written.fileno())
    os.replace(temporary, wheel)
    digest = hashlib.sha256(buffer.getvalue()).hexdigest()
    with open(wheel + ".sha256.part", "w") as checksum:
        checksum.write(f"{digest}  {os.path.basename(wheel)}\n")
    os.replace(wheel + ".sha256.part", wheel + ".sha256")
    return wheel


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--archive", required=True, help="arbor-<version>-linux-x86_64.tar.gz or -windows-x64.zip")
    parser.add_argument("--out", required=True, help="folder that receives the wheel")
    args = parser.parse_args()
    print(build(args.archive, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
