//! Rust binding of arbor, which trains and applies LightGBM models through a
//! plain C interface. [`sys`] holds the raw interface: the four records as
//! `#[repr(C)]` structs laid out as in arbor.h and the five exports. The
//! crate's root is a safe layer over it that borrows the host's slices for
//! the call, copies the predictions into a `Vec`, turns a failure into an
//! [`ArborError`] with the library's message and releases every array and
//! message with `lgbm_free`.
//!
//! `build.rs` finds the library through `ARBOR_DIR` or `pkg-config arbor`.

use std::cell::Cell;
use std::ffi::{CStr, CString};
use std::os::raw::{c_char, c_void};
use std::ptr;

use sys::{
    arbor_abi_stamp, arbor_build_info, lgbm_free, lgbm_predict, lgbm_train, PredictConfig, PredictResult,
    TrainConfig, TrainResult,
};

/// The raw interface of arbor.h.
pub mod sys {
    use std::os::raw::{c_char, c_void};

    pub const ABI_STAMP: u32 = 0x2025_0926;

    #[repr(C)]
    pub struct TrainConfig {
        pub features: *const f64,
        pub row_count: i64,
        pub column_count: i64,
        pub labels: *const f64,
        pub group_sizes: *const i32,
        pub group_count: i32,
        pub num_iterations: i32,
        pub parameters: *const c_char,
        pub model_path: *const c_char,
        pub num_threads: i32,
        pub row_major: i32,
    }

    #[repr(C)]
    pub struct TrainResult {
        pub predictions: *mut f64, // released with lgbm_free
        pub prediction_length: i64,
        pub num_classes: i32,
        pub iterations_completed: i32,
    }

    #[repr(C)]
    pub struct PredictConfig {
        pub features: *const f64,
        pub row_count: i64,
        pub column_count: i64,
        pub model_path: *const c_char,
        pub num_threads: i32,
        pub num_iteration: i32,
        pub row_major: i32,
    }

    #[repr(C)]
    pub struct PredictResult {
        pub predictions: *mut f64, // released with lgbm_free
        pub prediction_length: i64,
        pub num_classes: i32,
    }

    extern "C" {
        pub fn lgbm_train(
            config: *const TrainConfig,
            result: *mut TrainResult,
            error_message: *mut *mut c_char,
        ) -> i32;
        pub fn lgbm_predict(
            config: *const PredictConfig,
            result: *mut PredictResult,
            error_message: *mut *mut c_char,
        ) -> i32;
        pub fn lgbm_free(pointer: *mut c_void);
        pub fn arbor_abi_stamp() -> u32;
        pub fn arbor_build_info() -> *const c_char;
    }
}

pub use sys::ABI_STAMP;

/// A failed call (or input the binding refused); the text is the library's
/// message, LightGBM's own when it had one.
#[derive(Debug)]
pub struct ArborError(pub String);

impl std::fmt::Display for ArborError {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str(&self.0)
    }
}

impl std::error::Error for ArborError {}

#[derive(Debug, Clone, PartialEq)]
pub struct Trained {
    pub predictions: Vec<f64>,
    pub num_classes: i32,
    pub iterations_completed: i32,
}

#[derive(Debug, Clone, PartialEq)]
pub struct Predicted {
    pub predictions: Vec<f64>, // rows x classes, row by row
    pub num_classes: i32,
}

/// Optional inputs of `train`; `Default` takes the library's defaults.
#[derive(Debug, Clone, Default)]
pub struct TrainOptions<'a> {
    pub num_iterations: i32,
    pub parameters: Option<&'a str>,
    pub model_path: Option<&'a str>, // None: the model is not saved
    pub num_threads: i32,
}

thread_local! {
    /// Where every pointer handed out by the library goes back; a host may replace it.
    pub static RELEASE: Cell<unsafe fn(*mut c_void)> = Cell::new(free_with_library);
}

unsafe fn free_with_library(pointer: *mut c_void) {
    lgbm_free(pointer)
}

fn release(pointer: *mut c_void) {
    let free = RELEASE.with(|cell| cell.get());
    unsafe { free(pointer) }
}

