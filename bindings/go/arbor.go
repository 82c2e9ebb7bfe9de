// Package arbor trains and applies LightGBM models through the arbor library
// with cgo: the records are the header's own C types, filled with pointers to
// memory from C.malloc; predictions are copied into Go slices and every array
// and message the library hands out is released with lgbm_free. A failed call
// returns an *ArborError carrying the library's message.
//
// The compiler and linker flags come from `pkg-config arbor` (set
// PKG_CONFIG_PATH to <arbor>/lib/pkgconfig); the program's run path names
// the lib/ folder of the tree this package ships in (two folders up), so a
// host built against an unpacked archive or an install runs as it is.
//
// Why C.malloc: cgo lets Go pass a Go pointer to C only when the memory it
// points to holds no Go pointer. A record on the Go side is such memory; if
// its features field pointed at a Go slice, the call would panic with "cgo
// argument has Go pointer to Go pointer". So the values the records point at
// (matrices, labels, texts) are copied into C memory for the call and freed
// with C.free after it.
package arbor

/*
#cgo pkg-config: arbor
#cgo linux LDFLAGS: -Wl,-rpath,${SRCDIR}/../../lib
#include <stdlib.h>
#include "arbor.h"
*/
import "C"

import (
	"fmt"
	"unsafe"
)

// AbiStamp is the interface stamp this binding was written for.
const AbiStamp = uint32(C.ARBOR_ABI_STAMP)

// ArborError is a failed call; its text is the library's message (LightGBM's own when it had one).
type ArborError struct{ Message string }

func (e *ArborError) Error() string { return e.Message }

// Trained is the outcome of Train.
type Trained struct {
	Predictions         []float64
	NumClasses          int
	IterationsCompleted int
}

// Predicted is the outcome of Predict: rows x classes values, row by row.
type Predicted struct {
	Predictions []float64
	NumClasses  int
}

// TrainOptions are the optional inputs of Train; zero values take the library's defaults.
type TrainOptions struct {
	NumIterations int
	Parameters    string
	ModelPath     string // empty: the model is not saved
	NumThreads    int
}

// release is where every pointer the library hands out goes back (the tests count them).
var release = func(pointer unsafe.Pointer) { C.lgbm_free(pointer) }

// cMemory owns the C allocations of one call.
type cMemory []unsafe.Pointer

func (m *cMemory) doubles(values []float64) *C.double {
	size := C.size_t(len(values)) * C.size_t(unsafe.Sizeof(C.double(0)))
	if size == 0 {
		size = 1
	}
	pointer := C.malloc(size)
	*m = append(*m, pointer)
	copy(unsafe.Slice((*float64)(pointer), len(values)), values)
	return (*C.double)(pointer)
}

// text is NULL for the empty string, else a NUL-terminated copy.
func (m *cMemory) text(value string) *C.char {
	if value == "" {
		return nil
	}
	pointer := C.CString(value)
	*m = append(*m, unsafe.Pointer(pointer))
	return pointer
}

func (m *cMemory) free() {
	for _, pointer := range *m {
		C.free(pointer)
	}
}

// BuildInfo is the library's static build text (never released).
func BuildInfo() string { return C.GoString(C.arbor_build_info()) }

// InterfaceStamp is the library's interface stamp.
func InterfaceStamp() uint32 { return uint32(C.arbor_abi_stamp()) }

// Train trains on features (rows x columns, row by row) and returns the in-sample predictions.
func Train(features []float64, rows, columns int, labels []float64, options TrainOptions) (*Trained, error) {
	if len(features) != rows*columns || len(labels) != rows {
		return nil, fmt.Errorf("features must hold rows x columns values and labels one per row")
	}
	var memory cMemory
	defer memory.free()
	config := C.lgbm_train_config{
		features:       memory.doubles(features),
		row_count:      C.int64_t(rows),
		column_count:   C.int64_t(columns),
		labels:         memory.doubles(labels),
		num_iterations: C.int32_t(options.NumIterations),
		parameters:     memory.text(options.Parameters),
		model_path:     memory.text(options.ModelPath),
		num_threads:    C.int32_t(options.NumThreads),
		row_major:      1,
	}
	var result C.lgbm_train_result
	var message *C.char
	if C.lgbm_train(&config, &result, &message) != 0 {
		return nil, failure(message)
	}
	return &Trained{
		Predictions:         take(result.predictions, result.prediction_length),
		NumClasses:          int(result.num_classes),
		IterationsCompleted: int(result.iterations_completed),
	}, nil
}

// Predict applies the saved model to every row (row by row); numIteration 0 uses all iterations.
func Predict(features []float64, rows, columns int, modelPath string, numThreads, numIteration int) (*Predicted, error) {
	if len(features) != rows*columns {
		return nil, fmt.Errorf("features must hold rows x columns values")
	}
	var memory cMemory
	defer memory.free()
	config := C.lgbm_predict_config{
		features:      memory.doubles(features),
		row_count:     C.int64_t(rows),
		column_count:  C.int64_t(columns),
		model_path:    memory.text(modelPath),
		num_threads:   C.int32_t(numThreads),
		num_iteration: C.int32_t(numIteration),
		row_major:     1,
	}
	var result C.lgbm_predict_result
	var message *C.char
	if C.lgbm_predict(&config, &result, &message) != 0 {
		return nil, failure(message)
	}
	return &Predicted{Predictions: take(result.predictions, result.prediction_length),
		NumClasses: int(result.num_classes)}, nil
}

// failure copies the library's message into an ArborError and releases it.
func failure(message *C.char) error {
	if message == nil {
		return &ArborError{"arbor call failed (no message)"}
	}
	defer release(unsafe.Pointer(message))
	return &ArborError{C.GoString(message)}
}

// take copies the library's array into a Go slice and releases it.
func take(predictions *C.double, length C.int64_t) []float64 {
	defer release(unsafe.Pointer(predictions))
	values := make([]float64, int(length))
	if length > 0 {
		copy(values, unsafe.Slice((*float64)(unsafe.Pointer(predictions)), int(length)))
	}
	return values
}
