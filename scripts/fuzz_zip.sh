#!/usr/bin/env bash
# Builds the ZIP reader's libFuzzer target with clang (address and
# undefined-behaviour sanitizers) and runs it for a bounded time, starting from
# the committed test archives and seed corpus (common/zip/fuzz_corpus: add an
# input there by hand when a run finds something worth keeping).
#
#   scripts/fuzz_zip.sh [SECONDS]     (default 60)
#
# New inputs that reach new code are kept in build/fuzz-zip/corpus for the next
# run; a crashing input is written to build/fuzz-zip/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
out=build/fuzz-zip
mkdir -p "$out/corpus"

sources=(
  common/zip/zip_reader_fuzz.cc
  common/zip/zip_reader.cc common/zip/zip_directory.cc common/zip/zip_member_reader.cc common/zip/zip_names.cc
  common/zip/member_path_check.cc common/zip/read_window.cc
  common/zip/random_access_file.cc common/zip/random_access_file_posix.cc
  common/files/output_files_posix.cc
  common/base/error.cc common/base/interrupt.cc common/text/utf8.cc common/text/text_case_posix.cc
  common/files/file_system.cc common/files/file_system_posix.cc common/files/tree_removal.cc
  common/files/tree_removal_posix.cc common/files/folder_chain.cc
)
clang++ -std=c++20 -g -O1 -I. -Wall -Wextra -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  "${sources[@]}" -lz -o "$out/zip_reader_fuzz"

"$out/zip_reader_fuzz" "$out/corpus" common/zip/testdata/zip common/zip/fuzz_corpus \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=65536 \
  -artifact_prefix="$out/" -print_final_stats=1
