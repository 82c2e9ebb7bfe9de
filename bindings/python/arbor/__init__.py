"""Python binding of arbor through ctypes (standard library only; numpy optional).

The four records are ctypes Structures laid out as in arbor.h. ``Library``
loads the shared library, pins the host's values for a call, copies the
predictions out and releases the library's array with ``lgbm_free``; a
failure raises ``ArborError`` carrying the library's message, which is
released with ``lgbm_free`` too.

Features are a 2-D numpy array or rows of numbers. A float64 numpy array
that is C- or Fortran-contiguous is handed to the library as it lies in
memory (``row_major`` taken from its layout), without a copy; any other
array-like is converted once. Predictions come back as a numpy array when
numpy is importable (rows x classes for a model of several classes, one
value a row otherwise), else as a list (of lists for several classes).

    import arbor
    out = arbor.train(rows, labels, parameters="objective=binary", model_path="m.txt")
    probabilities = arbor.predict(new_rows, "m.txt").predictions

The library is the one installed beside this module (the wheel's
``libarbor.so.1`` and ``lib_lightgbm.so``, or ``arbor.dll`` and
``lib_lightgbm.dll``); without one there, ``$ARBOR_LIBRARY``, then the
loader's own search.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from array import array
from typing import Any, List, Optional, Sequence, Union

try:
    import numpy
except ImportError:  # numpy is optional
    numpy = None  # type: ignore[assignment, unused-ignore]

__version__ = "1.0.0"  # the library's ARBOR_VERSION_STRING (include/arbor.h)

__all__ = ["ArborError", "Library", "TrainConfig", "TrainResult", "PredictConfig", "PredictResult",
           "TrainOutcome", "PredictOutcome", "ABI_STAMP", "library", "train", "predict", "__version__"]

ABI_STAMP = 0x20250926

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A list of values, a list of rows (several classes), or a numpy array.
Predictions = Union[List[float], List[List[float]], Any]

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


class ArborError(RuntimeError):
    """A failed lgbm_train or lgbm_predict; ``message`` is the library's text."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


class TrainOutcome:
    def __init__(self, predictions: Predictions, num_classes: int, iterations_completed: int) -> None:
        self.predictions = predictions
        self.num_classes = num_classes
        self.iterations_completed = iterations_completed


class PredictOutcome:
    def __init__(self, predictions: Predictions, num_classes: int) -> None:
        self.predictions = predictions
        self.num_classes = num_classes


def _library_file_name() -> str:
    if sys.platform == "win32":
        return "arbor.dll"
    if sys.platform == "darwin":
        return "libarbor.1.dylib"
    return "libarbor.so.1"


def _default_library_path() -> str:
    """The library beside this module (a wheel's), else $ARBOR_LIBRARY, else a name for the loader."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _library_file_name())
    if os.path.isfile(beside):
        return beside
    return os.environ.get("ARBOR_LIBRARY") or ctypes.util.find_library("arbor") or _library_file_name()


def _text(value: Optional[PathLike]) -> Optional[bytes]:
    """A str or path as narrow text (the file-system encoding), None stays None."""
    if value is None:
        return None
    if isinstance(value, bytes):
        return value
    return os.fsencode(value)


class _Matrix:
    """The host's matrix as contiguous float64 values kept alive for one call."""

    def __init__(self, values: Any, row_major: bool = True) -> None:
        self.row_major = row_major
        if numpy is not None:
            self._from_numpy(values)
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

    def _from_numpy(self, values: Any) -> None:
        if isinstance(values, numpy.ndarray) or self.row_major:
            # No copy for a float64 array, nor for a frame's float64 block, which
            # numpy gives column by column; anything else converted once.
            data = numpy.asarray(values, dtype=numpy.float64)
        else:  # rows of values to be handed over column by column
            data = numpy.array(values, dtype=numpy.float64, order="F")
        if data.ndim == 1 and data.size == 0:
            data = data.reshape(0, 0)
        if data.ndim != 2:
            raise ValueError("features must be a 2-D array")
        if data.flags.c_contiguous:
            self.row_major = True
        elif data.flags.f_contiguous:
            self.row_major = False  # column by column, as it lies
        else:
            data = numpy.ascontiguousarray(data)
            self.row_major = True
        self.rows, self.cols = data.shape
        self._keep = data
        self.pointer = data.ctypes.data_as(_double_p)


