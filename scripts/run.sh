#!/usr/bin/env bash
# Builds the simulator and runs the bundled default program on the platform: every core prints its
# lines through the test device, core 0 ends the run.  Extra arguments go to the simulator.  It also
# builds the program's failing variant (build/release/bin/default_program_failing.elf).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

dir=build/release
exe=Validation_Pexacore
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j "$(nproc)" --target "$exe" default_program default_program_failing
exec "$dir/bin/$exe" \
    -C elfloader.elf="$dir/bin/default_program.elf" \
    -C globalcounter.non_arch_start_at_default=true \
    "$@"
