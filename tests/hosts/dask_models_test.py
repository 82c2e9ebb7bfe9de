#!/usr/bin/env python3
"""Models of a real distributed training, predicted exactly by lgbm_predict.

LightGBM's Dask module trains a binary, a multiclass and a ranking model on a
local Dask cluster of two worker processes, each worker holding part of the
rows, so that LightGBM's data-parallel learner runs over its socket network.
Each model is saved with LightGBM's own save; lgbm_predict on that file must
give, bit for bit, what the Dask model's own prediction and LightGBM's direct
load of the file give, on rows that no worker trained on.

    dask_models_test.py --library LIBARBOR --preload LOOPBACK_BIND_SO --work DIR
    dask_models_test.py --prepare        only make the Python environment

The packages are installed with pip into a virtual environment of their own
in the ignored cache folder .deps/python/ ($ARBOR_PYTHON_ENVS, else
$ARBOR_DEPS_DIR/python, overrides it), made once and reused. The test is skipped (exit 77) only when that
environment cannot be made. The cluster runs in a process group of its own,
which the test ends whole when the run is over or its time is up; the
preloaded library turns every wildcard bind into a loopback bind, so that no
port of the test opens outside the loopback.
"""
import argparse
import fcntl
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SKIPPED = 77
TIME_LIMIT_SECONDS = 300
INSTALL_TIME_LIMIT_SECONDS = 240


def lightgbm_release():
    with open(os.path.join(ROOT, "cmake", "lightgbm.version")) as version:
        return version.read().strip()


# What lightgbm.dask needs at the versions the test was written against;
# a change here makes a new environment.
def packages():
    return ["lightgbm==" + lightgbm_release(), "dask==2026.11.0", "distributed==2026.11.0", "numpy==2.4.6",
            "pandas==3.1.2", "pyarrow==26.0.1", "scikit-learn==1.9.1", "scipy==1.17.1"]


def environment_folder():
    wanted = " ".join(packages()) + " " + sys.version.split()[0]
    name = "dask-" + hashlib.sha256(wanted.encode()).hexdigest()[:12]
    deps = os.environ.get("ARBOR_DEPS_DIR") or os.path.join(ROOT, ".deps")
    return os.path.join(os.environ.get("ARBOR_PYTHON_ENVS") or os.path.join(deps, "python"), name)