class _Vector:
    """Labels or group sizes as a contiguous array of one C type, kept alive for one call."""

    def __init__(self, values: Any, ctype: Any, numpy_type: Any) -> None:
        if numpy is not None:
            data = numpy.ascontiguousarray(values, dtype=numpy_type)  # no copy when it already is one
            if data.ndim != 1:
                data = data.reshape(-1)
            self.length = int(data.size)
            self._keep = data
            self.pointer = data.ctypes.data_as(ctypes.POINTER(ctype))
            return
        items = list(values)
        self.length = len(items)
        self._keep = (ctype * self.length)(*items)
        self.pointer = ctypes.cast(self._keep, ctypes.POINTER(ctype))


class Library:
    """The loaded arbor library. ``path`` defaults to the library beside this
    module, then to $ARBOR_LIBRARY, then to the platform's file name looked up
    on the loader's search path."""

    def __init__(self, path: Optional[PathLike] = None, use_numpy: bool = True) -> None:
        where = os.fsdecode(path) if path is not None else _default_library_path()
        if sys.platform == "win32" and os.path.isabs(where) and hasattr(os, "add_dll_directory"):
            # lib_lightgbm.dll lies beside arbor.dll; ctypes searches there for a full path too.
            self._dll_directory = os.add_dll_directory(os.path.dirname(where))
        self._lib = ctypes.CDLL(where)
        self.path = where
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

    def abi_stamp(self) -> int:
        return int(self._lib.arbor_abi_stamp())

    def build_info(self) -> str:
        text: bytes = self._lib.arbor_build_info()
        return text.decode("ascii")

    def train(self, features: Any, labels: Any, num_iterations: int = 0, parameters: Optional[str] = None,
              model_path: Optional[PathLike] = None, num_threads: int = 0,
              group_sizes: Optional[Sequence[int]] = None, row_major: bool = True) -> TrainOutcome:
        """Trains on ``features`` (rows of values, or a 2-D numpy array) and
        returns the in-sample predictions, class count and rounds run.
        ``row_major`` False hands rows of values over column by column; a
        numpy array goes in the layout it has."""
        matrix = _Matrix(features, row_major)
        if labels is None:
            raise ValueError("one label per row is needed")
        label_values = _Vector(labels, ctypes.c_double, "float64")
        if label_values.length != matrix.rows:
            raise ValueError("one label per row is needed")
        groups = _Vector(group_sizes, ctypes.c_int32, "int32") if group_sizes is not None else None
        config = TrainConfig(
            features=matrix.pointer, row_count=matrix.rows, column_count=matrix.cols,
            labels=label_values.pointer,
            group_sizes=groups.pointer if groups is not None else None,
            group_count=groups.length if groups is not None else 0, num_iterations=num_iterations,
            parameters=_text(parameters), model_path=_text(model_path),
            num_threads=num_threads, row_major=1 if matrix.row_major else 0)
        result = TrainResult()
        self._call(self._lib.lgbm_train, config, result)
        values = self._take(result.predictions, result.prediction_length, matrix.rows, result.num_classes)
        return TrainOutcome(values, result.num_classes, result.iterations_completed)

    def predict(self, features: Any, model_path: PathLike, num_threads: int = 0, num_iteration: int = 0,
                row_major: bool = True) -> PredictOutcome:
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

    def _call(self, function: Any, config: Any, result: Any) -> None:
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

    def _take(self, pointer: Any, length: int, rows: int, classes: int) -> Predictions:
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


_default: Optional[Library] = None
_default_lock = threading.Lock()


def library() -> Library:
    """The library beside this module, loaded on first use and shared by the calls below."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


def train(features: Any, labels: Any, **options: Any) -> TrainOutcome:
    """``Library.train`` through the shared library of ``library()``."""
    return library().train(features, labels, **options)


def predict(features: Any, model_path: PathLike, **options: Any) -> PredictOutcome:
    """``Library.predict`` through the shared library of ``library()``."""
    return library().predict(features, model_path, **options)
