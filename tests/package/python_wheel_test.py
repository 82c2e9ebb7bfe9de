#!/usr/bin/env python3
"""The Python wheels as pip and a host use them.

    python_wheel_test.py contents --wheel W --archive A --version V
        the wheel's files, tag, metadata and RECORD, and its libraries the
        archive's own bytes
    python_wheel_test.py install --wheel W --version V --work DIR
        pip installs the wheel offline into a fresh virtual environment; a
        host run from DIR (no repository path, no ARBOR_LIBRARY) trains,
        saves, predicts from the file and gets one failure as ArborError,
        with both libraries loaded from the installed package
    python_wheel_test.py install --source <unpacked archive>/bindings/python --version V --work DIR
        the same with pip building the wheel from the archive's package
        folder (its own build backend, offline); exit 77 when the archive
        has no such folder
"""
import argparse
import base64
import csv
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import textwrap
import zipfile

TIME_LIMIT_SECONDS = 240


def fail(message):
    sys.exit("FAILED: " + message)


def archive_member(archive, inner):
    """A file of the release archive by its path below the top folder, links followed."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            return z.read(next(n for n in z.namelist() if n.split("/", 1)[-1] == inner))
    with tarfile.open(archive, "r:gz") as tar:
        member = next(m for m in tar.getmembers() if m.name.split("/", 1)[-1] == inner)
        while member.issym():
            member = tar.getmember(os.path.normpath(os.path.join(os.path.dirname(member.name), member.linkname)))
        return tar.extractfile(member).read()


def check_contents(args):
    name = os.path.basename(args.wheel)
    windows = name.endswith("-py3-none-win_amd64.whl")
    tag = "win_amd64" if windows else "manylinux_2_28_x86_64"
    if name != f"arbor-{args.version}-py3-none-{tag}.whl":
        fail(f"wheel named {name}, expected arbor-{args.version}-py3-none-{tag}.whl")
    libraries = {"arbor.dll": "bin/arbor.dll", "lib_lightgbm.dll": "bin/lib_lightgbm.dll"} if windows else \
        {"libarbor.so.1": "lib/libarbor.so.1", "lib_lightgbm.so": "lib/arbor/lib_lightgbm.so"}
    info = f"arbor-{args.version}.dist-info"
    expected = sorted(["arbor/__init__.py", "arbor/py.typed"] + ["arbor/" + n for n in libraries] +
                      [info + "/" + n for n in ("LICENSE", "THIRD-PARTY-NOTICES", "METADATA", "WHEEL", "RECORD")])
    with zipfile.ZipFile(args.wheel) as wheel:
        names = sorted(wheel.namelist())
        if names != expected:
            fail(f"{name} holds {names}, expected {expected}")
        if wheel.testzip() is not None:
            fail(f"{name}: a damaged entry")
        fields = dict(line.split(": ", 1) for line in wheel.read(info + "/WHEEL").decode().splitlines() if line)
        if fields.get("Tag") != "py3-none-" + tag or fields.get("Root-Is-Purelib") != "false":
            fail(f"{name}: WHEEL says {fields}")
        head = wheel.read(info + "/METADATA").decode().split("\n\n", 1)[0]
        meta = dict(line.split(": ", 1) for line in head.splitlines())
        if meta.get("Name") != "arbor" or meta.get("Version") != args.version:
            fail(f"{name}: METADATA says {meta}")
        module = wheel.read("arbor/__init__.py").decode()
        if f'\n__version__ = "{args.version}"' not in module:
            fail(f"{name}: the module's __version__ is not {args.version}")
        # RECORD: every other entry once, with its hash and size.
        rows = list(csv.reader(io.StringIO(wheel.read(info + "/RECORD").decode())))
        recorded = {row[0]: row[1:] for row in rows}
        if sorted(recorded) != expected or len(rows) != len(expected) or recorded[info + "/RECORD"] != ["", ""]:
            fail(f"{name}: RECORD lists {sorted(recorded)}")
        for entry in expected:
            if entry == info + "/RECORD":
                continue
            data = wheel.read(entry)
            digest = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            if recorded[entry] != [digest, str(len(data))]:
                fail(f"{name}: RECORD has {recorded[entry]} for {entry}, the entry is {[digest, str(len(data))]}")
        for wheel_name, inner in libraries.items():
            if wheel.read("arbor/" + wheel_name) != archive_member(args.archive, inner):
                fail(f"{name}: arbor/{wheel_name} is not the archive's {inner}")
            if not windows and (wheel.getinfo("arbor/" + wheel_name).external_attr >> 16) & 0o111 == 0:
                fail(f"{name}: arbor/{wheel_name} is not executable")
    print(f"{name}: {len(expected)} files, tag py3-none-{tag}, RECORD true, libraries those of the archive")
    return 0


HOST = textwrap.dedent('''\
    import os, sys
    import arbor

    version, site = sys.argv[1], sys.argv[2]
    assert arbor.__version__ == version, arbor.__version__
    assert os.path.dirname(arbor.__file__).startswith(site), arbor.__file__
    rows = [[(i % 10) / 10.0, (i // 10) / 4.0] for i in range(40)]
    labels = [1.0 if a > b else 0.0 for a, b in rows]
    trained = arbor.train(rows, labels, num_iterations=20, model_path="model.txt", num_threads=2,
                          parameters="objective=binary min_data_in_leaf=2 min_data_in_bin=1 verbose=-1")
    assert trained.iterations_completed == 20 and len(trained.predictions) == 40, vars(trained)
    predicted = arbor.predict(rows, "model.txt", num_threads=2).predictions
    assert max(abs(a - b) for a, b in zip(predicted, trained.predictions)) < 1e-12
    assert predicted[0] < 0.5 < predicted[9], predicted
    try:
        arbor.predict([[0.5]], "model.txt")
        sys.exit("a call with one column of two succeeded")
    except arbor.ArborError as error:
        message = error.message
    assert message == "Model expects 2 features but received 1.", message
    # Both libraries are the package's own, found beside the module.
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps if ".so" in line}
    package = os.path.dirname(arbor.__file__)
    for name in ("libarbor.so.1", "lib_lightgbm.so"):
        assert os.path.join(package, name) in loaded, (name, sorted(p for p in loaded if "arbor" in p or "lightgbm" in p))
    print("wheel host: trained", trained.iterations_completed, "rounds, predicted", len(predicted), "rows;",
          "failure:", message)
''')


def run(command, **options):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=TIME_LIMIT_SECONDS, **options)
    except subprocess.TimeoutExpired:
        fail(f"no answer within {TIME_LIMIT_SECONDS} s: {' '.join(command)}")
    print(done.stdout, end="")
    if done.returncode != 0:
        fail(f"exit {done.returncode}: {' '.join(command)}")
    return done.stdout


def check_install(args):
    if args.source and not os.path.isfile(os.path.join(args.source, "pyproject.toml")):
        print("skipped: the archive holds no", os.path.join(args.source, "pyproject.toml"))
        return 77
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    venv, host_folder, tmp = (os.path.join(work, n) for n in ("venv", "host", "tmp"))
    for folder in (host_folder, tmp):
        os.makedirs(folder)
    run([sys.executable, "-m", "venv", venv])
    python = os.path.join(venv, "bin", "python")
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check", "--quiet",
         args.wheel or args.source])
    with open(os.path.join(host_folder, "host.py"), "w") as host:
        host.write(HOST)
    site = run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"]).strip()
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("ARBOR_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH", "PYTHONHOME")}
    environment.update(TMPDIR=tmp, PYTHONDONTWRITEBYTECODE="1")
    run([python, "-B", "host.py", args.version, site], cwd=host_folder, env=environment)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["contents", "install"])
    parser.add_argument("--wheel")
    parser.add_argument("--source", help="a package folder with pyproject.toml, built by pip")
    parser.add_argument("--archive")
    parser.add_argument("--version", required=True)
    parser.add_argument("--work")
    args = parser.parse_args()
    if args.mode == "contents":
        if not args.archive or not args.wheel:
            parser.error("contents needs --wheel and --archive")
        return check_contents(args)
    if not args.work or bool(args.wheel) == bool(args.source):
        parser.error("install needs --work and one of --wheel and --source")
    return check_install(args)


if __name__ == "__main__":
    sys.exit(main())
