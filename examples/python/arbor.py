"""Python binding of arbor through ctypes (standard library only).

The four records are ctypes Structures laid out as in arbor.h. ``Library``
loads the shared library, pins the host's values for a call, copies the
predictions out and releases the library's array with ``lgbm_free``; a
failure raises ``ArborError`` carrying the library's message, which is
released with ``lgbm_free`` too. Predictions come back as a list, or as a
numpy array when numpy is importable (rows x classes for a multiclass model).

    import arbor
    lib = arbor.Library()                     # $ARBOR_LIBRARY or the loader's search
    out = lib.train(rows, labels, parameters="objective=binary", model_path="m.txt")
    probabilities = lib.predict(new_rows, "m.txt").predictions
"""

import ctypes
import ctypes.util
import os
import sys
from array import array

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None

__all__ = ["ArborError", "Library", "TrainConfig", "TrainResult", "PredictConfig", "PredictResult",
           "TrainOutcome", "PredictOutcome", "ABI_STAMP"]

ABI_STAMP = 0x20250926

_double_p = ctypes.POINTER(ctypes.c_double)
_int32_p = ctypes.POINTER(ctypes.c_int32)


class TrainConfig(ctypes.Structure):
    _fields_ = [
        ("features", _double_p),
        ("row_count", ctypes.c_int64),
        ("column_count", ctypes.c_int64),
        ("labels", _double_p),
        ("group_sizes", _int32_p),
        ("group_count", ctypes.c_int32),
        ("num_iterations", ctypes.c_int32),
        ("parameters", ctypes.c_char_p),
        ("model_path", ctypes.c_char_p),
        ("num_threads", ctypes.c_int32),
        ("row_major", ctypes.c_int32),
    ]


class TrainResult(ctypes.Structure):
    _fields_ = [
        ("predictions", _double_p),
        ("prediction_length", ctypes.c_int64),
        ("num_classes", ctypes.c_int32),
        ("iterations_completed", ctypes.c_int32),
    ]


class PredictConfig(ctypes.Structure):
    _fields_ = [
        ("features", _double_p),
        ("row_count", ctypes.c_int64),
        ("column_count", ctypes.c_int64),
        ("model_path", ctypes.c_char_p),
        ("num_threads", ctypes.c_int32),
        ("num_iteration", ctypes.c_int32),
        ("row_major", ctypes.c_int32),
    ]


class PredictResult(ctypes.Structure):
    _fields_ = [
        ("predictions", _double_p),
        ("prediction_length", ctypes.c_int64),
        ("num_classes", ctypes.c_int32),
    ]


class ArborError(Exception):
    """A failed lgbm_train or lgbm_predict; ``message`` is the library's text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class TrainOutcome:
    def __init__(self, predictions, num_classes, iterations_completed):
        self.predictions = predictions
        self.num_classes = num_classes
        self.iterations_completed = iterations_completed


class PredictOutcome:
    def __init__(self, predictions, num_classes):
        self.predictions = predictions
        self.num_classes = num_classes


def _default_library_name():
    if sys.platform == "win32":
        return "arbor.dll"
    if sys.platform == "darwin":
        return "libarbor.1.dylib"
    return "libarbor.so.1"


def _text(value):
    """A str or path as narrow text (the file-system encoding), None stays None."""
    if value is None:
        return None
    if isinstance(value, bytes):
        return value
    return os.fsencode(value)


class _Matrix:
    """The host's matrix as contiguous float64 values kept alive for one call."""

    def __init__(self, values, row_major=True):
        self.row_major = row_major
        if numpy is not None and isinstance(values, numpy.ndarray):
            data = numpy.asarray(values, dtype=numpy.float64)
            if data.ndim != 2:
                raise ValueError("features must be a 2-D array")
            if not data.flags.c_contiguous and data.flags.f_contiguous:
                self.row_major = False  # column by column, without a copy
            else:
                data = numpy.ascontiguousarray(data)
                self.row_major = True
            self.rows, self.cols = data.shape
            self._keep = data
            self.pointer = data.ctypes.data_as(_double_p)
            return
        rows = [list(row) for row in values]
        self.rows = len(rows)
        self.cols = len(rows[0]) if rows else 0
        if any(len(row) != self.cols for row in rows):
            raise ValueError("every row must have the same number of columns")
        if row_major:
            flat = [float(v) for row in rows for v in row]
        else:  # the same matrix handed over column by column
            flat = [float(rows[i][j]) for j in range(self.cols) for i in range(self.rows)]
        self._keep = (ctypes.c_double * len(flat))(*flat)
        self.pointer = ctypes.cast(self._keep, _double_p)


