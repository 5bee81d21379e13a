#!/usr/bin/env bash
# Checks that clangd 14 (Debian 12's) reads the Qt-free core without an
# error, as a newcomer's editor does: with the tree's .clangd and the build's
# compile_commands.json. The core's sources are the translation units under
# app/, arp/, bus/, platform/ and update/ whose compile command names no Qt;
# its headers are those beside them that include no Qt header and whose own
# source, if they have one, is a core source. A header is read as an editor
# reads it: alone, with the command of a source near it.
# Usage: check_clangd.sh SOURCE_DIR BUILD_DIR sources|headers [JOBS]
# CLANGD names another clangd to try (clangd-16).
# Exits 77 (skipped) when clangd or python3 is missing.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
kind=$3
jobs=${4:-2}
[[ "$kind" == sources || "$kind" == headers ]] || { echo "kind: sources or headers" >&2; exit 2; }

clangd=$(command -v "${CLANGD:-clangd-14}" || command -v clangd || true)
[[ -n "$clangd" ]] || { echo "skipped: clangd is not installed (Debian 12: apt-get install clangd)"; exit 77; }
command -v python3 > /dev/null ||
    { echo "skipped: python3, which reads the compile database, is not installed"; exit 77; }
database=$build_dir/compile_commands.json
[[ -f "$database" ]] ||
    { echo "no $database: the build exports it (CMAKE_EXPORT_COMPILE_COMMANDS)" >&2; exit 1; }

choose_files() {
    python3 - "$source_dir" "$database" "$kind" <<'PYTHON'
import json, os, re, sys

source_dir, database, kind = sys.argv[1:4]
core = ("app", "arp", "bus", "platform", "update")
sources, with_qt = set(), set()
for entry in json.load(open(database, encoding="utf-8")):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), source_dir)
    command = entry.get("command") or " ".join(entry.get("arguments", []))
    if path.split(os.sep)[0] in core:
        (with_qt if "qt6" in command.lower() else sources).add(path)

chosen = sources
if kind == "headers":
    qt_include = re.compile(r"^\s*#\s*include\s*<Q", re.M)
    chosen = set()
    for top in core:
        for folder, _, names in os.walk(os.path.join(source_dir, top)):
            for name in names:
                if not name.endswith(".h"):
                    continue
                path = os.path.relpath(os.path.join(folder, name), source_dir)
                with open(os.path.join(source_dir, path), encoding="utf-8") as header:
                    uses_qt = qt_include.search(header.read()) is not None
                if not uses_qt and path[:-2] + ".cpp" not in with_qt:
                    chosen.add(path)
print("\n".join(sorted(chosen)))
PYTHON
}
mapfile -t files < <(choose_files)
[[ ${#files[@]} -gt 0 && -n "${files[0]}" ]] || { echo "no core $kind found" >&2; exit 1; }

logs=$(mktemp -d)
trap '[[ -n "$logs" && -d "$logs" ]] && rm -rf -- "$logs"' EXIT
cd "$source_dir"
# --check-lines=1-1 keeps clangd's trial of every refactoring at every token
# to the first line (an #include, a #pragma or a comment): those trials fail
# on sound code ("cannot extract break"), while the diagnostics, which it
# still gives for the whole file, are what an editor paints red.
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I '{}' sh -c \
    '"$0" --compile-commands-dir="$1" --check="$2" --check-lines=1-1 \
        > "$3/$(echo "$2" | tr / _).log" 2>&1 || true' \
    "$clangd" "$build_dir" '{}' "$logs"

failed=0
for file in "${files[@]}"; do
    log=$logs/$(echo "$file" | tr / _).log
    if ! grep -q 'All checks completed, 0 errors' "$log"; then
        failed=$((failed + 1))
        echo "== $file"
        grep -E '^E\[' "$log" || tail -n 5 "$log"
    fi
done
version=$("$clangd" --version | grep -o 'version [0-9.]*' || true)
if [[ $failed -gt 0 ]]; then
    echo "$failed of ${#files[@]} core $kind show errors in clangd ($version)"
    exit 1
fi
echo "clangd ($version) reads ${#files[@]} core $kind without an error"