pub fn build_info() -> String {
    // Static text of the library: borrowed, never released.
    unsafe { CStr::from_ptr(arbor_build_info()) }
        .to_string_lossy()
        .into_owned()
}

pub fn abi_stamp() -> u32 {
    unsafe { arbor_abi_stamp() }
}

/// An owned NUL-terminated copy, kept alive by the caller for the whole call
/// (a temporary's `as_ptr()` would dangle before the library reads it).
fn c_text(value: Option<&str>) -> Result<Option<CString>, ArborError> {
    value
        .map(|text| {
            CString::new(text).map_err(|_| ArborError(format!("text contains a NUL byte: {:?}", text)))
        })
        .transpose()
}

fn text_pointer(text: &Option<CString>) -> *const c_char {
    text.as_ref().map_or(ptr::null(), |t| t.as_ptr())
}

/// Trains on `features` (rows x columns, row by row) and returns the in-sample predictions.
pub fn train(
    features: &[f64],
    rows: usize,
    columns: usize,
    labels: &[f64],
    options: &TrainOptions,
) -> Result<Trained, ArborError> {
    if features.len() != rows * columns || labels.len() != rows {
        return Err(ArborError(
            "features must hold rows x columns values and labels one per row".into(),
        ));
    }
    let parameters = c_text(options.parameters)?;
    let model_path = c_text(options.model_path)?;
    let config = TrainConfig {
        features: features.as_ptr(),
        row_count: rows as i64,
        column_count: columns as i64,
        labels: labels.as_ptr(),
        group_sizes: ptr::null(),
        group_count: 0,
        num_iterations: options.num_iterations,
        parameters: text_pointer(&parameters),
        model_path: text_pointer(&model_path),
        num_threads: options.num_threads,
        row_major: 1,
    };
    let mut result = TrainResult {
        predictions: ptr::null_mut(),
        prediction_length: 0,
        num_classes: 0,
        iterations_completed: 0,
    };
    let mut message: *mut c_char = ptr::null_mut();
    check(unsafe { lgbm_train(&config, &mut result, &mut message) }, message)?;
    Ok(Trained {
        predictions: take(result.predictions, result.prediction_length),
        num_classes: result.num_classes,
        iterations_completed: result.iterations_completed,
    })
}

/// Predicts every row (row by row) with the saved model; `num_iteration` 0 uses all iterations.
pub fn predict(
    features: &[f64],
    rows: usize,
    columns: usize,
    model_path: &str,
    num_threads: i32,
    num_iteration: i32,
) -> Result<Predicted, ArborError> {
    if features.len() != rows * columns {
        return Err(ArborError("features must hold rows x columns values".into()));
    }
    let model_path = c_text(Some(model_path))?;
    let config = PredictConfig {
        features: features.as_ptr(),
        row_count: rows as i64,
        column_count: columns as i64,
        model_path: text_pointer(&model_path),
        num_threads,
        num_iteration,
        row_major: 1,
    };
    let mut result = PredictResult {
        predictions: ptr::null_mut(),
        prediction_length: 0,
        num_classes: 0,
    };
    let mut message: *mut c_char = ptr::null_mut();
    check(
        unsafe { lgbm_predict(&config, &mut result, &mut message) },
        message,
    )?;
    Ok(Predicted {
        predictions: take(result.predictions, result.prediction_length),
        num_classes: result.num_classes,
    })
}

/// Copies the library's message into an `ArborError` and releases it.
fn check(status: i32, message: *mut c_char) -> Result<(), ArborError> {
    if status == 0 {
        return Ok(());
    }
    if message.is_null() {
        return Err(ArborError("arbor call failed (no message)".into()));
    }
    let text = unsafe { CStr::from_ptr(message) }.to_string_lossy().into_owned();
    release(message.cast());
    Err(ArborError(text))
}

/// Copies the library's array into a `Vec` and releases it.
fn take(predictions: *mut f64, length: i64) -> Vec<f64> {
    let values = if length > 0 {
        unsafe { std::slice::from_raw_parts(predictions, length as usize) }.to_vec()
    } else {
        Vec::new()
    };
    release(predictions.cast());
    values
}
