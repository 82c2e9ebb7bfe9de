#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/.

    python3 fuzz/make_seeds.py [path/to/lib_lightgbm.so]

The model files of corpus/predict are written by LightGBM itself (through
ctypes, from the cached lib_lightgbm.so), then cut or damaged; the records of
corpus/train follow the layout described at the top of fuzz_train.cpp.
The output is deterministic, so the corpus only changes when this file does.
"""
import ctypes
import os
import random
import struct
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def lightgbm(path):
    lib = ctypes.CDLL(path)
    lib.LGBM_GetLastError.restype = ctypes.c_char_p
    return lib


def check(lib, status):
    if status != 0:
        raise RuntimeError(lib.LGBM_GetLastError().decode())


def train_model(lib, rows, params, iterations, out_path):
    n, m = len(rows), len(rows[0]) - 1
    features = (ctypes.c_double * (n * m))(*[v for r in rows for v in r[:-1]])
    labels = (ctypes.c_float * n)(*[r[-1] for r in rows])
    dataset, booster = ctypes.c_void_p(), ctypes.c_void_p()
    check(lib, lib.LGBM_DatasetCreateFromMat(features, 1, n, m, 1, params.encode(), None, ctypes.byref(dataset)))
    check(lib, lib.LGBM_DatasetSetField(dataset, b"label", labels, n, 0))
    check(lib, lib.LGBM_BoosterCreate(dataset, params.encode(), ctypes.byref(booster)))
    finished = ctypes.c_int(0)
    for _ in range(iterations):
        check(lib, lib.LGBM_BoosterUpdateOneIter(booster, ctypes.byref(finished)))
    check(lib, lib.LGBM_BoosterSaveModel(booster, 0, -1, 0, out_path.encode()))
    lib.LGBM_BoosterFree(booster)
    lib.LGBM_DatasetFree(dataset)
    with open(out_path, "rb") as f:
        return f.read()


def drop_feature_infos(model):
    # The trailing importance and parameter sections are long and teach the
    # fuzzer nothing about the trees; LightGBM loads a model without them.
    end = model.find(b"end of trees")
    return model[: end + len(b"end of trees")] + b"\n" if end >= 0 else model


def predict_seeds(lib):
    rnd = random.Random(7)
    seeds = {}
    tmp = tempfile.mkdtemp()
    path = os.path.join(tmp, "model.txt")
    quiet = " verbose=-1 min_data_in_leaf=2 min_data_in_bin=1 deterministic=true num_threads=1"

    rows = [[rnd.uniform(-1, 1) for _ in range(3)] for _ in range(40)]
    binary_rows = [r + [1.0 if r[0] + 0.5 * r[1] > 0 else 0.0] for r in rows]
    binary = drop_feature_infos(train_model(lib, binary_rows, "objective=binary num_leaves=4" + quiet, 2, path))
    seeds["binary_two_trees.txt"] = binary
    seeds["binary_truncated.txt"] = binary[: len(binary) * 2 // 3]
    seeds["binary_header_only.txt"] = binary[: binary.find(b"Tree=0")]
    # A split on a feature the model does not have.
    seeds["binary_bad_split_feature.txt"] = binary.replace(b"split_feature=", b"split_feature=7 ", 1)

    multi_rows = [r + [float(max(range(3), key=lambda k: r[k]))] for r in rows]
    seeds["multiclass_one_round.txt"] = drop_feature_infos(
        train_model(lib, multi_rows, "objective=multiclass num_class=3 num_leaves=3" + quiet, 1, path))

    cat_rows = [[float(rnd.randrange(4)), rnd.uniform(-1, 1)] for _ in range(40)]
    cat_rows = [r + [1.0 if r[0] in (1.0, 3.0) else 0.0] for r in cat_rows]
    seeds["categorical.txt"] = drop_feature_infos(train_model(
        lib, cat_rows, "objective=binary num_leaves=3 categorical_feature=0 min_data_per_group=2 cat_smooth=1" + quiet,
        1, path))

    lin_rows = [r + [2.0 * r[0] - r[2]] for r in rows]
    seeds["linear_tree.txt"] = drop_feature_infos(
        train_model(lib, lin_rows, "objective=regression linear_tree=true num_leaves=2" + quiet, 1, path))

    seeds["empty.txt"] = b""
    seeds["not_a_model.txt"] = b"\x00\xff\x13garbage\nmax_feature_idx=3\n"
    os.remove(path)
    os.rmdir(tmp)
    return seeds


def train_record(flags, rows, cols, iterations, threads, groups, fault=None, group_sizes=(),
                 features=(), labels=(), parameters=b"", model_path=b"", forced=None, forced_files=b"",
                 generated=b""):
    out = bytes([flags, (rows - 1) % 64, (cols - 1) % 8, iterations, threads, groups])
    if fault is not None:
        out += bytes([fault])
    out += bytes(b & 0xFF for b in group_sizes)
    if flags & 8:
        out += b"".join(struct.pack("<d", v) for v in features)
    else:
        out += bytes(features)
    if flags & 16:
        out += b"".join(struct.pack("<d", v) for v in labels)
    else:
        out += bytes(labels)
    out += parameters + b"\x00" + model_path
    if forced is not None or generated:
        out += b"\x00" + bytes([forced or 0]) + forced_files
    return out + generated


def train_seeds():
    rnd = random.Random(11)
    seeds = {}

    def feature_bytes(n):
        return [rnd.randrange(0, 0xF8) for _ in range(n)]

    rows, cols = 24, 3
    features = feature_bytes(rows * cols)
    binary_labels = [1 if features[i * cols] > 0x7F else 0 for i in range(rows)]
    seeds["binary.bin"] = train_record(
        1, rows, cols, 2, 1, 0, features=features, labels=binary_labels,
        parameters=b"objective=binary num_leaves=4 min_data_in_leaf=2 min_data_in_bin=1 verbose=-1")
    seeds["binary_saved.bin"] = train_record(
        1 | 32, rows, cols, 1, 0, 0, features=features, labels=binary_labels,
        parameters=b"objective=binary min_data_in_leaf=3 verbose=-1", model_path=b"sub/dir/model.txt")
    seeds["multiclass_column_major.bin"] = train_record(
        0, rows, cols, 1, 2, 0, features=features, labels=[rnd.randrange(3) for _ in range(rows)],
        parameters=b"objective=multiclass num_class=3 num_leaves=3 min_data_in_leaf=2")
    seeds["lambdarank_groups.bin"] = train_record(
        1 | 2 | 4, rows, cols, 3, 1, 4, features=features, labels=[rnd.randrange(4) for _ in range(rows)],
        parameters=b"objective=lambdarank min_data_in_leaf=2 metric=ndcg eval_at=1,3")
    seeds["groups_not_summing.bin"] = train_record(
        1 | 2, 8, 2, 1, 0, 3, group_sizes=[3, 3, 3], features=feature_bytes(16), labels=[0, 1] * 4,
        parameters=b"objective=lambdarank")
    seeds["group_of_zero.bin"] = train_record(
        1 | 2, 8, 2, 1, 0, 2, group_sizes=[8, 0], features=feature_bytes(16), labels=[0, 1] * 4)
    seeds["raw_doubles_nan.bin"] = train_record(
        1 | 8 | 16, 8, 2, 2, 1, 0,
        features=[float("nan"), 1.0, -0.0, float("inf"), 3.5, -1e300, 2.0, 5e-324,
                  1.0, 1.0, 0.0, 0.0, 7.0, -7.0, 0.5, 0.25],
        labels=[0.0, 1.0, 0.5, 2.0, 1.0, 0.0, 3.0, 1.0],
        parameters=b"objective=regression min_data_in_leaf=1 min_data_in_bin=1 linear_tree=true")
    # Keys that the harness removes, and a path that must stay under the scratch folder.
    seeds["removed_keys.bin"] = train_record(
        1 | 32, 16, 2, 1, 1, 0, features=feature_bytes(32), labels=[0, 1] * 8,
        parameters=b"objective=binary output_model=/tmp/x forced_splits=/etc/passwd "
                   b"\"num_machines\"=2 nthreads=9999 num_leaves=1000000000 verbose=-1",
        model_path=b"../../../../model.txt")
    for kind in range(7):
        seeds["broken_record_%d.bin" % kind] = train_record(
            0x40 | 1, 4, 2, 1, 0, 0, fault=kind, features=feature_bytes(8), labels=[0, 1, 0, 1])
    seeds["default_rounds_dart.bin"] = train_record(
        1, 16, 2, 6, 1, 0, features=feature_bytes(32), labels=[0, 1] * 8,
        parameters=b"boosting=dart objective=binary min_data_in_leaf=2 drop_rate=0.5 verbose=-1")
    # Forced-split and forced-bin files: as text (bits 2 and 3 of the forced
    # byte), or written from bytes by the target; bit 4 names them in the text.
    def full_tree(depth, column=0):
        node = b'{"feature": %d, "threshold": 0.5' % (column % 3)
        if depth > 1:
            node += b', "left": ' + full_tree(depth - 1, 2 * column + 1)
            node += b', "right": ' + full_tree(depth - 1, 2 * column + 2)
        return node + b"}"

    forced_parameters = b"objective=binary min_data_in_leaf=2 min_data_in_bin=1 verbose=-1"
    for name, forced, files, extra in [
        ("forced_splits", 1 | 4 | 16,
         b'{"feature": 1, "threshold": 0.5, "left": {"feature": 2, "threshold": 0.25}}\x00', b" num_leaves=8"),
        ("forced_bins", 2 | 8 | 16, b'[{"feature": 0, "bin_upper_bound": [-1.0, 0.5, 2.0]}]\x00', b" num_leaves=8"),
        ("forced_bins_escaped_negative", 2 | 8 | 16,
         b'[{"\\u0066eature": -1, "bin_upper_bound": [0.1, 0.2, 0.3]}]\x00', b""),
        ("forced_splits_far_negative", 1 | 4 | 16, b'{"\\u0066eature": -100000, "threshold": 0.5}\x00', b""),
        ("forced_tree_beyond_num_leaves", 1 | 4 | 16 | (2 << 5), full_tree(6) + b"\x00", b" num_leaves=4"),
        ("forced_by_alias_in_text", 1 | 2, bytes([0x01, 0x01, 0x90, 0x03, 0x00, 0x02, 0x20, 0x03, 0x08, 0x02]),
         b" fs=x forcedbins_filename=y"),
        ("forced_generated_deep", 1 | 16, bytes([0x00, 0x01, 0x40, 0x04 | 0x08, 0xD0]), b" num_leaves=1000"),
    ]:
        seeds[name + ".bin"] = train_record(
            1, rows, cols, 2, 1, 0, features=features, labels=binary_labels, parameters=forced_parameters + extra,
            forced=forced, forced_files=files)
    # Forced splits on a categorical column, its categories the small integers of bytes 8 to 13.
    categories = [8 + (v % 6) if i % cols == 1 else v for i, v in enumerate(features)]
    seeds["forced_split_on_a_categorical_column.bin"] = train_record(
        1, rows, cols, 2, 1, 0, features=categories, labels=binary_labels,
        parameters=forced_parameters + b" categorical_feature=1 min_data_per_group=1 num_leaves=8",
        forced=1 | 4 | 16, forced_files=b'{"feature": 1, "threshold": 2, "left": {"feature": 1, "threshold": 1e300}}\x00')
    # A constant column 0 for a forced split on it.
    constant = [0x10 if i % cols == 0 else v for i, v in enumerate(features)]
    seeds["forced_split_on_a_constant_column.bin"] = train_record(
        1, rows, cols, 2, 1, 0, features=constant, labels=binary_labels, parameters=forced_parameters,
        forced=1 | 4 | 16, forced_files=b'{"feature": 0, "threshold": 0.5}\x00')
    # Entries drawn from LightGBM's parameter table (the generated section):
    # a count, then per entry two name bytes, a shape byte and value bytes.
    rnd_entries = random.Random(27)
    for name, count, forced, files in [
        ("table_entries", 8, None, b""),
        ("table_entries_with_forced_splits", 8, 1 | 4 | 16,
         b'{"feature": 0, "threshold": 0.5, "left": {"feature": 1, "threshold": 0.5}}\x00'),
    ]:
        entries = bytes([count]) + bytes(rnd_entries.randrange(256) for _ in range(count * 5))
        seeds[name + ".bin"] = train_record(
            1, rows, cols, 3, 1, 0, features=features, labels=binary_labels, parameters=forced_parameters,
            forced=forced, forced_files=files, generated=entries)
    return seeds


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    with open(os.path.join(root, "cmake", "lightgbm.version")) as f:
        version = f.read().strip()
    lib_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, ".deps", "lightgbm-" + version, "linux", "lib", "lib_lightgbm.so")
    lib = lightgbm(lib_path)
    write(os.path.join(here, "corpus", "predict"), predict_seeds(lib))
    write(os.path.join(here, "corpus", "train"), train_seeds())


if __name__ == "__main__":
    main()
