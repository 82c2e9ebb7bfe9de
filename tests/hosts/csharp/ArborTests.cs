// Checks of the C# binding against the real library: the structs' layout, the
// records' fields reaching the library (layout flag, iteration limit, groups),
// results, the messages raised as ArborException and every handed-out pointer
// released exactly once. Exits 0 when all pass.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using Arbor;

static class ArborTests
{
    // Two threads everywhere: LightGBM's default of one per core crawls on a loaded machine.
    const int Threads = 2;
    static int failures;
    static readonly List<IntPtr> freed = new List<IntPtr>();

    static void Check(bool condition, string what)
    {
        if (!condition)
        {
            Console.Error.WriteLine("check failed: " + what);
            ++failures;
        }
    }

    static string FailureOf(Action call)
    {
        try
        {
            call();
        }
        catch (ArborException error)
        {
            return error.Message;
        }
        return null;
    }

    // Row-major features and a class label 0..classes-1 (0/1 for classes 2) from a linear rule.
    static void MakeData(int rows, int columns, int classes, int seed, out double[] features, out double[] labels)
    {
        var random = new Random(seed);
        features = new double[rows * columns];
        labels = new double[rows];
        for (int i = 0; i < rows; ++i)
        {
            double score = 0;
            for (int j = 0; j < columns; ++j)
            {
                features[i * columns + j] = random.NextDouble() * 2 - 1;
                score += (j % 2 == 0 ? 1.0 : -0.7) * features[i * columns + j];
            }
            labels[i] = classes == 2 ? (score > 0 ? 1 : 0) : Math.Min(classes - 1, Math.Floor((score + 1.5) / 3 * classes));
            if (labels[i] < 0) labels[i] = 0;
        }
    }

