#!/bin/sh
# Seed corpora for the fuzzers: real inputs made the way the tests make their
# fixtures (openssl, xmlsec1), so that a run starts inside the grammar
# instead of from nothing.
#
#   fuzz/make_seeds.sh FUZZ_BUILD_DIR OUT_DIR [PART...]
#
# Writes OUT_DIR/<fuzzer>/ for the fuzzers of each PART, all parts when none
# is named:
#   certificates  x509_parser, revocation_checker (runs the fuzz build's
#                 revocation_checker_fuzzer for seeds that match its CA)
#   documents     pades_extractor, pades_helper, xades_verifier
#   cms           cms_parser
# Then run a fuzzer on its folder, for example
#   build-fuzz/fuzz/cms_parser_fuzzer corpus OUT_DIR/cms_parser -max_total_time=60
set -eu
usage="usage: make_seeds.sh FUZZ_BUILD_DIR OUT_DIR [certificates|documents|cms ...]"
build=${1:?$usage}
out=${2:?$usage}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- certificates documents cms
for part in "$@"; do
  case $part in
    certificates | documents | cms) sh "$here/seeds/$part.sh" "$build" "$out" ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