def ensure_environment():
    """The environment's Python, made when missing; (None, reason) when pip cannot make it."""
    folder = environment_folder()
    python = os.path.join(folder, "bin", "python")
    ready = os.path.join(folder, "ready")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    with open(folder + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one maker at a time; the others then find it ready
        if os.path.exists(ready):
            return python, None
        shutil.rmtree(folder, ignore_errors=True)
        steps = [[sys.executable, "-m", "venv", folder],
                 [python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check"] + packages()]
        for step in steps:
            try:
                made = subprocess.run(step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      timeout=INSTALL_TIME_LIMIT_SECONDS)
            except subprocess.TimeoutExpired:
                made = subprocess.CompletedProcess(step, 1, "no answer within %d s" % INSTALL_TIME_LIMIT_SECONDS)
            if made.returncode != 0:
                shutil.rmtree(folder, ignore_errors=True)
                tail = "\n".join(made.stdout.strip().splitlines()[-5:])
                return None, "cannot install " + " ".join(packages()) + " (" + " ".join(step[:4]) + "):\n" + tail
        open(ready, "w").close()
    return python, None


def live_members(group):
    """Processes of a process group that have not ended (zombies count as ended)."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/" + entry + "/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(entry))
    return members


def end_group(group):
    """Kills every process left in the group and waits until none is running."""
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        return []
    deadline = time.monotonic() + 10
    while live_members(group) and time.monotonic() < deadline:
        time.sleep(0.1)
    return live_members(group)


def run_outside(args):
    python, reason = ensure_environment()
    if python is None:
        print("skipped:", reason)
        return SKIPPED
    environment = dict(os.environ, LD_PRELOAD=args.preload, PYTHONDONTWRITEBYTECODE="1")
    os.makedirs(args.work, exist_ok=True)
    # The run leads a session of its own: its process group holds the
    # scheduler, the nannies and the workers, whatever becomes of them.
    run = subprocess.Popen([python, "-B", os.path.abspath(__file__), "--inside", "--library", args.library,
                            "--work", args.work], env=environment, start_new_session=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: stopped from outside"))
    status = 1
    try:
        status = run.wait(timeout=TIME_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        print("FAILED: the run did not end within", TIME_LIMIT_SECONDS, "s")
    finally:
        left = end_group(run.pid)
        run.wait()
    if left:
        print("FAILED: processes of the cluster still running after SIGKILL:", left)
        return 1
    return status


# ---- inside the environment ----

def assert_binds_stay_on_loopback():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("", 0))
        where = probe.getsockname()[0]
    assert where == "127.0.0.1", "a wildcard bind went to " + where + ": the loopback library is not preloaded"


def dask_rows(client, workers, values, rows_per_part):
    """values as a Dask array whose parts lie on the workers in turn."""
    import dask.array as da
    parts = []
    for number, start in enumerate(range(0, len(values), rows_per_part)):
        part = values[start:start + rows_per_part]
        future = client.scatter(part, workers=[workers[number % len(workers)]], direct=True)
        parts.append(da.from_delayed(future, shape=part.shape, dtype=part.dtype))
    return da.concatenate(parts)


def make_data(seed, rows, classes=0):
    import numpy as np
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1, 1, size=(rows, 6))
    score = x[:, 0] - 0.7 * x[:, 1] + 0.5 * x[:, 2] * x[:, 3] + rng.normal(0, 0.3, rows)
    if classes:
        return x, np.digitize(score, np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1])).astype(float)
    return x, score


def same_bits(name, expected, actual):
    import numpy as np
    expected = np.ascontiguousarray(expected, dtype=np.float64)
    actual = np.ascontiguousarray(actual, dtype=np.float64)
    assert expected.shape == actual.shape, f"{name}: shape {actual.shape}, expected {expected.shape}"
    differing = np.flatnonzero(expected.view(np.uint64).ravel() != actual.view(np.uint64).ravel())
    assert differing.size == 0, (f"{name}: {differing.size} values differ, the first at {differing[0]}: "
                                 f"{actual.ravel()[differing[0]]!r} instead of {expected.ravel()[differing[0]]!r}")


def check_model(name, model, arbor_library, work, held_out, dask_prediction):
    import dask.array as da
    import lightgbm
    import numpy as np
    path = os.path.join(work, name + ".txt")
    model.booster_.save_model(path)
    with open(path) as saved:
        text = saved.read()
    assert "[tree_learner: data]" in text and "[num_machines: 2]" in text, \
        name + ": the model does not record a data-parallel training on two machines"
    from_dask = dask_prediction(model, da.from_array(held_out, chunks=100)).compute()
    from_file = lightgbm.Booster(model_file=path).predict(held_out)
    ours = arbor_library.predict(held_out, path).predictions
    assert np.std(from_file) > 0, name + ": the model predicts a constant"
    same_bits(name + ", LightGBM's load of the file against the Dask model", from_dask, from_file)
    same_bits(name + ", lgbm_predict against the Dask model", from_dask, ours)
    print(f"{name}: {held_out.shape[0]} held-out rows, lgbm_predict equals the Dask model and LightGBM's load, "
          f"bit for bit ({model.booster_.num_trees()} trees, {len(text)} bytes)")


def run_inside(args):
    import warnings

    import lightgbm.dask as lgb_dask
    import numpy as np
    from distributed import Client, LocalCluster
    sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
    import arbor

    warnings.filterwarnings("ignore", message="Parameter n_jobs will be ignored")  # lightgbm.dask's own default
    assert_binds_stay_on_loopback()
    library = arbor.Library(args.library)
    params = dict(n_estimators=15, num_leaves=15, min_child_samples=5, learning_rate=0.2, tree_learner="data",
                  time_out=1, verbose=-1, deterministic=True, seed=3)
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", worker_dashboard_address=None)
    with cluster, Client(cluster) as client:
        workers = sorted(client.scheduler_info()["workers"])
        assert len(workers) == 2, workers

        x, y = make_data(1, 2400)
        held_out, _ = make_data(2, 300)
        model = lgb_dask.DaskLGBMClassifier(objective="binary", **params).fit(
            dask_rows(client, workers, x, 600), dask_rows(client, workers, (y > 0).astype(float), 600))
        check_model("binary", model, library, args.work, held_out,
                    lambda m, rows: m.predict_proba(rows)[:, 1])

        x, y = make_data(3, 2400, classes=3)
        held_out, _ = make_data(4, 300)
        model = lgb_dask.DaskLGBMClassifier(objective="multiclass", **params).fit(
            dask_rows(client, workers, x, 600), dask_rows(client, workers, y, 600))
        check_model("multiclass", model, library, args.work, held_out,
                    lambda m, rows: m.predict_proba(rows))

        # Queries of 20 rows, every part holding whole queries.
        x, score = make_data(5, 2400)
        relevance = np.clip(np.floor(score + 1.5), 0, 3)
        held_out, _ = make_data(6, 300)
        groups = np.full(120, 20, dtype=np.int64)
        model = lgb_dask.DaskLGBMRanker(objective="lambdarank", **params).fit(
            dask_rows(client, workers, x, 600), dask_rows(client, workers, relevance, 600),
            group=dask_rows(client, workers, groups, 30))
        check_model("ranking", model, library, args.work, held_out,
                    lambda m, rows: m.predict(rows))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library")
    parser.add_argument("--preload")
    parser.add_argument("--work", default=os.getcwd())
    parser.add_argument("--prepare", action="store_true")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.prepare:
        python, reason = ensure_environment()
        print(python if python else "not made: " + reason)
        return 0 if python else 1
    if args.inside:
        return run_inside(args)
    if not args.library or not args.preload:
        parser.error("--library and --preload are needed")
    return run_outside(args)


if __name__ == "__main__":
    sys.exit(main())
