# shellcheck shell=bash
# Sourced by the shell suites (tests/scripts/, tools/sim/tests/):
#
#   check <name> <command>...
#
# runs the command and counts it in `passed` or in `failed`, naming a
# failure as "<checks_suite> test failed: <name>". The suite closes with its
# own "<suite>: N passed, M failed" line.
passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "${checks_suite:-${0##*/}} test failed: $name"
  fi
}
