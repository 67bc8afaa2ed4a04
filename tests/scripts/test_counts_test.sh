#!/usr/bin/env bash
# How scripts/test reads a suite's report: passed, failed and skipped counted apart, the skipped
# ones named. The fixtures are real reports: CTest's of a case passed, one failed, one skipped
# (GTEST_SKIP), one disabled and a test whose program is missing; Vitest's of a test passed, one
# failed, one skipped and one to do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib/test-counts.sh
source "$here/../../scripts/lib/test-counts.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# shellcheck source=expect.sh
source "$(dirname "$0")/expect.sh"

ctest_counts "$here/fixtures/ctest.log" "$here/fixtures/ctest.xml" "$out/ctest.counts"
expect "CTest: passed failed skipped" "1 2 2" "$(cat "$out/ctest.counts")"
expect "CTest: skipped" "Probe.Skips; Probe.Off" "$(paste -sd';' "$out/ctest.skipped" | sed 's/;/; /g')"

vitest_counts "$here/fixtures/vitest.json" "$out/web.counts"
expect "Vitest: passed failed skipped" "1 1 2" "$(cat "$out/web.counts")"
expect "Vitest: skipped" "probe is skipped; probe is to do" "$(paste -sd';' "$out/web.skipped" | sed 's/;/; /g')"
exit $status
