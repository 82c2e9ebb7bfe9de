"""Checks of the ctypes binding against the real library (unittest, no pytest):
record layout, the fields reaching the library (layout flag, iteration limit,
groups), results in list and numpy form, numpy arrays handed over without a
copy, failures raised as ArborError with the library's text, and every
handed-out pointer released exactly once.

    ARBOR_LIBRARY=<build>/lib/libarbor.so.1 python3 -B test_arbor.py
"""
import ctypes
import functools
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
import arbor  # noqa: E402

# Two threads everywhere: LightGBM's default of one per core crawls on a loaded machine.
THREADS = 2


def make_data(rows, columns, classes, seed):
    generator = random.Random(seed)
    features, labels = [], []
    for _ in range(rows):
        row = [generator.uniform(-1.0, 1.0) for _ in range(columns)]
        score = sum((1.0 if j % 2 == 0 else -0.7) * v for j, v in enumerate(row))
        if classes == 2:
            label = 1.0 if score > 0 else 0.0
        else:
            label = float(min(classes - 1, max(0, int((score + 1.5) / 3 * classes))))
        features.append(row)
        labels.append(label)
    return features, labels


def max_difference(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


class LibraryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="arbor-python-test-")
        cls.lib = arbor.Library(use_numpy=False)
        cls.lib.train = functools.partial(cls.lib.train, num_threads=THREADS)
        cls.lib.predict = functools.partial(cls.lib.predict, num_threads=THREADS)
        cls.freed = []
        real_free = cls.lib.free

        def counting_free(pointer):
            cls.freed.append(pointer)
            real_free(pointer)
        cls.lib.free = counting_free

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.freed.clear()

    def assertReleasedOnce(self):
        self.assertEqual(len(self.freed), 1)
        self.assertTrue(self.freed[0])
        self.freed.clear()

    def test_identity(self):
        self.assertEqual(self.lib.abi_stamp(), arbor.ABI_STAMP)
        self.assertEqual(self.lib.build_info(), "arbor=dtype=float64; build=2025-09-26; commit=a3c8d70")
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "arbor.h")
        if os.path.isfile(header):  # in the source tree: the version has one source
            with open(header) as text:
                self.assertIn('#define ARBOR_VERSION_STRING "%s"\n' % arbor.__version__, text.read())

    def test_record_layout_matches_the_header(self):
        cases = [
            (arbor.TrainConfig, 72, [("features", 0), ("row_count", 8), ("column_count", 16), ("labels", 24),
                                     ("group_sizes", 32), ("group_count", 40), ("num_iterations", 44),
                                     ("parameters", 48), ("model_path", 56), ("num_threads", 64),
                                     ("row_major", 68)]),
            (arbor.TrainResult, 24, [("predictions", 0), ("prediction_length", 8), ("num_classes", 16),
                                     ("iterations_completed", 20)]),
            (arbor.PredictConfig, 48, [("features", 0), ("row_count", 8), ("column_count", 16),
                                       ("model_path", 24), ("num_threads", 32), ("num_iteration", 36),
                                       ("row_major", 40)]),
            (arbor.PredictResult, 24, [("predictions", 0), ("prediction_length", 8), ("num_classes", 16)]),
        ]
        for record, size, offsets in cases:
            with self.subTest(record=record.__name__):
                self.assertEqual(ctypes.sizeof(record), size)
                self.assertEqual([(name, getattr(record, name).offset) for name, _ in offsets], offsets)

    def test_binary_round_trip(self):
        features, labels = make_data(400, 5, 2, 1)
        model = os.path.join(self.folder, "nested", "binary.txt")
        trained = self.lib.train(features, labels, num_iterations=30, model_path=model,
                                 parameters="objective=binary num_leaves=7 verbose=-1")
        self.assertReleasedOnce()
        self.assertEqual((trained.num_classes, trained.iterations_completed, len(trained.predictions)), (1, 30, 400))
        self.assertIsInstance(trained.predictions, list)
        self.assertTrue(os.path.isfile(model))

        again = self.lib.predict(features, model).predictions
        self.assertReleasedOnce()
        self.assertLess(max_difference(again, trained.predictions), 1e-12)
        # The same matrix handed over column by column.
        by_column = self.lib.predict(features, model, row_major=False).predictions
        self.assertEqual(by_column, again)
        # The iteration limit reaches the library.
        self.assertGreater(max_difference(self.lib.predict(features, model, num_iteration=5).predictions, again), 1e-3)
        self.assertEqual(self.lib.predict(features, model, num_iteration=1000).predictions, again)

    def test_multiclass_rows_of_probabilities(self):
        features, labels = make_data(300, 4, 3, 2)
        model = os.path.join(self.folder, "multiclass.txt")
        self.lib.train(features, labels, num_iterations=10, model_path=model,
                       parameters="objective=multiclass num_class=3 verbose=-1")
        predicted = self.lib.predict(features, model)
        self.assertEqual(predicted.num_classes, 3)
        self.assertEqual(len(predicted.predictions), 300)
        for row in predicted.predictions:
            self.assertEqual(len(row), 3)
            self.assertAlmostEqual(sum(row), 1.0, places=9)

    def test_query_groups(self):
        features, labels = make_data(60, 3, 4, 3)
        ranked = self.lib.train(features, labels, num_iterations=5, group_sizes=[20, 25, 15],
                                parameters="objective=lambdarank min_data_in_leaf=2 verbose=-1")
        self.assertEqual(len(ranked.predictions), 60)
        with self.assertRaises(arbor.ArborError) as caught:
            self.lib.train(features, labels, group_sizes=[20, 20], parameters="objective=lambdarank verbose=-1")
        self.assertEqual(caught.exception.message, "Sum of LightGBM group counts must equal the number of rows.")

    def test_failures_raise_the_library_message(self):
        features, labels = make_data(100, 3, 2, 4)
        model = os.path.join(self.folder, "small.txt")
        self.lib.train(features, labels, num_iterations=3, parameters="objective=binary verbose=-1", model_path=model)
        cases = [
            ("wrong column count", lambda: self.lib.predict([r[:2] for r in features], model),
             lambda m: m == "Model expects 3 features but received 2."),
            ("no rows", lambda: self.lib.predict([], model),
             lambda m: m == "Prediction data must include features and a valid model path."),
            ("empty model path", lambda: self.lib.predict(features, ""),
             lambda m: m == "Prediction data must include features and a valid model path."),
            ("missing model file", lambda: self.lib.predict(features, os.path.join(self.folder, "missing.txt")),
             lambda m: "missing.txt" in m),
            ("unknown objective", lambda: self.lib.train(features, labels, parameters="objective=nonsense"),
             lambda m: "nonsense" in m),
        ]
        for name, call, accepted in cases:
            with self.subTest(case=name):
                self.freed.clear()
                with self.assertRaises(arbor.ArborError) as caught:
                    call()
                self.assertTrue(accepted(caught.exception.message), caught.exception.message)
                self.assertEqual(str(caught.exception), caught.exception.message)
                self.assertReleasedOnce()


