//! Finds the arbor library for the link: `ARBOR_DIR` (an unpacked archive or
//! install prefix, the library in its `lib/` on Linux, `bin/` and `lib/` on
//! Windows) when set, else the `libdir` of `pkg-config arbor`, else the `lib/`
//! of the tree this crate ships in (two folders up, as an archive or an
//! install lays it out). The crate's own tests and examples get a run path to
//! that folder; a host crate that depends on this one reads it as
//! `DEP_ARBOR_LIBDIR` in its own build script.

use std::env;
use std::path::PathBuf;
use std::process::Command;

fn pkg_config_libdir() -> Result<PathBuf, String> {
    let output = Command::new(env::var("PKG_CONFIG").unwrap_or_else(|_| "pkg-config".into()))
        .args(["--variable=libdir", "arbor"])
        .output()
        .map_err(|error| format!("cannot run pkg-config: {}", error))?;
    let libdir = String::from_utf8_lossy(&output.stdout).trim().to_string();
    if !output.status.success() || libdir.is_empty() {
        return Err(format!(
            "pkg-config finds no arbor ({}): set PKG_CONFIG_PATH=<arbor>/lib/pkgconfig or ARBOR_DIR=<arbor>",
            String::from_utf8_lossy(&output.stderr).trim()
        ));
    }
    Ok(PathBuf::from(libdir))
}

/// The `lib/` two folders above the crate, when it holds the library.
fn shipped_libdir() -> Option<PathBuf> {
    let manifest = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR")?);
    let libdir = manifest.parent()?.parent()?.join("lib");
    ["libarbor.so", "libarbor.dll.a", "arbor.lib"]
        .iter()
        .any(|name| libdir.join(name).exists())
        .then(|| libdir)
}

fn main() {
    println!("cargo:rerun-if-env-changed=ARBOR_DIR");
    println!("cargo:rerun-if-env-changed=PKG_CONFIG_PATH");
    let libdir = match env::var_os("ARBOR_DIR") {
        Some(root) if !root.is_empty() => PathBuf::from(root).join("lib"),
        _ => pkg_config_libdir().unwrap_or_else(|message| {
            shipped_libdir().unwrap_or_else(|| panic!("{}", message))
        }),
    };
    println!("cargo:rustc-link-search=native={}", libdir.display());
    println!("cargo:rustc-link-lib=dylib=arbor");
    println!("cargo:libdir={}", libdir.display());
    if env::var("CARGO_CFG_TARGET_OS").as_deref() != Ok("windows") {
        println!("cargo:rustc-link-arg=-Wl,-rpath,{}", libdir.display());
    }
}
