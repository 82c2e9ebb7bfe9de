// C# binding of arbor through P/Invoke: the four records as sequential-layout
// structs, the five exports, and a small managed layer that pins the host's
// arrays for the call, copies the predictions out, turns a failure into an
// ArborException with the library's message and releases every array and
// message with lgbm_free.
//
// DllImport("arbor") loads arbor.dll on Windows; on Linux the loader's search
// path (LD_LIBRARY_PATH) or a dllmap to libarbor.so.1 finds the library.
using System;
using System.Runtime.InteropServices;

namespace Arbor
{
    [StructLayout(LayoutKind.Sequential)]
    public struct TrainConfig
    {
        public IntPtr Features;      // const double*
        public long RowCount;
        public long ColumnCount;
        public IntPtr Labels;        // const double*
        public IntPtr GroupSizes;    // const int32_t*, IntPtr.Zero for none
        public int GroupCount;
        public int NumIterations;
        public IntPtr Parameters;    // const char*
        public IntPtr ModelPath;     // const char*
        public int NumThreads;
        public int RowMajor;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct TrainResult
    {
        public IntPtr Predictions;   // double*, released with lgbm_free
        public long PredictionLength;
        public int NumClasses;
        public int IterationsCompleted;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct PredictConfig
    {
        public IntPtr Features;
        public long RowCount;
        public long ColumnCount;
        public IntPtr ModelPath;
        public int NumThreads;
        public int NumIteration;
        public int RowMajor;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct PredictResult
    {
        public IntPtr Predictions;
        public long PredictionLength;
        public int NumClasses;
    }

    public static class NativeMethods
    {
        const string Library = "arbor";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lgbm_train(ref TrainConfig config, ref TrainResult result, out IntPtr errorMessage);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lgbm_predict(ref PredictConfig config, ref PredictResult result,
                                              out IntPtr errorMessage);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void lgbm_free(IntPtr pointer);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern uint arbor_abi_stamp();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr arbor_build_info();
    }

    /// A failed call; Message is the library's text (LightGBM's own when it had one).
    public class ArborException : Exception
    {
        public ArborException(string message) : base(message) { }
    }

    public sealed class TrainOutcome
    {
        public double[] Predictions;
        public int NumClasses;
        public int IterationsCompleted;
    }

    public sealed class PredictOutcome
    {
        public double[] Predictions;   // rows x classes, row by row
        public int NumClasses;
    }

    public static class Booster
    {
        public const uint AbiStamp = 0x20250926;

        public static uint InterfaceStamp { get { return NativeMethods.arbor_abi_stamp(); } }

        // Static text of the library: read, never released.
        public static string BuildInfo { get { return Marshal.PtrToStringAnsi(NativeMethods.arbor_build_info()); } }

        /// Trains on features (rows x columns; row by row when rowMajor, else column by column).
        public static TrainOutcome Train(double[] features, long rows, long columns, double[] labels,
                                         int numIterations = 0, string parameters = null, string modelPath = null,
                                         int numThreads = 0, int[] groupSizes = null, bool rowMajor = true)
        {
            using (var pins = new Pins())
            {
                var config = new TrainConfig
                {
                    Features = pins.Array(features),
                    RowCount = rows,
                    ColumnCount = columns,
                    Labels = pins.Array(labels),
                    GroupSizes = pins.Array(groupSizes),
                    GroupCount = groupSizes == null ? 0 : groupSizes.Length,
                    NumIterations = numIterations,
                    Parameters = pins.Text(parameters),
                    ModelPath = pins.Text(modelPath),
                    NumThreads = numThreads,
                    RowMajor = rowMajor ? 1 : 0,
                };
                var result = new TrainResult();
                IntPtr message;
                int status = NativeMethods.lgbm_train(ref config, ref result, out message);
                Check(status, message);
                return new TrainOutcome
                {
                    Predictions = TakePredictions(result.Predictions, result.PredictionLength),
                    NumClasses = result.NumClasses,
                    IterationsCompleted = result.IterationsCompleted,
                };
            }
        }

        /// Predicts every row with the model file; numIteration 0 uses all iterations.
        public static PredictOutcome Predict(double[] features, long rows, long columns, string modelPath,
                                             int numThreads = 0, int numIteration = 0, bool rowMajor = true)
        {
            using (var pins = new Pins())
            {
                var config = new PredictConfig
                {
                    Features = pins.Array(features),
                    RowCount = rows,
                    ColumnCount = columns,
                    ModelPath = pins.Text(modelPath),
                    NumThreads = numThreads,
                    NumIteration = numIteration,
                    RowMajor = rowMajor ? 1 : 0,
                };
                var result = new PredictResult();
                IntPtr message;
                int status = NativeMethods.lgbm_predict(ref config, ref result, out message);
                Check(status, message);
                return new PredictOutcome
                {
                    Predictions = TakePredictions(result.Predictions, result.PredictionLength),
                    NumClasses = result.NumClasses,
                };
            }
        }

        // Hook for tests: sees every pointer handed back through lgbm_free.
        public static Action<IntPtr> Free = NativeMethods.lgbm_free;

        static void Check(int status, IntPtr message)
        {
            if (status == 0) return;
            string text = message == IntPtr.Zero ? "arbor call failed (no message)" : Marshal.PtrToStringAnsi(message);
            Free(message);
            throw new ArborException(text);
        }

        static double[] TakePredictions(IntPtr pointer, long length)
        {
            try
            {
                var values = new double[length];
                if (length > 0) Marshal.Copy(pointer, values, 0, checked((int)length));
                return values;
            }
            finally
            {
                Free(pointer);
            }
        }

        // Arrays pinned and texts copied to narrow C strings for the length of one call.
        sealed class Pins : IDisposable
        {
            readonly System.Collections.Generic.List<GCHandle> handles = new System.Collections.Generic.List<GCHandle>();
            readonly System.Collections.Generic.List<IntPtr> texts = new System.Collections.Generic.List<IntPtr>();

            public IntPtr Array(Array values)
            {
                if (values == null) return IntPtr.Zero;
                var handle = GCHandle.Alloc(values, GCHandleType.Pinned);
                handles.Add(handle);
                return handle.AddrOfPinnedObject();
            }

            public IntPtr Text(string text)
            {
                if (text == null) return IntPtr.Zero;
                IntPtr copy = Marshal.StringToHGlobalAnsi(text);
                texts.Add(copy);
                return copy;
            }

            public void Dispose()
            {
                foreach (var handle in handles) handle.Free();
                foreach (var text in texts) Marshal.FreeHGlobal(text);
            }
        }
    }
}
