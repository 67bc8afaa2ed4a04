# shellcheck shell=bash
# Sourced by scripts/test (and its test): each suite's report read into a counts file of one line
# "passed failed skipped", with the names of its skipped tests one a line in <label>.skipped beside it.

vitest_counts() {  # <vitest json report> <counts-file>
  node -e '
    const fs = require("fs");
    const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    const failed = r.numFailedTests + (r.numFailedTestSuites && !r.numFailedTests ? r.numFailedTestSuites : 0);
    const skipped = r.testResults.flatMap((file) =>
      file.assertionResults.filter((t) => ["pending", "skipped", "todo"].includes(t.status)).map((t) => t.fullName));
    fs.writeFileSync(process.argv[2], `${r.numPassedTests} ${failed} ${skipped.length}\n`);
    fs.writeFileSync(process.argv[2].replace(/\.counts$/, ".skipped"), skipped.map((n) => n + "\n").join(""));
  ' "$1" "$2"
}

# The names of the tests that a CTest log lists as failed, one a line.
ctest_failed_names() {  # <ctest log>
  sed -n '/The following tests FAILED:/,/^[^[:space:]]/p' "$1" | sed -nE 's/^[[:space:]]+[0-9]+ - (.+) \([^)]*\)$/\1/p'
}
# ... and as skipped (GTEST_SKIP) or disabled (a DISABLED_ case).
ctest_skipped_names() {  # <ctest log>
  sed -n '/The following tests did not run:/,/^[^[:space:]]/p' "$1" |
    sed -nE 's/^[[:space:]]+[0-9]+ - (.+) \((Skipped|Disabled)\)$/\1/p'
}

# CTest's counts from its log and JUnit report: the report's total holds every test, but it lists a
# test that could not start and a skipped one alike as "notrun", so the log's lists tell them apart.
ctest_counts() {  # <ctest log> <junit.xml> <counts-file>
  local total failed skipped
  total=$(grep -m1 -oE '\btests="[0-9]+"' "$2" | grep -oE '[0-9]+') || return 1
  failed=$(ctest_failed_names "$1" | grep -c .)
  ctest_skipped_names "$1" >"${3%.counts}.skipped"
  skipped=$(grep -c . "${3%.counts}.skipped")
  echo "$((total - failed - skipped)) $failed $skipped" >"$3"
}
