// Java binding of arbor through JNA: the four records as JNA Structures laid
// out as in arbor.h, the five exports, and a small layer that copies the
// host's arrays into native memory for the call, copies the predictions out,
// turns a failure into an ArborException with the library's message and
// releases every array and message with lgbm_free.
//
// Where the library is loaded from: $ARBOR_LIBRARY when set (a full path);
// else, when jna.library.path is set, "arbor" from there (and the system's
// folders); else the folder of the jar, then the tree the jar ships in
// (lib/ on Linux, bin/ on Windows, two folders above the jar's), then "arbor"
// from the system's library folders.
package org.arbor;

import com.sun.jna.Library;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
import com.sun.jna.ptr.PointerByReference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;

public final class Arbor {
    public static final int ABI_STAMP = 0x20250926;

    /** A record of arbor.h. JNA lays the fields out in @FieldOrder order, with C's alignment. */
    public abstract static class Record extends Structure {
        /** The byte offset of a field, for layout checks. */
        public int offsetOf(String field) {
            return fieldOffset(field);
        }
    }

    // Pointer fields, not double[]: an array field would be embedded in the
    // record, where the header has a pointer. String fields become const char*
    // copies that JNA keeps alive as long as the record.
    @Structure.FieldOrder({"features", "row_count", "column_count", "labels", "group_sizes", "group_count",
                           "num_iterations", "parameters", "model_path", "num_threads", "row_major"})
    public static class TrainConfig extends Record {
        public Pointer features;
        public long row_count;
        public long column_count;
        public Pointer labels;
        public Pointer group_sizes;
        public int group_count;
        public int num_iterations;
        public String parameters;
        public String model_path;
        public int num_threads;
        public int row_major;
    }

    @Structure.FieldOrder({"predictions", "prediction_length", "num_classes", "iterations_completed"})
    public static class TrainResult extends Record {
        public Pointer predictions;   // released with lgbm_free
        public long prediction_length;
        public int num_classes;
        public int iterations_completed;
    }

    @Structure.FieldOrder({"features", "row_count", "column_count", "model_path", "num_threads", "num_iteration",
                           "row_major"})
    public static class PredictConfig extends Record {
        public Pointer features;
        public long row_count;
        public long column_count;
        public String model_path;
        public int num_threads;
        public int num_iteration;
        public int row_major;
    }

    @Structure.FieldOrder({"predictions", "prediction_length", "num_classes"})
    public static class PredictResult extends Record {
        public Pointer predictions;   // released with lgbm_free
        public long prediction_length;
        public int num_classes;
    }

    /** The exports. A Structure argument is passed by reference: JNA writes it before the call, reads it after. */
    public interface Exports extends Library {
        int lgbm_train(TrainConfig config, TrainResult result, PointerByReference errorMessage);
        int lgbm_predict(PredictConfig config, PredictResult result, PointerByReference errorMessage);
        void lgbm_free(Pointer pointer);
        int arbor_abi_stamp();
        String arbor_build_info();   // static text: JNA copies it, nothing to release
    }

    /** A failed call; getMessage() is the library's text (LightGBM's own when it had one). */
    public static final class ArborException extends RuntimeException {
        private static final long serialVersionUID = 1L;

        public ArborException(String message) {
            super(message);
        }
    }

    public static final class Trained {
        public double[] predictions;
        public int numClasses;
        public int iterationsCompleted;
    }

    public static final class Predicted {
        public double[] predictions;   // rows x classes, row by row
        public int numClasses;
    }

    public static final Exports LIBRARY = Native.load(libraryName(), Exports.class);

    /** Every pointer handed out by the library goes back through here; a host may wrap it. */
    public static Consumer<Pointer> free = LIBRARY::lgbm_free;

    private Arbor() {}

