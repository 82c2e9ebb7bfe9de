//! A Rust host of arbor: trains a binary classifier on generated rows, saves
//! the model, predicts held-out rows from the saved file and shows the
//! message of a failing call.
//!
//!     cargo run --example host -- [work-folder]
//!
//! The model goes to <work-folder>/model/binary.txt (default: the current folder).

use std::path::Path;

const COLUMNS: usize = 4;

/// A fixed linear congruential generator: the same rows as the other hosts.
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
            labels[i] = if score + (self.uniform() - 0.5) * 0.5 > 0.0 { 1.0 } else { 0.0 };
        }
        (features, labels)
    }
}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let folder = std::env::args().nth(1).unwrap_or_else(|| ".".into());
    let model_path = Path::new(&folder).join("model").join("binary.txt");
    let model_path = model_path.to_string_lossy();
    println!("arbor: {}, interface stamp 0x{:08x}", arbor::build_info(), arbor::abi_stamp());

    let mut generator = Generator(7);
    let (train_features, train_labels) = generator.rows(600);
    let (test_features, test_labels) = generator.rows(200);
    let options = arbor::TrainOptions {
        num_iterations: 40,
        parameters: Some("objective=binary num_leaves=7 min_data_in_leaf=10 verbose=-1"),
        model_path: Some(&model_path),
        num_threads: 2,
    };
    let trained = arbor::train(&train_features, 600, COLUMNS, &train_labels, &options)?;
    println!(
        "trained {} rounds, {} in-sample predictions, model {}",
        trained.iterations_completed,
        trained.predictions.len(),
        model_path
    );

    let held_out = arbor::predict(&test_features, 200, COLUMNS, &model_path, 2, 0)?;
    let right = held_out
        .predictions
        .iter()
        .zip(&test_labels)
        .filter(|(p, y)| (**p > 0.5) == (**y > 0.5))
        .count();
    println!("held-out accuracy {:.3} over {} rows", right as f64 / 200.0, held_out.predictions.len());

    // Three columns for a model of four: the library refuses, and says why.
    match arbor::predict(&test_features[..150], 50, COLUMNS - 1, &model_path, 0, 0) {
        Ok(_) => return Err("a wrong column count was accepted".into()),
        Err(error) => println!("wrong column count: {}", error),
    }
    Ok(())
}
