//! The crate against the library: the records' layout as in arbor.h; a
//! binary classifier trained, saved and predicted from the saved file; the
//! library's failure messages, through the raw export (-1, a message, the
//! result record untouched) and as an `ArborError`; and every array and
//! message released with `lgbm_free` exactly once.


use std::cell::{Cell, RefCell};
use std::ffi::{CStr, CString};
use std::mem::{size_of, MaybeUninit};
use std::os::raw::{c_char, c_void};
use std::path::Path;
use std::ptr;

const COLUMNS: usize = 4;

thread_local! {
    static FAILURES: Cell<u32> = Cell::new(0);
    static FREED: RefCell<Vec<usize>> = RefCell::new(Vec::new());
}

fn check(condition: bool, what: &str) {
    if !condition {
        eprintln!("check failed: {}", what);
        FAILURES.with(|f| f.set(f.get() + 1));
    }
}

unsafe fn counting_free(pointer: *mut c_void) {
    FREED.with(|freed| freed.borrow_mut().push(pointer as usize));
    arbor::sys::lgbm_free(pointer);
}

fn released_once(what: &str) {
    let freed = FREED.with(|freed| freed.replace(Vec::new()));
    check(freed.len() == 1 && freed[0] != 0, what);
}

/// Byte offset of a field of a `#[repr(C)]` record.
macro_rules! field_offset {
    ($record:ty, $field:ident) => {{
        let record = MaybeUninit::<$record>::uninit();
        let base = record.as_ptr();
        (unsafe { ptr::addr_of!((*base).$field) } as usize) - (base as usize)
    }};
}

fn check_layout(name: &str, size: usize, expected: usize, offsets: &[(&str, usize, usize)]) {
    check(
        size == expected,
        &format!("{} is {} bytes, as in arbor.h (got {})", name, expected, size),
    );
    for (field, offset, wanted) in offsets {
        check(
            offset == wanted,
            &format!("{}.{} at offset {} (got {})", name, field, wanted, offset),
        );
    }
}

fn check_layouts() {
    use arbor::sys::{PredictConfig, PredictResult, TrainConfig, TrainResult};
    check_layout(
        "TrainConfig",
        size_of::<TrainConfig>(),
        72,
        &[
            ("features", field_offset!(TrainConfig, features), 0),
            ("row_count", field_offset!(TrainConfig, row_count), 8),
            ("column_count", field_offset!(TrainConfig, column_count), 16),
            ("labels", field_offset!(TrainConfig, labels), 24),
            ("group_sizes", field_offset!(TrainConfig, group_sizes), 32),
            ("group_count", field_offset!(TrainConfig, group_count), 40),
            ("num_iterations", field_offset!(TrainConfig, num_iterations), 44),
            ("parameters", field_offset!(TrainConfig, parameters), 48),
            ("model_path", field_offset!(TrainConfig, model_path), 56),
            ("num_threads", field_offset!(TrainConfig, num_threads), 64),
            ("row_major", field_offset!(TrainConfig, row_major), 68),
        ],
    );
    check_layout(
        "TrainResult",
        size_of::<TrainResult>(),
        24,
        &[
            ("predictions", field_offset!(TrainResult, predictions), 0),
            (
                "prediction_length",
                field_offset!(TrainResult, prediction_length),
                8,
            ),
            ("num_classes", field_offset!(TrainResult, num_classes), 16),
            (
                "iterations_completed",
                field_offset!(TrainResult, iterations_completed),
                20,
            ),
        ],
    );
    check_layout(
        "PredictConfig",
        size_of::<PredictConfig>(),
        48,
        &[
            ("features", field_offset!(PredictConfig, features), 0),
            ("row_count", field_offset!(PredictConfig, row_count), 8),
            ("column_count", field_offset!(PredictConfig, column_count), 16),
            ("model_path", field_offset!(PredictConfig, model_path), 24),
            ("num_threads", field_offset!(PredictConfig, num_threads), 32),
            ("num_iteration", field_offset!(PredictConfig, num_iteration), 36),
            ("row_major", field_offset!(PredictConfig, row_major), 40),
        ],
    );
    check_layout(
        "PredictResult",
        size_of::<PredictResult>(),
        24,
        &[
            ("predictions", field_offset!(PredictResult, predictions), 0),
            (
                "prediction_length",
                field_offset!(PredictResult, prediction_length),
                8,
            ),
            ("num_classes", field_offset!(PredictResult, num_classes), 16),
        ],
    );
}

/// A fixed linear congruential generator: the same data as the C host.
struct Generator(u64);

impl Generator {
    fn uniform(&mut self) -> f64 {
        self.0 = self
            .0
            .wrapping_mul(6364136223846793005)
            .wrapping_add(1442695040888963407);
        (self.0 >> 11) as f64 / 9007199254740992.0
    }

    fn rows(&mut self, count: usize) -> (Vec<f64>, Vec<f64>) {
        let mut features = vec![0.0; count * COLUMNS];
        let mut labels = vec![0.0; count];
        for i in 0..count {
            let mut score = 0.0;
            for j in 0..COLUMNS {
                features[i * COLUMNS + j] = self.uniform() * 2.0 - 1.0;
                score += if j % 2 == 0 { 1.5 } else { -1.0 } * features[i * COLUMNS + j];
            }
            labels[i] = if score + (self.uniform() - 0.5) * 0.5 > 0.0 {
                1.0
            } else {
                0.0
            };
        }
        (features, labels)
    }
}

