# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The skipped tests of a suite, found, listed and judged alike by
# scripts/test.sh and by every suite that runs ctest itself (sourced).

# The tests that skipped in a build's last ctest run, one a line as
# "BUILD: TEST: why": the names from ctest's closing list, the reason from
# the test's output (the line after GoogleTest's "Skipped", else its last
# line).
ctest_skips() { # <build folder> <ctest's output>
    local dir=$1 out=$2 test reason
    sed -n '/^The following tests did not run:$/,/^$/{
        s/^[[:space:]]*[0-9]* - \(.*\) (\(Skipped\|Disabled\))$/\1/p
    }' "$out" | while IFS= read -r test; do
        reason=$(awk -v test="$test" '
            /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); current = $0; output = 0; next }
            current != test { next }
            /^Output:$/ { output = 1; getline; next }
            output && /^<end of output>$/ { print (skip != "" ? skip : last); exit }
            output {
                if (take) { skip = $0; take = 0 }
                if (/: Skipped$/) take = 1
                if (NF) last = $0
            }' "$dir/Testing/Temporary/LastTest.log")
        echo "$dir: $test: ${reason:-skipped, no reason given}"
    done
}

# Lists the skips given, each on a line of its own under "Skipped suites and
# tests:" (nothing when there are none); under CI=true, where every suite and
# test must run, any skip fails: it says so and returns 1.
skips_report() { # <skip...>
    [ $# -ne 0 ] || return 0
    echo "Skipped suites and tests:"
    printf '  %s\n' "$@"
    if [ "${CI:-}" = true ]; then
        echo "FAILED: under CI=true every suite and test must run" >&2
        return 1
    fi
}

# The skips that a suite's skips_report listed in its output, one a line.
listed_skips() { # <the suite's output>
    sed -n '/^Skipped suites and tests:$/,/^[^ ]/{s/^  //p}' "$1"
}
