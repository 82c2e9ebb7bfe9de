"""Builds the wheel of the arbor package with the standard library alone.

It is the build backend of pyproject.toml beside it (PEP 517, nothing to
download), so that pip installs this folder of an unpacked release archive
offline:

    pip install arbor-1.0.0-linux-x86_64/bindings/python
    pip install ./bindings/python --config-settings root=/opt/arbor   # an install of the library

The wheel holds the package arbor/ and the library's two shared files
beside it (libarbor.so.1 and lib_lightgbm.so from <root>/lib and
<root>/lib/arbor, or arbor.dll and lib_lightgbm.dll from <root>/bin), where
<root> is the archive's top folder (two levels above this file) unless the
root setting names another. The Linux tag is manylinux_2_<y>_x86_64, y the
newest glibc version the two libraries import (28 for the archive's), so that
pip installs it only where glibc has it. The release's own wheels are made
the same way from the archives (scripts/build_wheel.py of the repository).
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
STAMP = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry holds

# Where each platform's libraries lie below the root: {name in the wheel's arbor/: path below the root}.
LINUX_LIBRARIES = {"libarbor.so.1": "lib/libarbor.so.1", "lib_lightgbm.so": "lib/arbor/lib_lightgbm.so"}
WINDOWS_LIBRARIES = {"arbor.dll": "bin/arbor.dll", "lib_lightgbm.dll": "bin/lib_lightgbm.dll"}
# The licenses, in an archive's documents or at a source tree's top.
LICENSES = {"LICENSE": ["share/doc/arbor/LICENSE", "LICENSE"],
            "THIRD-PARTY-NOTICES": ["share/doc/arbor/THIRD-PARTY-NOTICES", "THIRD-PARTY-NOTICES"]}


class BuildError(Exception):
    pass


def package_version(package=os.path.join(HERE, "arbor")):
    with open(os.path.join(package, "__init__.py"), encoding="utf-8") as module:
        found = re.search(r'^__version__ = "([^"]+)"', module.read(), re.M)
    if not found:
        raise BuildError("no __version__ in " + os.path.join(package, "__init__.py"))
    return found.group(1)


def package_files(package=os.path.join(HERE, "arbor")):
    """The package's modules and py.typed: {name in the wheel: bytes}."""
    files = {}
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(package, name), "rb") as source:
                files["arbor/" + name] = source.read()
    return files


def linux_tag(libraries):
    """manylinux_2_<y>_x86_64 for the newest GLIBC_2.<y> that the ELF libraries import."""
    newest = 17  # the oldest glibc a manylinux tag names
    for data in libraries.values():
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[18] != 62:  # 64-bit, x86-64
            raise BuildError("not an x86-64 ELF library")
        for minor in re.findall(rb"GLIBC_2\.([0-9]+)\x00", data):
            newest = max(newest, int(minor))
    return f"manylinux_2_{newest}_x86_64"


def metadata(version):
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as readme:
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


def wheel_bytes(version, tag, libraries, licenses):
    """(file name, bytes) of the wheel: the package, libraries {name: bytes} in
    arbor/, licenses {name: bytes} in the dist-info folder. The same inputs
    give the same bytes (entries in one order, one time stamp)."""
    info = f"arbor-{version}.dist-info"
    files = {name: (data, False) for name, data in package_files().items()}
    files.update({"arbor/" + name: (data, True) for name, data in libraries.items()})
    files.update({info + "/" + name: (data, False) for name, data in licenses.items()})
    files[info + "/METADATA"] = (metadata(version), False)
    files[info + "/WHEEL"] = (("Wheel-Version: 1.0\n"
                               "Generator: arbor wheel_backend.py\n"
                               "Root-Is-Purelib: false\n"
                               f"Tag: py3-none-{tag}\n").encode("ascii"), False)
    record = "".join(record_line(name, data) for name, (data, _) in sorted(files.items()))
    files[info + "/RECORD"] = ((record + info + "/RECORD,,\n").encode("utf-8"), False)
    # The package first, RECORD last, as installers expect.
    order = sorted(n for n in files if not n.startswith(info)) + \
        sorted(n for n in files if n.startswith(info) and n != info + "/RECORD") + [info + "/RECORD"]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as out:
        for name in order:
            data, executable = files[name]
            entry = zipfile.ZipInfo(name, STAMP)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            out.writestr(entry, data)
    return f"arbor-{version}-py3-none-{tag}.whl", buffer.getvalue()


def write_file(path, data):
    """data at path through a temporary file, flushed and renamed."""
    temporary = path + ".part"
    with open(temporary, "wb") as written:
        written.write(data)
        written.flush()
        os.fsync(written.fileno())
    os.replace(temporary, path)


def read_tree(root):
    """(tag, libraries, licenses) of an unpacked archive or install at root."""
    def read(relative):
        with open(os.path.join(root, relative), "rb") as file:  # links followed
            return file.read()
    for names, windows in ((LINUX_LIBRARIES, False), (WINDOWS_LIBRARIES, True)):
        if all(os.path.isfile(os.path.join(root, path)) for path in names.values()):
            libraries = {name: read(path) for name, path in names.items()}
            break
    else:
        raise BuildError(f"no arbor library under {root}: lib/libarbor.so.1 and lib/arbor/lib_lightgbm.so, or "
                         "bin/arbor.dll and bin/lib_lightgbm.dll (build from an unpacked release archive, or pass "
                         "--config-settings root=<the library's install prefix>)")
    licenses = {}
    for name, places in LICENSES.items():
        found = [p for p in places if os.path.isfile(os.path.join(root, p))]
        if found:
            licenses[name] = read(found[0])
    return ("win_amd64" if windows else linux_tag(libraries)), libraries, licenses


# ---- PEP 517 hooks ----

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    root = (config_settings or {}).get("root") or os.path.dirname(os.path.dirname(HERE))
    tag, libraries, licenses = read_tree(os.path.abspath(os.path.expanduser(root)))
    name, data = wheel_bytes(package_version(), tag, libraries, licenses)
    write_file(os.path.join(wheel_directory, name), data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    """This folder as arbor-<version>.tar.gz: the package, pyproject.toml, this backend, the README."""
    version = package_version()
    top = f"arbor-{version}"
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as out:
        names = ["pyproject.toml", "wheel_backend.py", "README.md"] + sorted(package_files())
        for name in names:
            with open(os.path.join(HERE, name), "rb") as source:
                data = source.read()
            entry = tarfile.TarInfo(top + "/" + name)
            entry.size, entry.mode, entry.mtime = len(data), 0o644, 315532800
            out.addfile(entry, io.BytesIO(data))
        info = f"Metadata-Version: 2.1\nName: arbor\nVersion: {version}\n".encode("ascii")
        entry = tarfile.TarInfo(top + "/PKG-INFO")
        entry.size, entry.mode, entry.mtime = len(info), 0o644, 315532800
        out.addfile(entry, io.BytesIO(info))
    name = top + ".tar.gz"
    write_file(os.path.join(sdist_directory, name), buffer.getvalue())
    return name