def _vector(values, ctype):
    if values is None:
        return None, 0
    if numpy is not None and isinstance(values, numpy.ndarray):
        values = values.tolist()
    values = list(values)
    return (ctype * len(values))(*values), len(values)


class Library:
    """The loaded arbor library. ``path`` defaults to $ARBOR_LIBRARY, then to
    the platform's file name looked up on the loader's search path."""

    def __init__(self, path=None, use_numpy=True):
        path = path or os.environ.get("ARBOR_LIBRARY") or ctypes.util.find_library("arbor") or _default_library_name()
        self._lib = ctypes.CDLL(path)
        self.use_numpy = use_numpy and numpy is not None
        lib = self._lib
        lib.lgbm_train.argtypes = [ctypes.POINTER(TrainConfig), ctypes.POINTER(TrainResult),
                                   ctypes.POINTER(ctypes.c_void_p)]
        lib.lgbm_train.restype = ctypes.c_int32
        lib.lgbm_predict.argtypes = [ctypes.POINTER(PredictConfig), ctypes.POINTER(PredictResult),
                                     ctypes.POINTER(ctypes.c_void_p)]
        lib.lgbm_predict.restype = ctypes.c_int32
        lib.lgbm_free.argtypes = [ctypes.c_void_p]
        lib.lgbm_free.restype = None
        lib.arbor_abi_stamp.argtypes = []
        lib.arbor_abi_stamp.restype = ctypes.c_uint32
        lib.arbor_build_info.argtypes = []
        lib.arbor_build_info.restype = ctypes.c_char_p  # static text: copied, never released
        self.free = lib.lgbm_free  # every array and message handed out goes back through here

    def abi_stamp(self):
        return self._lib.arbor_abi_stamp()

    def build_info(self):
        return self._lib.arbor_build_info().decode("ascii")

    def train(self, features, labels, num_iterations=0, parameters=None, model_path=None, num_threads=0,
              group_sizes=None, row_major=True):
        """Trains on ``features`` (rows of values, or a 2-D numpy array) and
        returns the in-sample predictions, class count and rounds run."""
        matrix = _Matrix(features, row_major)
        label_values, label_count = _vector(labels, ctypes.c_double)
        if label_values is None or label_count != matrix.rows:
            raise ValueError("one label per row is needed")
        groups, group_count = _vector(group_sizes, ctypes.c_int32)
        config = TrainConfig(
            features=matrix.pointer, row_count=matrix.rows, column_count=matrix.cols,
            labels=ctypes.cast(label_values, _double_p),
            group_sizes=ctypes.cast(groups, _int32_p) if groups is not None else None,
            group_count=group_count, num_iterations=num_iterations,
            parameters=_text(parameters), model_path=_text(model_path),
            num_threads=num_threads, row_major=1 if matrix.row_major else 0)
        result = TrainResult()
        self._call(self._lib.lgbm_train, config, result)
        values = self._take(result.predictions, result.prediction_length, matrix.rows, result.num_classes)
        return TrainOutcome(values, result.num_classes, result.iterations_completed)

    def predict(self, features, model_path, num_threads=0, num_iteration=0, row_major=True):
        """Predicts every row with the saved model; ``num_iteration`` 0 uses all."""
        matrix = _Matrix(features, row_major)
        config = PredictConfig(
            features=matrix.pointer, row_count=matrix.rows, column_count=matrix.cols,
            model_path=_text(model_path), num_threads=num_threads, num_iteration=num_iteration,
            row_major=1 if matrix.row_major else 0)
        result = PredictResult()
        self._call(self._lib.lgbm_predict, config, result)
        values = self._take(result.predictions, result.prediction_length, matrix.rows, result.num_classes)
        return PredictOutcome(values, result.num_classes)

    def _call(self, function, config, result):
        message = ctypes.c_void_p()
        if function(ctypes.byref(config), ctypes.byref(result), ctypes.byref(message)) == 0:
            return
        if not message.value:
            raise ArborError("arbor call failed (no message)")
        try:
            text = ctypes.string_at(message.value).decode("utf-8", "replace")
        finally:
            self.free(message.value)
        raise ArborError(text)

    def _take(self, pointer, length, rows, classes):
        """Copies the library's array into Python values, then releases it."""
        address = ctypes.cast(pointer, ctypes.c_void_p).value
        try:
            if self.use_numpy:
                values = numpy.ctypeslib.as_array(pointer, shape=(length,)).copy() if length > 0 \
                    else numpy.empty(0)
                if classes > 1 and length == rows * classes:
                    values = values.reshape(rows, classes)
                return values
            values = list(array("d", ctypes.string_at(pointer, length * 8))) if length > 0 else []
            if classes > 1 and length == rows * classes:
                values = [values[i * classes:(i + 1) * classes] for i in range(rows)]
            return values
        finally:
            self.free(address)
