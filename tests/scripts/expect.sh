# shellcheck shell=bash
# Sourced by the scripts' tests: expect <what> <wanted> <got> says what differs and marks the test
# failed ($status, its exit status), and the test goes on to its other checks.
# shellcheck disable=SC2034 # the sourcing test exits with it
status=0
expect() {
  [[ $2 == "$3" ]] && return
  echo "$1: wanted \"$2\", got \"$3\"" >&2
  # shellcheck disable=SC2034 # as above
  status=1
}
