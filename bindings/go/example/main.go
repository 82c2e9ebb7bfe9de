// A Go host of arbor: trains a binary classifier on generated rows, saves the
// model, predicts held-out rows from the saved file and shows the message of
// a failing call. Exits 0 when every step did what it should.
//
//	go run ./example [work-folder]     (from bindings/go, PKG_CONFIG_PATH=<arbor>/lib/pkgconfig)
//
// The model goes to <work-folder>/model/binary.txt (default: the current folder).
package main

import (
	"errors"
	"fmt"
	"os"
	"path/filepath"

	"arbor"
)

const columns = 4

// A fixed linear congruential generator: the same rows as the other hosts.
var state uint64 = 7

func uniform() float64 {
	state = state*6364136223846793005 + 1442695040888963407
	return float64(state>>11) / 9007199254740992.0
}

func makeRows(rows int) (features, labels []float64) {
	features = make([]float64, rows*columns)
	labels = make([]float64, rows)
	for i := 0; i < rows; i++ {
		score := 0.0
		for j := 0; j < columns; j++ {
			features[i*columns+j] = uniform()*2 - 1
			weight := -1.0
			if j%2 == 0 {
				weight = 1.5
			}
			score += weight * features[i*columns+j]
		}
		if score+(uniform()-0.5)*0.5 > 0 {
			labels[i] = 1
		}
	}
	return features, labels
}

func fail(format string, values ...interface{}) {
	fmt.Fprintf(os.Stderr, format+"\n", values...)
	os.Exit(1)
}

func main() {
	folder := "."
	if len(os.Args) > 1 {
		folder = os.Args[1]
	}
	modelPath := filepath.Join(folder, "model", "binary.txt")
	fmt.Printf("arbor: %s, interface stamp 0x%08x\n", arbor.BuildInfo(), arbor.InterfaceStamp())
	if arbor.InterfaceStamp() != arbor.AbiStamp {
		fail("the library's interface stamp is not the binding's")
	}

	trainFeatures, trainLabels := makeRows(600)
	testFeatures, testLabels := makeRows(200)
	trained, err := arbor.Train(trainFeatures, 600, columns, trainLabels, arbor.TrainOptions{NumIterations: 40,
		NumThreads: 2, Parameters: "objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1", ModelPath: modelPath})
	if err != nil {
		fail("training failed: %v", err)
	}
	fmt.Printf("trained %d rounds, %d in-sample predictions, model %s\n",
		trained.IterationsCompleted, len(trained.Predictions), modelPath)

	heldOut, err := arbor.Predict(testFeatures, 200, columns, modelPath, 2, 0)
	if err != nil {
		fail("prediction failed: %v", err)
	}
	right := 0
	for i, p := range heldOut.Predictions {
		if (p > 0.5) == (testLabels[i] > 0.5) {
			right++
		}
	}
	fmt.Printf("held-out accuracy %.3f over %d rows\n", float64(right)/200, len(heldOut.Predictions))
	if right <= 160 {
		fail("held-out accuracy at most 0.8")
	}

	// Three columns for a model of four: the library refuses, and says why.
	_, err = arbor.Predict(testFeatures[:150], 50, columns-1, modelPath, 0, 0)
	var refused *arbor.ArborError
	if !errors.As(err, &refused) || refused.Message != "Model expects 4 features but received 3." {
		fail("a wrong column count gave %v, not the library's message", err)
	}
	fmt.Println("wrong column count:", refused.Message)
	fmt.Println("Go host: done")
}
