#!/bin/sh
# Runs a fuzzer from its seeds in BUILD_DIR/fuzz, for SECONDS or, with 0,
# until stopped: the mount fuzzer (seeds made there by make_cards.sh) or,
# with "vcd", the capture checker's (seeds from fuzz/vcd_seeds). New inputs
# go to BUILD_DIR/fuzz/corpus (vcd_corpus; kept between runs) or, for a
# timed run, to a temporary folder; a finding is written to
# BUILD_DIR/fuzz/findings/.
#   run_fuzzer.sh BUILD_DIR SECONDS [mount|vcd]
set -eu
dir=$1/fuzz
seconds=$2
kind=${3:-mount}
fuzzer=$dir/${kind}_fuzzer
seeds=$dir/seeds
corpus_dir=$dir/corpus
max_len=4096
if [ "$kind" = vcd ]; then
    seeds=$dir/vcd_seeds
    corpus_dir=$dir/vcd_corpus
    max_len=16384  # a VCD draws a byte in some 200 bytes of text
fi
if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
    echo "no $kind fuzzer in $dir: build it with 'make fuzz-build'"
    exit 77
fi
mkdir -p "$dir/findings"
# A finding exits with 1 (77, libFuzzer's own choice, means "skipped" to ctest).
options="-max_len=$max_len -timeout=10 -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 -artifact_prefix=$dir/findings/"
if [ "$seconds" -eq 0 ]; then
    mkdir -p "$corpus_dir"
    # shellcheck disable=SC2086 # one word per option
    exec "$fuzzer" $options "$corpus_dir" "$seeds"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# shellcheck disable=SC2086 # one word per option
"$fuzzer" $options -max_total_time="$seconds" "$corpus" "$seeds"
