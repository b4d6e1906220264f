#!/usr/bin/env bash
# Runs the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the click, timer, device, library-analysis and Link tests (the ones with threads of their own) under
# ThreadSanitizer. Usage: scripts/sanitize.sh [address|thread|all]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
which=${1:-all}
jobs=$(nproc)

if [ "$which" = address ] || [ "$which" = all ]; then
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSGATE_SANITIZE=address >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j2
fi

if [ "$which" = thread ] || [ "$which" = all ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOSSGATE_SANITIZE=thread >/dev/null
  threaded=(audio_tests metronome_tests midi_tests synth_tests builtin_synth_tests capture_tests fault_thread_tests library_tests link_tests)
  cmake --build build-tsan -j"$jobs" --target "${threaded[@]}"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  build-tsan/tests/audio/audio_tests
  build-tsan/tests/metronome/metronome_tests
  build-tsan/tests/midi/midi_tests
  build-tsan/tests/synth/synth_tests
  build-tsan/tests/synth/builtin_synth_tests
  build-tsan/tests/capture/capture_tests
  MOSSGATE_AUDIO_SERVER=pipewire build-tsan/tests/capture/capture_tests
  build-tsan/tests/faults/fault_thread_tests
  build-tsan/tests/analysis/library_tests
  # Link multicasts: only inside a namespace of its own, one per test as ctest
  # runs them (one test's peers would join the next one's session).
  link_tests=build-tsan/tests/link/link_tests
  for test in $(scripts/private-net.sh "$link_tests" --gtest_list_tests |
                awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'); do
    scripts/private-net.sh "$link_tests" --gtest_filter="$test"
  done
fi
