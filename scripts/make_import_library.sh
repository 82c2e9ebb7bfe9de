#!/usr/bin/env bash
# make_import_library.sh DLL OUTDIR
# Writes OUTDIR/<name>.def and the MinGW import library OUTDIR/<name>.dll.a for a Windows DLL,
# listing the DLL's exported functions (data exports keep the DATA keyword).
set -euo pipefail
dll="$1"; out="$2"
name="$(basename "$dll" .dll)"
dlltool="${DLLTOOL:-x86_64-w64-mingw32-dlltool}"
mkdir -p "$out"
if command -v gendef >/dev/null; then
  ( cd "$out" && gendef - "$dll" 2>/dev/null ) > "$out/$name.def.part"
else
  # Fallback: read the export table with objdump.
  {
    echo "LIBRARY \"$name.dll\""
    echo "EXPORTS"
    x86_64-w64-mingw32-objdump -p "$dll" | awk '
      /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
      on && /^\s*\[ *[0-9]+\]/ { print $NF; next }
      on && NF == 0 { on = 0 }'
  } > "$out/$name.def.part"
fi
grep -q '^EXPORTS' "$out/$name.def.part" || { echo "no export table read from $dll" >&2; exit 1; }
mv "$out/$name.def.part" "$out/$name.def"
"$dlltool" --input-def "$out/$name.def" --dllname "$name.dll" \
    --output-lib "$out/$name.dll.a.part"
mv "$out/$name.dll.a.part" "$out/$name.dll.a"