    private static String libraryName() {
        String path = System.getenv("ARBOR_LIBRARY");
        if (path != null && !path.isEmpty()) {
            return path;
        }
        if (System.getProperty("jna.library.path") == null) {
            boolean windows = System.getProperty("os.name", "").startsWith("Windows");
            String[] names = windows ? new String[] {"arbor.dll"} : new String[] {"libarbor.so.1", "libarbor.so"};
            for (Path folder : shippedFolders(windows)) {
                for (String name : names) {
                    Path candidate = folder.resolve(name);
                    if (Files.isRegularFile(candidate)) {
                        return candidate.toAbsolutePath().toString();
                    }
                }
            }
        }
        return "arbor";
    }

    /** The jar's folder and the library folder of the tree it ships in (none when the jar cannot be located). */
    private static List<Path> shippedFolders(boolean windows) {
        List<Path> folders = new ArrayList<>();
        try {
            Path jar = Paths.get(Arbor.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            Path folder = Files.isDirectory(jar) ? jar : jar.getParent();
            if (folder != null) {
                folders.add(folder);
                Path root = folder.getParent() != null ? folder.getParent().getParent() : null;
                if (root != null) {
                    folders.add(root.resolve(windows ? "bin" : "lib"));
                }
            }
        } catch (RuntimeException | java.net.URISyntaxException error) {
            // No code source (a custom class loader): the system's search alone.
        }
        return folders;
    }

    /** Trains on features (rows x columns, row by row) and returns the in-sample predictions. */
    public static Trained train(double[] features, long rows, long columns, double[] labels, int numIterations,
                                String parameters, String modelPath, int numThreads) {
        if (features.length != rows * columns || labels.length != rows) {
            throw new IllegalArgumentException("features must hold rows x columns values and labels one per row");
        }
        try (Memory x = doubles(features); Memory y = doubles(labels)) {
            TrainConfig config = new TrainConfig();
            config.features = x;
            config.row_count = rows;
            config.column_count = columns;
            config.labels = y;
            config.num_iterations = numIterations;
            config.parameters = parameters;
            config.model_path = modelPath;
            config.num_threads = numThreads;
            config.row_major = 1;
            TrainResult result = new TrainResult();
            PointerByReference message = new PointerByReference();
            check(LIBRARY.lgbm_train(config, result, message), message);
            Trained trained = new Trained();
            trained.predictions = take(result.predictions, result.prediction_length);
            trained.numClasses = result.num_classes;
            trained.iterationsCompleted = result.iterations_completed;
            return trained;
        }
    }

    /** Predicts every row (row by row) with the saved model; numIteration 0 uses all iterations. */
    public static Predicted predict(double[] features, long rows, long columns, String modelPath, int numThreads,
                                    int numIteration) {
        if (features.length != rows * columns) {
            throw new IllegalArgumentException("features must hold rows x columns values");
        }
        try (Memory x = doubles(features)) {
            PredictConfig config = new PredictConfig();
            config.features = x;
            config.row_count = rows;
            config.column_count = columns;
            config.model_path = modelPath;
            config.num_threads = numThreads;
            config.num_iteration = numIteration;
            config.row_major = 1;
            PredictResult result = new PredictResult();
            PointerByReference message = new PointerByReference();
            check(LIBRARY.lgbm_predict(config, result, message), message);
            Predicted predicted = new Predicted();
            predicted.predictions = take(result.predictions, result.prediction_length);
            predicted.numClasses = result.num_classes;
            return predicted;
        }
    }

    // Native memory that the Java heap cannot move; closed (freed) when the call returns.
    private static Memory doubles(double[] values) {
        Memory memory = new Memory(Math.max(1, values.length) * (long) Double.BYTES);
        memory.write(0, values, 0, values.length);
        return memory;
    }

    private static void check(int status, PointerByReference message) {
        if (status == 0) {
            return;
        }
        Pointer text = message.getValue();
        if (text == null) {
            throw new ArborException("arbor call failed (no message)");
        }
        try {
            throw new ArborException(text.getString(0, "UTF-8"));
        } finally {
            free.accept(text);
        }
    }

    private static double[] take(Pointer predictions, long length) {
        try {
            return length > 0 ? predictions.getDoubleArray(0, Math.toIntExact(length)) : new double[0];
        } finally {
            free.accept(predictions);
        }
    }
}
