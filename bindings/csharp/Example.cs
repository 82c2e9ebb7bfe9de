// A C# host of arbor: trains a binary classifier, saves the model, predicts
// held-out rows from the saved file and shows a failure's message.
//
//   mono arbor_csharp_example.exe [work-folder]
//
// The model goes to <work-folder>/model/binary.txt (default: the current folder).
using System;
using System.IO;
using Arbor;

static class Example
{
    const int Columns = 4;

    static void MakeRows(Random random, int rows, out double[] features, out double[] labels)
    {
        features = new double[rows * Columns];
        labels = new double[rows];
        for (int i = 0; i < rows; ++i)
        {
            double score = 0;
            for (int j = 0; j < Columns; ++j)
            {
                double value = random.NextDouble() * 2 - 1;
                features[i * Columns + j] = value;
                score += (j % 2 == 0 ? 1.5 : -1.0) * value;
            }
            labels[i] = score + (random.NextDouble() - 0.5) * 0.5 > 0 ? 1 : 0;
        }
    }

    static int Main(string[] args)
    {
        string folder = args.Length > 0 ? args[0] : ".";
        string modelPath = Path.Combine(folder, "model", "binary.txt");
        Console.WriteLine("arbor: {0}, interface stamp 0x{1:x8}", Booster.BuildInfo, Booster.InterfaceStamp);
        if (Booster.InterfaceStamp != Booster.AbiStamp)
        {
            Console.Error.WriteLine("unexpected interface stamp");
            return 1;
        }

        var random = new Random(11);
        double[] trainFeatures, trainLabels, testFeatures, testLabels;
        MakeRows(random, 600, out trainFeatures, out trainLabels);
        MakeRows(random, 200, out testFeatures, out testLabels);

        TrainOutcome trained = Booster.Train(trainFeatures, 600, Columns, trainLabels, numIterations: 40, numThreads: 2,
            parameters: "objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1", modelPath: modelPath);
        Console.WriteLine("trained {0} rounds, {1} class(es), {2} in-sample predictions, model {3}",
                          trained.IterationsCompleted, trained.NumClasses, trained.Predictions.Length, modelPath);

        PredictOutcome predicted = Booster.Predict(testFeatures, 200, Columns, modelPath, numThreads: 2);
        int right = 0;
        for (int i = 0; i < 200; ++i) right += (predicted.Predictions[i] > 0.5) == (testLabels[i] > 0.5) ? 1 : 0;
        double accuracy = right / 200.0;
        Console.WriteLine("held-out accuracy {0:F3} over {1} rows", accuracy, predicted.Predictions.Length);

        try
        {
            Booster.Predict(testFeatures, 200, Columns - 1, modelPath);
            Console.Error.WriteLine("a call with the wrong column count succeeded");
            return 1;
        }
        catch (ArborException error)
        {
            Console.WriteLine("wrong column count: {0}", error.Message);
        }
        return accuracy > 0.8 ? 0 : 1;
    }
}
