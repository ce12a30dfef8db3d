#!/bin/sh
# Runs the mount fuzzer from its seeds in BUILD_DIR/fuzz (made there by
# make_cards.sh), for SECONDS or, with 0, until stopped. New inputs go to
# BUILD_DIR/fuzz/corpus (kept between runs) or, for a timed run, to a
# temporary folder; a finding is written to BUILD_DIR/fuzz/findings/.
#   run_fuzzer.sh BUILD_DIR SECONDS
set -eu
dir=$1/fuzz
seconds=$2
fuzzer=$dir/mount_fuzzer
if [ ! -x "$fuzzer" ] || [ ! -f "$dir/fuzz-base.img" ]; then
    echo "no mount fuzzer in $dir: build it with 'make fuzz-build'"
    exit 77
fi
mkdir -p "$dir/findings"
# A finding exits with 1 (77, libFuzzer's own choice, means "skipped" to ctest).
options="-max_len=4096 -timeout=10 -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 -artifact_prefix=$dir/findings/"
if [ "$seconds" -eq 0 ]; then
    mkdir -p "$dir/corpus"
    # shellcheck disable=SC2086 # one word per option
    exec "$fuzzer" $options "$dir/corpus" "$dir/seeds"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# shellcheck disable=SC2086 # one word per option
"$fuzzer" $options -max_total_time="$seconds" "$corpus" "$dir/seeds"
