#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test: the normal
# build, the sanitizer build (ASan + UBSan), the engine under ThreadSanitizer
# and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# The engine's tests with real threads under ThreadSanitizer.
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target sync_engine_test sync_engine_stub_test
build/tsan/tests/engine/sync_engine_test --gtest_brief=1
build/tsan/tests/engine/sync_engine_stub_test --gtest_brief=1

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target fuzzers
if [ -d build/fuzz/fuzzers ]; then
  for target in build/fuzz/fuzzers/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="fuzz/corpus/${name#fuzz_}"
    mkdir -p "build/fuzz/corpus-$name"
    # The pull answer may hold many instructions: let it try larger inputs.
    max_len=()
    [ "$name" = fuzz_client_pull_answer ] && max_len=(-max_len=65536)
    echo "== $name"
    "$target" -max_total_time=10 -rss_limit_mb=2048 "${max_len[@]}" "build/fuzz/corpus-$name" \
      $( [ -d "$corpus" ] && echo "$corpus" )
  done
fi
echo "All tests passed."
