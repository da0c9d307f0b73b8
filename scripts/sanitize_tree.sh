# Sourced by scripts/test.sh and scripts/fuzz.sh: the one clang tree with AddressSanitizer +
# UndefinedBehaviorSanitizer and coverage instrumentation that serves the sanitizer tests and the fuzz
# targets.  A tree configured earlier with another compiler is configured anew.
configure_sanitize_tree() {
    local dir=$1
    if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVL_SANITIZE=ON -DVL_FUZZ=ON \
        -DVL_BUILD_BENCH=OFF
}
