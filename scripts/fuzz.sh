#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) in the sanitizer tree, build/sanitize,
# which `scripts/test.sh --sanitize` builds too, and runs each for the given number of seconds (default
# 60), as many at a time as there are cores, starting from its committed seed corpus.  Fails on a
# finding (the targets already running finish first); the input that caused it is left in
# build/sanitize/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [seconds-per-target]" >&2; exit 2; }
bash scripts/deps.sh

dir=build/sanitize
source scripts/sanitize_tree.sh
configure_sanitize_tree "$dir" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzzers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$dir/findings"

# One target per core at a time: each still gets its own seconds of a whole core, and on two cores
# the stage takes half as long.
jobs=$(nproc)
declare -A running=()   # pid -> target
failed=""

start() {
    local name=$1
    # New inputs go to a working corpus in the build tree; the committed seeds stay as they are.
    # Absolute paths: libFuzzer reads corpus files while the target runs, and a target may change
    # its working directory.
    local work="$PWD/$dir/corpus/$name"
    mkdir -p "$work"
    "$dir/bin/${name}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$PWD/$dir/findings/$name-" "$work" "$PWD/fuzz/corpus/$name" \
        >"$dir/$name.log" 2>&1 &
    running[$!]=$name
}

# Waits for one target to end and reports it.
reap() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    local name=${running[$pid]}
    unset "running[$pid]"
    echo "== $name: ${seconds}s"
    if [[ $status -ne 0 ]]; then
        tail -n 60 "$dir/$name.log" >&2
        echo "fuzz: $name found a fault; the input is in $dir/findings/" >&2
        failed=$name
    else
        grep -E "^stat::number_of_executed_units|^#[0-9]+ +DONE" "$dir/$name.log" | tail -n 2 || true
    fi
}

for source in fuzz/*_fuzz.cpp; do
    [[ -z "$failed" ]] || break
    while (( ${#running[@]} >= jobs )); do reap; done
    start "$(basename "$source" _fuzz.cpp)"
done
while (( ${#running[@]} > 0 )); do reap; done
[[ -z "$failed" ]] || exit 1
echo "fuzz: every target ran ${seconds}s clean"
