#!/usr/bin/env bash
# Builds and runs every test.  With --sanitize: AddressSanitizer + UndefinedBehaviorSanitizer build with
# clang, which also builds the fuzz targets of fuzz/ (scripts/fuzz.sh runs them from the same tree).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
if [[ "${1:-}" == "--sanitize" ]]; then
    dir=build/sanitize
    source scripts/sanitize_tree.sh
    configure_sanitize_tree "$dir"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
else
    dir=build/release
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
# Test runs write nothing into the source tree (Python bytecode of the checks' modules, say).
written=$(find . -path ./build -prune -o -name __pycache__ -print)
if [[ -n "$written" ]]; then
    echo "tests wrote into the source tree: $written" >&2
    exit 1
fi
