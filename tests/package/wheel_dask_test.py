#!/usr/bin/env python3
"""Prediction on a cluster through the Python wheel: the recipe of the API
reference, run on a local Dask cluster of two worker processes.

The wheel is installed with pip (offline) into a folder that the driver and
both workers import from; each worker calls arbor.predict on the parts of
the rows it holds, reading the model file itself, through map_blocks on a
Dask array and map_partitions on a Dask frame. Every result must equal, bit
for bit, what one process predicts for the whole matrix.

    wheel_dask_test.py --wheel W --work DIR

Dask comes from the environment that tests/hosts/dask_models_test.py makes
in the ignored cache folder; the test is skipped (exit 77) only when that
environment cannot be made.
"""
import argparse
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "hosts"))
import dask_models_test as dask_env  # noqa: E402  (the environment, the process group, the parts)

SKIPPED = 77
TIME_LIMIT_SECONDS = 300


def run_outside(args):
    python, reason = dask_env.ensure_environment()
    if python is None:
        print("skipped:", reason)
        return SKIPPED
    work = os.path.abspath(args.work)
    site, tmp = os.path.join(work, "site"), os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
                                "--disable-pip-version-check", "--upgrade", "--target", site, args.wheel],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if installed.returncode != 0:
        print(installed.stdout)
        print("FAILED: pip could not install", args.wheel)
        return 1
    environment = {k: v for k, v in os.environ.items() if k not in ("ARBOR_LIBRARY", "LD_LIBRARY_PATH")}
    environment.update(PYTHONPATH=site, TMPDIR=tmp, PYTHONDONTWRITEBYTECODE="1", OMP_NUM_THREADS="1")
    run = subprocess.Popen([python, "-B", os.path.abspath(__file__), "--inside", "--site", site, "--work", work],
                           env=environment, cwd=work, start_new_session=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: stopped from outside"))
    status = 1
    try:
        status = run.wait(timeout=TIME_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        print("FAILED: the run did not end within", TIME_LIMIT_SECONDS, "s")
    finally:
        left = dask_env.end_group(run.pid)
        run.wait()
    if left:
        print("FAILED: processes of the cluster still running after SIGKILL:", left)
        return 1
    return status


# ---- inside the environment: the recipe ----

def predict_block(block, model_path, seen):
    """One part's predictions, on the worker that holds it (map_blocks)."""
    import arbor
    open(os.path.join(seen, str(os.getpid())), "a").close()
    return arbor.predict(block, model_path).predictions


def predict_frame(part, model_path, seen):
    """One partition's predictions as a column of the frame (map_partitions)."""
    import arbor
    import pandas as pd
    open(os.path.join(seen, str(os.getpid())), "a").close()
    return pd.Series(arbor.predict(part, model_path).predictions, index=part.index, name="p")


def run_inside(args):
    import dask.dataframe as dd
    import numpy as np
    from distributed import Client, LocalCluster

    import arbor
    assert os.path.dirname(arbor.__file__).startswith(args.site), "arbor from " + arbor.__file__

    rng = np.random.default_rng(7)
    x = rng.uniform(-1, 1, size=(3000, 6))
    score = x[:, 0] - 0.7 * x[:, 1] + 0.5 * x[:, 2] * x[:, 3]
    models = {"binary": (score > 0).astype(float), "multiclass": np.digitize(score, [-0.4, 0.4]).astype(float)}
    paths = {}
    for name, labels in models.items():
        paths[name] = os.path.join(args.work, name + ".txt")
        extra = " num_class=3" if name == "multiclass" else ""
        arbor.train(x, labels, num_iterations=25, model_path=paths[name], num_threads=2,
                    parameters="objective=" + name + extra + " num_leaves=15 verbose=-1")
    rows = rng.uniform(-1, 1, size=(4000, 6))
    one_process = {name: arbor.predict(rows, path).predictions for name, path in paths.items()}

    seen = os.path.join(args.work, "seen")
    os.makedirs(seen, exist_ok=True)
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", worker_dashboard_address=None)
    with cluster, Client(cluster) as client:
        workers = sorted(client.scheduler_info()["workers"])
        assert len(workers) == 2, workers
        imported = client.run(lambda: __import__("arbor").__file__)
        assert all(os.path.dirname(f).startswith(args.site) for f in imported.values()), imported
        worker_pids = set(client.run(os.getpid).values())

        parts = dask_env.dask_rows(client, workers, rows, 500)  # 8 parts, on the workers in turn
        results = {
            # meta given: Dask would otherwise call predict_block on an empty block here.
            "binary, map_blocks": (parts.map_blocks(predict_block, paths["binary"], seen, drop_axis=1,
                                                    meta=np.empty(0)).compute(), one_process["binary"]),
            "multiclass, map_blocks": (parts.map_blocks(predict_block, paths["multiclass"], seen,
                                                        chunks=(parts.chunks[0], (3,)),
                                                        meta=np.empty((0, 0))).compute(),
                                       one_process["multiclass"]),
        }
        frame = dd.from_dask_array(parts, columns=["f%d" % i for i in range(6)])
        results["binary, map_partitions"] = (
            frame.map_partitions(predict_frame, paths["binary"], seen, meta=("p", "f8")).compute().to_numpy(),
            one_process["binary"])

    for name, (cluster_result, expected) in results.items():
        dask_env.same_bits(name, expected, cluster_result)
    ran_on = {int(pid) for pid in os.listdir(seen)}
    assert ran_on == worker_pids, f"parts predicted in {sorted(ran_on)}, the workers are {sorted(worker_pids)}"
    print(f"{len(rows)} rows in 8 parts on 2 workers ({', '.join(results)}): bit for bit one process's "
          f"predictions, arbor {arbor.__version__} from the installed wheel on every worker")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wheel")
    parser.add_argument("--work", default=os.getcwd())
    parser.add_argument("--site", help=argparse.SUPPRESS)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return run_inside(args)
    if not args.wheel:
        parser.error("--wheel is needed")
    return run_outside(args)


if __name__ == "__main__":
    sys.exit(main())