fn max_difference(a: &[f64], b: &[f64]) -> f64 {
    a.iter().zip(b).map(|(x, y)| (x - y).abs()).fold(0.0, f64::max)
}

/// lgbm_predict with a wrong column count through the raw export: -1, a
/// message, the result record untouched. The message is released here.
fn raw_failure(features: &[f64], model_path: &str) -> String {
    let path = CString::new(model_path).expect("a path without NUL");
    let config = arbor::sys::PredictConfig {
        features: features.as_ptr(),
        row_count: (features.len() / COLUMNS) as i64,
        column_count: (COLUMNS - 1) as i64,
        model_path: path.as_ptr(),
        num_threads: 0,
        num_iteration: 0,
        row_major: 1,
    };
    let mut untouched = arbor::sys::PredictResult {
        predictions: ptr::null_mut(),
        prediction_length: -7,
        num_classes: -7,
    };
    let mut message: *mut c_char = ptr::null_mut();
    check(
        unsafe { arbor::sys::lgbm_predict(&config, &mut untouched, &mut message) } == -1,
        "an invalid call returns -1",
    );
    check(
        untouched.predictions.is_null() && untouched.prediction_length == -7 && untouched.num_classes == -7,
        "a failed call leaves the result record as it was",
    );
    check(!message.is_null(), "a failed call stores a message");
    if message.is_null() {
        return String::new();
    }
    let text = unsafe { CStr::from_ptr(message) }.to_string_lossy().into_owned();
    unsafe { arbor::sys::lgbm_free(message.cast()) };
    text
}

#[test]
fn train_save_predict_and_fail() {
    let folder = env!("CARGO_TARGET_TMPDIR");
    let model_path = Path::new(folder)
        .join("model")
        .join("binary.txt")
        .to_string_lossy()
        .into_owned();
    let missing_path = Path::new(folder)
        .join("model")
        .join("missing.txt")
        .to_string_lossy()
        .into_owned();
    arbor::RELEASE.with(|release| release.set(counting_free));

    println!(
        "arbor: {}, interface stamp 0x{:08x}",
        arbor::build_info(),
        arbor::abi_stamp()
    );
    check(
        arbor::abi_stamp() == arbor::ABI_STAMP,
        "the library's stamp matches the binding's",
    );
    check_layouts();

    let mut generator = Generator(7);
    let (train_features, train_labels) = generator.rows(600);
    let (test_features, test_labels) = generator.rows(200);

    let options = arbor::TrainOptions {
        num_iterations: 40,
        parameters: Some("objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1"),
        model_path: Some(&model_path),
        num_threads: 2,
    };
    let trained = match arbor::train(&train_features, 600, COLUMNS, &train_labels, &options) {
        Ok(trained) => trained,
        Err(error) => panic!("lgbm_train failed: {}", error),
    };
    println!(
        "trained {} rounds, {} class(es), {} in-sample predictions, model {}",
        trained.iterations_completed,
        trained.num_classes,
        trained.predictions.len(),
        model_path
    );
    check(
        trained.num_classes == 1 && trained.predictions.len() == 600,
        "one probability per training row",
    );
    check(trained.iterations_completed == 40, "all requested rounds ran");
    released_once("the training predictions are released once");

    match arbor::predict(&train_features, 600, COLUMNS, &model_path, 2, 0) {
        Ok(again) => {
            released_once("the prediction array is released once");
            check(
                again.predictions.len() == 600
                    && max_difference(&again.predictions, &trained.predictions) < 1e-12,
                "the saved model reproduces the in-sample predictions",
            );
        }
        Err(error) => check(false, &format!("prediction from the saved model: {}", error)),
    }

    match arbor::predict(&test_features, 200, COLUMNS, &model_path, 2, 0) {
        Ok(held_out) => {
            let right = held_out
                .predictions
                .iter()
                .zip(&test_labels)
                .filter(|(p, y)| (**p > 0.5) == (**y > 0.5))
                .count();
            println!(
                "held-out accuracy {:.3} over {} rows",
                right as f64 / 200.0,
                held_out.predictions.len()
            );
            check(right > 160, "held-out accuracy above 0.8");
            check(held_out.num_classes == 1, "the model's class count");
        }
        Err(error) => check(false, &format!("prediction of held-out rows: {}", error)),
    }

    let text = raw_failure(&test_features, &model_path);
    println!("wrong column count: {}", text);
    check(
        text == "Model expects 4 features but received 3.",
        "the column-count message",
    );

    FREED.with(|freed| freed.borrow_mut().clear());
    match arbor::predict(&test_features, 200, COLUMNS, &missing_path, 2, 0) {
        Ok(_) => check(false, "a missing model file is refused"),
        Err(error) => {
            println!("missing model file: {}", error);
            check(
                error.0.contains("missing.txt"),
                "LightGBM's message names the missing file",
            );
        }
    }
    released_once("the message is released once");

    assert_eq!(FAILURES.with(|f| f.get()), 0, "checks failed (see above)");
}