    static double[] ColumnMajor(double[] features, int rows, int columns)
    {
        var copy = new double[features.Length];
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) copy[j * rows + i] = features[i * columns + j];
        return copy;
    }

    static double MaxDifference(double[] a, double[] b)
    {
        return a.Zip(b, (x, y) => Math.Abs(x - y)).Max();
    }

    static void Layout()
    {
        var cases = new[]
        {
            Tuple.Create(typeof(TrainConfig), 72, new[] { "Features:0", "RowCount:8", "ColumnCount:16", "Labels:24",
                "GroupSizes:32", "GroupCount:40", "NumIterations:44", "Parameters:48", "ModelPath:56",
                "NumThreads:64", "RowMajor:68" }),
            Tuple.Create(typeof(TrainResult), 24, new[] { "Predictions:0", "PredictionLength:8", "NumClasses:16",
                "IterationsCompleted:20" }),
            Tuple.Create(typeof(PredictConfig), 48, new[] { "Features:0", "RowCount:8", "ColumnCount:16",
                "ModelPath:24", "NumThreads:32", "NumIteration:36", "RowMajor:40" }),
            Tuple.Create(typeof(PredictResult), 24, new[] { "Predictions:0", "PredictionLength:8", "NumClasses:16" }),
        };
        foreach (var record in cases)
        {
            Check(Marshal.SizeOf(record.Item1) == record.Item2, record.Item1.Name + " size");
            foreach (var entry in record.Item3)
            {
                string[] parts = entry.Split(':');
                Check(Marshal.OffsetOf(record.Item1, parts[0]).ToInt64() == long.Parse(parts[1]),
                      record.Item1.Name + "." + parts[0] + " offset");
            }
        }
    }

    static void BinaryRoundTrip(string folder)
    {
        double[] features, labels;
        MakeData(400, 5, 2, 1, out features, out labels);
        string model = Path.Combine(folder, "nested", "binary.txt");
        freed.Clear();
        TrainOutcome trained = Booster.Train(features, 400, 5, labels, numIterations: 30, numThreads: Threads,
            parameters: "objective=binary num_leaves=7 verbose=-1", modelPath: model);
        Check(freed.Count == 1 && freed[0] != IntPtr.Zero, "the training predictions are released once");
        Check(trained.NumClasses == 1 && trained.IterationsCompleted == 30 && trained.Predictions.Length == 400,
              "binary training result");
        Check(File.Exists(model), "the model file is written, its folder created");

        freed.Clear();
        PredictOutcome again = Booster.Predict(features, 400, 5, model, numThreads: Threads);
        Check(freed.Count == 1 && freed[0] != IntPtr.Zero, "the prediction array is released once");
        Check(MaxDifference(again.Predictions, trained.Predictions) < 1e-12,
              "the saved model reproduces the in-sample predictions");

        PredictOutcome byColumn = Booster.Predict(ColumnMajor(features, 400, 5), 400, 5, model, numThreads: Threads, rowMajor: false);
        Check(MaxDifference(byColumn.Predictions, again.Predictions) == 0, "column-major input gives the same values");

        // The iteration limit reaches the library: fewer rounds give other values, more than the model has do not.
        PredictOutcome five = Booster.Predict(features, 400, 5, model, numThreads: Threads, numIteration: 5);
        PredictOutcome beyond = Booster.Predict(features, 400, 5, model, numThreads: Threads, numIteration: 1000);
        Check(MaxDifference(five.Predictions, again.Predictions) > 1e-3, "num_iteration 5 uses fewer trees");
        Check(MaxDifference(beyond.Predictions, again.Predictions) == 0, "num_iteration above the model's uses all");
    }

    static void Multiclass(string folder)
    {
        double[] features, labels;
        MakeData(300, 4, 3, 2, out features, out labels);
        string model = Path.Combine(folder, "multiclass.txt");
        Booster.Train(features, 300, 4, labels, numIterations: 10, numThreads: Threads,
                      parameters: "objective=multiclass num_class=3 verbose=-1", modelPath: model);
        PredictOutcome predicted = Booster.Predict(features, 300, 4, model, numThreads: Threads);
        Check(predicted.NumClasses == 3 && predicted.Predictions.Length == 900, "rows x classes values");
        bool sumsToOne = true;
        for (int i = 0; i < 300; ++i)
            sumsToOne &= Math.Abs(predicted.Predictions[3 * i] + predicted.Predictions[3 * i + 1] +
                                  predicted.Predictions[3 * i + 2] - 1) < 1e-9;
        Check(sumsToOne, "each row's class probabilities sum to 1");
    }

    static void Ranking()
    {
        double[] features, labels;
        MakeData(60, 3, 4, 3, out features, out labels);
        TrainOutcome ranked = Booster.Train(features, 60, 3, labels, numIterations: 5, numThreads: Threads,
            parameters: "objective=lambdarank min_data_in_leaf=2 verbose=-1", groupSizes: new[] { 20, 25, 15 });
        Check(ranked.Predictions.Length == 60, "lambdarank with query groups trains");
        Check(FailureOf(() => Booster.Train(features, 60, 3, labels, numThreads: Threads, parameters: "objective=lambdarank verbose=-1",
                                            groupSizes: new[] { 20, 20 }))
                  == "Sum of LightGBM group counts must equal the number of rows.",
              "group sizes that do not cover the rows are refused");
    }

    static void Failures(string folder)
    {
        double[] features, labels;
        MakeData(100, 3, 2, 4, out features, out labels);
        string model = Path.Combine(folder, "small.txt");
        Booster.Train(features, 100, 3, labels, numIterations: 3, numThreads: Threads, parameters: "objective=binary verbose=-1",
                      modelPath: model);

        var cases = new[]
        {
            Tuple.Create("wrong column count", (Action)(() => Booster.Predict(features, 50, 2, model)),
                         "Model expects 3 features but received 2."),
            Tuple.Create("no rows", (Action)(() => Booster.Predict(features, 0, 3, model)),
                         "Prediction data must include features and a valid model path."),
            Tuple.Create("no model path", (Action)(() => Booster.Predict(features, 100, 3, "")),
                         "Prediction data must include features and a valid model path."),
            Tuple.Create("no labels", (Action)(() => Booster.Train(features, 100, 3, null)),
                         "Training data must contain at least one row and column with valid feature and label pointers."),
        };
        foreach (var c in cases)
        {
            freed.Clear();
            string message = FailureOf(c.Item2);
            Check(message == c.Item3, c.Item1 + ": got " + (message ?? "no failure"));
            Check(freed.Count == 1 && freed[0] != IntPtr.Zero, c.Item1 + ": the message is released once");
        }

        string missing = FailureOf(() => Booster.Predict(features, 100, 3, Path.Combine(folder, "missing.txt")));
        Check(missing != null && missing.Contains("missing.txt"), "LightGBM's own text for a missing model: " + missing);
        string badParameter = FailureOf(() => Booster.Train(features, 100, 3, labels, numThreads: Threads, parameters: "objective=nonsense"));
        Check(badParameter != null && badParameter.Contains("nonsense"), "LightGBM's own text for a bad objective: " + badParameter);
    }

    static int Main(string[] args)
    {
        string folder = args.Length > 0 ? args[0] : Path.Combine(Path.GetTempPath(), "arbor-csharp-tests");
        Directory.CreateDirectory(folder);
        Booster.Free = pointer => { freed.Add(pointer); NativeMethods.lgbm_free(pointer); };
        Check(Booster.InterfaceStamp == Booster.AbiStamp, "interface stamp");
        Check(Booster.BuildInfo == "arbor=dtype=float64; build=2025-09-26; commit=a3c8d70", "build information");
        Layout();
        BinaryRoundTrip(folder);
        Multiclass(folder);
        Ranking();
        Failures(folder);
        Console.WriteLine(failures == 0 ? "C# host: all checks passed" : "C# host: " + failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
