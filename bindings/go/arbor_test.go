// The binding against the library: a model trained, saved and read back
// gives the in-sample predictions again; every array and message the library
// hands out is released exactly once; a failure arrives as an *ArborError
// with the library's message. Runs under cgo's pointer checks.
package arbor

import (
	"errors"
	"math"
	"path/filepath"
	"strings"
	"testing"
	"unsafe"
)

// countReleases wraps release for the test and returns the pointers released so far.
func countReleases(t *testing.T) func() []unsafe.Pointer {
	var freed []unsafe.Pointer
	original := release
	release = func(pointer unsafe.Pointer) {
		freed = append(freed, pointer)
		original(pointer)
	}
	t.Cleanup(func() { release = original })
	return func() []unsafe.Pointer {
		taken := freed
		freed = nil
		return taken
	}
}

func releasedOnce(t *testing.T, freed []unsafe.Pointer, what string) {
	t.Helper()
	if len(freed) != 1 || freed[0] == nil {
		t.Errorf("%s: %d pointers released, want 1", what, len(freed))
	}
}

// rows of two columns, label 1 where the first column is the larger.
func rows(count int) (features, labels []float64) {
	features = make([]float64, 2*count)
	labels = make([]float64, count)
	for i := 0; i < count; i++ {
		features[2*i] = float64(i%10) / 10
		features[2*i+1] = float64(i/10%10) / 10
		if features[2*i] > features[2*i+1] {
			labels[i] = 1
		}
	}
	return features, labels
}

func TestTrainSavePredict(t *testing.T) {
	freed := countReleases(t)
	if InterfaceStamp() != AbiStamp {
		t.Fatalf("interface stamp 0x%08x, the binding's is 0x%08x", InterfaceStamp(), AbiStamp)
	}
	if !strings.HasPrefix(BuildInfo(), "arbor=") {
		t.Errorf("build info %q", BuildInfo())
	}
	features, labels := rows(200)
	modelPath := filepath.Join(t.TempDir(), "model.txt")
	trained, err := Train(features, 200, 2, labels, TrainOptions{NumIterations: 15, ModelPath: modelPath,
		Parameters: "objective=binary min_data_in_leaf=5 min_data_in_bin=1 verbose=-1"})
	if err != nil {
		t.Fatal(err)
	}
	releasedOnce(t, freed(), "the training predictions")
	if trained.NumClasses != 1 || len(trained.Predictions) != 200 || trained.IterationsCompleted != 15 {
		t.Fatalf("trained %+v", *trained)
	}
	again, err := Predict(features, 200, 2, modelPath, 0, 0)
	if err != nil {
		t.Fatal(err)
	}
	releasedOnce(t, freed(), "the prediction array")
	for i := range again.Predictions {
		if math.Abs(again.Predictions[i]-trained.Predictions[i]) > 1e-12 {
			t.Fatalf("row %d: %v from the file, %v in sample", i, again.Predictions[i], trained.Predictions[i])
		}
	}
}

func TestFailuresCarryTheMessage(t *testing.T) {
	freed := countReleases(t)
	features, labels := rows(20)
	cases := []struct {
		name    string
		call    func() error
		message string
	}{
		{"missing model file", func() error {
			_, err := Predict(features, 20, 2, filepath.Join(t.TempDir(), "missing.txt"), 0, 0)
			return err
		}, "missing.txt"},
		{"thread count above the bound", func() error {
			_, err := Train(features, 20, 2, labels, TrainOptions{NumThreads: 1 << 20})
			return err
		}, "1048576"},
	}
	for _, c := range cases {
		err := c.call()
		var failure *ArborError
		if !errors.As(err, &failure) {
			t.Errorf("%s: %v is not an *ArborError", c.name, err)
			continue
		}
		if !strings.Contains(failure.Message, c.message) {
			t.Errorf("%s: message %q does not name %q", c.name, failure.Message, c.message)
		}
		releasedOnce(t, freed(), c.name+": the message")
	}
}
