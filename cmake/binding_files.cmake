# The files of the language bindings that an install and both release archives ship, as
# paths of the source tree, each installed to the same path under the prefix
# (bindings/<language>/...). The Java binding also ships its jar,
# bindings/java/arbor-<version>.jar, built from these sources.
set(ARBOR_BINDING_FILES
  bindings/go/README.md
  bindings/go/go.mod
  bindings/go/arbor.go
  bindings/go/arbor_test.go
  bindings/go/example/main.go
  bindings/rust/README.md
  bindings/rust/Cargo.toml
  bindings/rust/Cargo.lock
  bindings/rust/build.rs
  bindings/rust/src/lib.rs
  bindings/rust/examples/host.rs
  bindings/rust/tests/binding.rs
  bindings/java/README.md
  bindings/java/src/org/arbor/Arbor.java
  bindings/java/example/Example.java
  bindings/csharp/README.md
  bindings/csharp/Arbor.cs
  bindings/csharp/Arbor.csproj
  bindings/csharp/Example.cs
  bindings/python/README.md
  bindings/python/pyproject.toml
  bindings/python/wheel_backend.py
  bindings/python/arbor/__init__.py
  bindings/python/arbor/py.typed
  bindings/python/example.py
  bindings/python/test_arbor.py)
