"""A Python host of arbor: trains a binary classifier, saves the model,
predicts held-out rows from the saved file and shows a failure's message.

    ARBOR_LIBRARY=<build>/lib/libarbor.so.1 python3 example.py [work-folder]

The model goes to <work-folder>/model/binary.txt (default: a new temporary folder).
"""
import os
import random
import sys
import tempfile

sys.dont_write_bytecode = True
import arbor  # noqa: E402  (beside this file)


def make_rows(generator, count, columns=4):
    rows, labels = [], []
    for _ in range(count):
        row = [generator.uniform(-1.0, 1.0) for _ in range(columns)]
        score = sum((1.5 if j % 2 == 0 else -1.0) * v for j, v in enumerate(row))
        rows.append(row)
        labels.append(1.0 if score + generator.uniform(-0.25, 0.25) > 0 else 0.0)
    return rows, labels


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="arbor-python-")
    model_path = os.path.join(folder, "model", "binary.txt")
    lib = arbor.Library()
    print(f"arbor: {lib.build_info()}, interface stamp 0x{lib.abi_stamp():08x}")

    generator = random.Random(5)
    train_rows, train_labels = make_rows(generator, 600)
    test_rows, test_labels = make_rows(generator, 200)

    trained = lib.train(train_rows, train_labels, num_iterations=40, num_threads=2,
                        parameters="objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1",
                        model_path=model_path)
    print(f"trained {trained.iterations_completed} rounds, {trained.num_classes} class(es), "
          f"{len(trained.predictions)} in-sample predictions, model {model_path}")

    predicted = lib.predict(test_rows, model_path, num_threads=2).predictions
    right = sum((p > 0.5) == (y > 0.5) for p, y in zip(predicted, test_labels))
    accuracy = right / len(test_labels)
    print(f"held-out accuracy {accuracy:.3f} over {len(predicted)} rows ({type(predicted).__name__})")

    try:
        lib.predict([row[:3] for row in test_rows], model_path)
        print("a call with the wrong column count succeeded", file=sys.stderr)
        return 1
    except arbor.ArborError as error:
        print(f"wrong column count: {error.message}")
    return 0 if accuracy > 0.8 else 1


if __name__ == "__main__":
    sys.exit(main())