@unittest.skipIf(arbor.numpy is None, "numpy is not importable: the list form is tested alone")
class NumpyTest(unittest.TestCase):
    def test_arrays_in_and_out(self):
        numpy = arbor.numpy
        lib = arbor.Library()
        lib.train = functools.partial(lib.train, num_threads=THREADS)
        lib.predict = functools.partial(lib.predict, num_threads=THREADS)
        folder = tempfile.mkdtemp(prefix="arbor-numpy-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        features, labels = make_data(300, 4, 3, 5)
        matrix = numpy.array(features)
        model = os.path.join(folder, "multiclass.txt")
        trained = lib.train(matrix, numpy.array(labels), num_iterations=8, model_path=model,
                            parameters="objective=multiclass num_class=3 verbose=-1")
        self.assertIsInstance(trained.predictions, numpy.ndarray)
        self.assertEqual(trained.predictions.shape, (300, 3))
        by_row = lib.predict(matrix, model).predictions
        by_column = lib.predict(numpy.asfortranarray(matrix), model).predictions  # handed over with row_major 0
        numpy.testing.assert_array_equal(by_row, by_column)
        numpy.testing.assert_allclose(by_row, trained.predictions, atol=1e-12)
        numpy.testing.assert_allclose(by_row.sum(axis=1), 1.0, atol=1e-9)
        # A binary model: one value a row; labels and rows of other types converted.
        binary = os.path.join(folder, "binary.txt")
        lib.train(matrix.astype(numpy.float32), (numpy.array(labels) > 0).astype(numpy.int64), num_iterations=5,
                  model_path=binary, parameters="objective=binary verbose=-1")
        self.assertEqual(lib.predict(features, binary).predictions.shape, (300,))

    def test_contiguous_float64_is_not_copied(self):
        numpy = arbor.numpy
        matrix = numpy.arange(24, dtype=numpy.float64).reshape(6, 4)
        cases = [
            ("C order", matrix, True, True),
            ("Fortran order", numpy.asfortranarray(matrix), False, True),
            ("transposed view", matrix.T, False, True),
            ("every other row", matrix[::2], True, False),
            ("float32", matrix.astype(numpy.float32), True, False),
        ]
        for name, values, row_major, shared in cases:
            with self.subTest(case=name):
                handed = arbor._Matrix(values, row_major=not row_major)  # the array's layout wins
                self.assertEqual(handed.row_major, row_major)
                self.assertEqual((handed.rows, handed.cols), values.shape)
                address = arbor.ctypes.cast(handed.pointer, arbor.ctypes.c_void_p).value
                self.assertEqual(address == values.ctypes.data, shared)
                stored = numpy.ctypeslib.as_array(handed.pointer, shape=(values.size,))
                expected = values.ravel(order="C" if row_major else "F")
                numpy.testing.assert_array_equal(stored, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
