// A Java host of arbor through JNA: checks the records' layout, trains a
// binary classifier, saves the model, predicts from the saved file, reads the
// library's failure messages and releases every array and message with
// lgbm_free (each exactly once).
//
//   javac -cp arbor-<version>.jar:/usr/share/java/jna.jar -d classes Example.java
//   java -cp classes:arbor-<version>.jar:/usr/share/java/jna.jar Example [work-folder]
//
// The model goes to <work-folder>/model/binary.txt (default: the current folder).
// Exits 0 when every check passed.
import com.sun.jna.Pointer;
import com.sun.jna.ptr.PointerByReference;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import org.arbor.Arbor;

public final class Example {
    static final int COLUMNS = 4;
    static int failures = 0;

    static void check(boolean condition, String what) {
        if (!condition) {
            System.err.println("check failed: " + what);
            ++failures;
        }
    }

    // A fixed linear congruential generator: the same data as the C host.
    static long state = 7;

    static double uniform() {
        state = state * 6364136223846793005L + 1442695040888963407L;
        return (double) (state >>> 11) / 9007199254740992.0;
    }

    static void makeRows(double[] features, double[] labels) {
        for (int i = 0; i < labels.length; ++i) {
            double score = 0;
            for (int j = 0; j < COLUMNS; ++j) {
                features[i * COLUMNS + j] = uniform() * 2 - 1;
                score += (j % 2 == 0 ? 1.5 : -1.0) * features[i * COLUMNS + j];
            }
            labels[i] = score + (uniform() - 0.5) * 0.5 > 0 ? 1 : 0;
        }
    }

    static double maxDifference(double[] a, double[] b) {
        double worst = 0;
        for (int i = 0; i < a.length; ++i) worst = Math.max(worst, Math.abs(a[i] - b[i]));
        return worst;
    }

    static void checkLayout(Arbor.Record record, int size, String... fields) {
        String name = record.getClass().getSimpleName();
        check(record.size() == size, name + " is " + size + " bytes, as in arbor.h (got " + record.size() + ")");
        for (String entry : fields) {
            String[] part = entry.split(":");
            check(record.offsetOf(part[0]) == Integer.parseInt(part[1]), name + "." + part[0] + " at offset " + part[1]);
        }
    }

    static String failureOf(Runnable call) {
        try {
            call.run();
        } catch (Arbor.ArborException error) {
            return error.getMessage();
        }
        return null;
    }

    public static void main(String[] args) {
        String folder = args.length > 0 ? args[0] : ".";
        String modelPath = Paths.get(folder, "model", "binary.txt").toString();
        String missingPath = Paths.get(folder, "model", "missing.txt").toString();
        List<Pointer> freed = new ArrayList<>();
        Arbor.free = pointer -> {
            freed.add(pointer);
            Arbor.LIBRARY.lgbm_free(pointer);
        };

        int stamp = Arbor.LIBRARY.arbor_abi_stamp();
        System.out.printf("arbor: %s, interface stamp 0x%08x%n", Arbor.LIBRARY.arbor_build_info(), stamp);
        check(stamp == Arbor.ABI_STAMP, "the library's stamp matches the binding's");

        checkLayout(new Arbor.TrainConfig(), 72, "features:0", "row_count:8", "column_count:16", "labels:24",
                    "group_sizes:32", "group_count:40", "num_iterations:44", "parameters:48", "model_path:56",
                    "num_threads:64", "row_major:68");
        checkLayout(new Arbor.TrainResult(), 24, "predictions:0", "prediction_length:8", "num_classes:16",
                    "iterations_completed:20");
        checkLayout(new Arbor.PredictConfig(), 48, "features:0", "row_count:8", "column_count:16", "model_path:24",
                    "num_threads:32", "num_iteration:36", "row_major:40");
        checkLayout(new Arbor.PredictResult(), 24, "predictions:0", "prediction_length:8", "num_classes:16");

        double[] trainFeatures = new double[600 * COLUMNS], trainLabels = new double[600];
        double[] testFeatures = new double[200 * COLUMNS], testLabels = new double[200];
        makeRows(trainFeatures, trainLabels);
        makeRows(testFeatures, testLabels);

        Arbor.Trained trained = Arbor.train(trainFeatures, 600, COLUMNS, trainLabels, 40,
            "objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1", modelPath, 2);
        System.out.printf("trained %d rounds, %d class(es), %d in-sample predictions, model %s%n",
                          trained.iterationsCompleted, trained.numClasses, trained.predictions.length, modelPath);
        check(trained.numClasses == 1 && trained.predictions.length == 600, "one probability per training row");
        check(trained.iterationsCompleted == 40, "all requested rounds ran");
        check(freed.size() == 1 && freed.get(0) != null, "the training predictions are released once");

        freed.clear();
        Arbor.Predicted again = Arbor.predict(trainFeatures, 600, COLUMNS, modelPath, 2, 0);
        check(freed.size() == 1 && freed.get(0) != null, "the prediction array is released once");
        check(again.predictions.length == 600 && maxDifference(again.predictions, trained.predictions) < 1e-12,
              "the saved model reproduces the in-sample predictions");

        Arbor.Predicted heldOut = Arbor.predict(testFeatures, 200, COLUMNS, modelPath, 2, 0);
        int right = 0;
        for (int i = 0; i < 200; ++i) right += (heldOut.predictions[i] > 0.5) == (testLabels[i] > 0.5) ? 1 : 0;
        System.out.printf("held-out accuracy %.3f over %d rows%n", right / 200.0, heldOut.predictions.length);
        check(right > 160, "held-out accuracy above 0.8");

        // A failed call through the raw export: -1, a message, the result record untouched.
        try (com.sun.jna.Memory rows = new com.sun.jna.Memory(testFeatures.length * 8L)) {
            rows.write(0, testFeatures, 0, testFeatures.length);
            Arbor.PredictConfig config = new Arbor.PredictConfig();
            config.features = rows;
            config.row_count = 200;
            config.column_count = COLUMNS - 1;
            config.model_path = modelPath;
            config.row_major = 1;
            Arbor.PredictResult untouched = new Arbor.PredictResult();
            untouched.prediction_length = -7;
            untouched.num_classes = -7;
            PointerByReference message = new PointerByReference();
            check(Arbor.LIBRARY.lgbm_predict(config, untouched, message) == -1, "an invalid call returns -1");
            check(untouched.predictions == null && untouched.prediction_length == -7 && untouched.num_classes == -7,
                  "a failed call leaves the result record as it was");
            Pointer text = message.getValue();
            check(text != null, "a failed call stores a message");
            if (text != null) {
                System.out.println("wrong column count: " + text.getString(0, "UTF-8"));
                check(text.getString(0, "UTF-8").equals("Model expects 4 features but received 3."),
                      "the column-count message");
                Arbor.LIBRARY.lgbm_free(text);
            }
        }

        freed.clear();
        String missing = failureOf(() -> Arbor.predict(testFeatures, 200, COLUMNS, missingPath, 2, 0));
        System.out.println("missing model file: " + missing);
        check(missing != null && missing.contains("missing.txt"), "LightGBM's message names the missing file");
        check(freed.size() == 1 && freed.get(0) != null, "the message is released once");

        System.out.println(failures == 0 ? "Java host: all checks passed" : "Java host: checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
