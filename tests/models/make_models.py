#!/usr/bin/env python3
"""Writes the model files of tests/models/: small models of every kind, each
written by several LightGBM releases through LightGBM's own Python package.

    python3 tests/models/make_models.py [--venvs FOLDER]

Each release is installed with pip into a virtual environment of its own
under FOLDER (default: .venvs/ beside this script, ignored by git; made once,
reused afterwards). The script then runs itself inside each environment and
writes <release>/<kind>.txt beside this file. Data and parameters are fixed,
so a second run writes the same files (up to LightGBM's own determinism).
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Release -> what pip installs beside it. Releases before 4.0 need a numpy
# that still has the aliases they use (np.float and friends).
RELEASES = {
    "2.0.12": ["numpy<1.24", "scipy<1.11"],
    "2.3.1": ["numpy<1.24", "scipy<1.11"],
    "3.3.5": ["numpy<1.24", "scipy<1.11"],
    "4.0.0": ["numpy<2", "scipy"],
    "4.6.0": ["numpy", "scipy"],
    "4.7.0": ["numpy", "scipy", "narwhals", "pandas"],
}


def ensure_environment(folder, release):
    env = os.path.join(folder, "lightgbm-" + release)
    python = os.path.join(env, "bin", "python")
    if not os.path.exists(python):
        subprocess.check_call([sys.executable, "-m", "venv", env])
        subprocess.check_call([python, "-m", "pip", "install", "-q", "--no-deps",
                               "lightgbm==" + release] + RELEASES[release])
    return python


def data(rows, cols, seed, classes=0):
    import numpy as np
    rng = np.random.RandomState(seed)
    x = rng.uniform(-1, 1, size=(rows, cols))
    score = x[:, 0] - 0.5 * x[:, 1] + 0.25 * x[:, 2] * x[:, 0] + rng.normal(0, 0.2, rows)
    if classes:
        y = np.digitize(score, np.quantile(score, np.linspace(0, 1, classes + 1)[1:-1]))
    else:
        y = score
    return x, y.astype(float)


def write_models(release, out):
    import numpy as np
    import lightgbm as lgb
    major = int(release.split(".")[0])
    os.makedirs(out, exist_ok=True)
    base = {"num_leaves": 6, "min_data_in_leaf": 5, "verbose": -1, "seed": 7, "deterministic": True,
            "num_threads": 1, "learning_rate": 0.3}
    if major < 3:
        base.pop("deterministic")

    def train(name, params, x, y, rounds=4, group=None, categorical="auto"):
        dataset = lgb.Dataset(x, label=y, group=group, categorical_feature=categorical,
                              params={"verbose": -1})
        try:
            booster = lgb.train(dict(base, **params), dataset, num_boost_round=rounds)
        except lgb.basic.LightGBMError as error:  # a kind this release does not have
            print("lightgbm", release, "cannot write", name + ":", error)
            return
        booster.save_model(os.path.join(out, name + ".txt"))

    x, y = data(200, 5, 1)
    binary = (y > 0).astype(float)
    train("binary", {"objective": "binary"}, x, binary)
    with_nan = x.copy()
    with_nan[::4, 0] = np.nan
    with_nan[1::5, 1] = 0.0
    train("binary_missing", {"objective": "binary", "zero_as_missing": False}, with_nan, binary)
    train("binary_zero_as_missing", {"objective": "binary", "zero_as_missing": True}, with_nan, binary)
    train("regression", {"objective": "regression"}, x, y)
    train("huber", {"objective": "huber", "alpha": 0.7}, x, y)
    train("quantile", {"objective": "quantile", "alpha": 0.3}, x, y)
    train("tweedie", {"objective": "tweedie", "tweedie_variance_power": 1.4}, x, np.exp(y))
    train("dart", {"objective": "binary", "boosting": "dart", "drop_rate": 0.5}, x, binary, rounds=6)
    train("rf", {"objective": "binary", "boosting": "rf", "bagging_freq": 1, "bagging_fraction": 0.7}, x, binary)
    if major >= 4:
        train("goss", {"objective": "binary", "data_sample_strategy": "goss"}, x, binary)
    else:
        train("goss", {"objective": "binary", "boosting": "goss"}, x, binary)
    if major >= 3:
        train("linear_tree", {"objective": "regression", "linear_tree": True}, with_nan, y)
    xm, ym = data(240, 4, 2, classes=3)
    train("multiclass", {"objective": "multiclass", "num_class": 3}, xm, ym, rounds=3)
    train("multiclassova", {"objective": "multiclassova", "num_class": 3}, xm, ym, rounds=3)
    xc = x.copy()
    xc[:, 3] = np.floor((x[:, 3] + 1) * 4)  # 8 categories, which carry most of the label
    in_set = np.isin(xc[:, 3], [0, 3, 5, 6]).astype(float)
    xc[::7, 3] = np.nan
    by_category = np.where(x[:, 1] > 0.6, 1 - in_set, in_set)
    train("categorical", {"objective": "binary", "max_cat_to_onehot": 2, "cat_smooth": 1, "min_data_per_group": 5,
                          "cat_l2": 1}, xc, by_category, categorical=[3])
    groups = [10] * 20
    relevance = np.clip(np.floor((y + 1.5)), 0, 3)
    train("lambdarank", {"objective": "lambdarank"}, x, relevance, group=groups)
    if major >= 3:
        train("rank_xendcg", {"objective": "rank_xendcg"}, x, relevance, group=groups)
    if release == "4.7.0":
        import pandas as pd
        frame = pd.DataFrame(xc[:, :3], columns=["a", "b", "c"])
        colour = (x[:, 3] > 0) * 2 + (x[:, 4] > 0)
        frame["colour"] = pd.Categorical(np.array(["red", "green", "blue", "grey"])[colour])
        booster = lgb.train(dict(base, objective="binary", max_cat_to_onehot=2, min_data_per_group=5, cat_smooth=1),
                            lgb.Dataset(frame, label=(colour % 3 == 0).astype(float)), num_boost_round=4)
        booster.save_model(os.path.join(out, "pandas_categorical.txt"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--venvs", default=os.path.join(HERE, ".venvs"))
    parser.add_argument("--write", nargs=2, metavar=("RELEASE", "FOLDER"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.write:
        write_models(*args.write)
        return
    for release in RELEASES:
        python = ensure_environment(args.venvs, release)
        subprocess.check_call([python, os.path.abspath(__file__), "--write", release, os.path.join(HERE, release)])
        print("wrote", os.path.join(HERE, release))


if __name__ == "__main__":
    main()
