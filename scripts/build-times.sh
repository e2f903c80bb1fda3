#!/usr/bin/env bash
# Where the build's time goes, read from the build folder's .ninja_log: total CPU time
# (every command's duration, summed), wall time, CPU time by kind of step, and the slowest
# translation units and links.
#
#   scripts/build-times.sh [build-folder] [--top N] [--last]
#
# Ninja appends one line per finished command, so within one ninja run the end times only
# grow; a smaller end time starts the next run. By default every run in the log is read
# (after a clean build and any later no-op builds that is the clean build; the wall time is
# the sum of the runs' wall times); --last reads only the last run, for an incremental
# rebuild.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"
top=20
all=1
while [ $# -gt 0 ]; do
  case "$1" in
    --top) top="$2"; shift 2 ;;
    --last) all=0; shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done

log="$build/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-times: no $log (build first)" >&2
  exit 1
fi

awk -v all="$all" -v top="$top" -F '\t' '
  function kind(out) {
    if (out ~ /\.gch$/) return "pch"
    if (out ~ /\.o$/) {
      # By the target (CMakeFiles/<target>.dir/) as well as the folder: unity sources
      # are written into the build folder.
      if (out ~ /\/usr\/share\/juce\//) return "juce"
      if (out ~ /_tests?\.dir\// || out ~ /\/(tests|fuzz)\//) return "test"
      if (out ~ /_bench[a-z_]*\.dir\// || out ~ /\/(bench|benchmarks)\//) return "benchmark"
      return "source"
    }
    if (out ~ /\.a$/) return "archive"
    if (out ~ /(^|\/)(bin|tests|benchmarks|fuzz)\/[^\/]+$/ || out !~ /\./) return "link"
    return "other"
  }
  function pretty(out) {
    # Object files: the source they were compiled from, relative to the project.
    sub(/^CMakeFiles\/[^\/]+\.dir\/usr\/share\/juce\/modules\//, "juce: ", out)
    # Precompiled headers are named by their target: their own name says nothing of
    # what they hold. (Unity sources carry their target in their name.)
    if (out ~ /\.gch$/ && match(out, /CMakeFiles\/[^\/]+\.dir\//))
      out = substr(out, 1, RSTART - 1) substr(out, RSTART + 11, RLENGTH - 16) "/" substr(out, RSTART + RLENGTH)
    else if (match(out, /CMakeFiles\/[^\/]+\.dir\//))
      out = substr(out, 1, RSTART - 1) substr(out, RSTART + RLENGTH)
    sub(/\.o$/, "", out)
    return out
  }
  function printSlowest(title, d, o, count,    j, i, best, done) {
    printf "%d slowest %s:\n", top, title
    for (j = 1; j <= top && j <= count; j++) {
      best = 0
      for (i = 1; i <= count; i++) if (!(i in done) && (best == 0 || d[i] > d[best])) best = i
      done[best] = 1
      printf "  %7.1f s  %s\n", d[best] / 1000, o[best]
    }
  }
  /^#/ { next }
  NF >= 5 {
    start = $1 + 0; end = $2 + 0
    if (n > 0 && end < lastEnd) { run++; runStart[run] = start; runEnd[run] = end }
    if (n == 0) { run = 1; runStart[run] = start; runEnd[run] = end }
    lastEnd = end
    n++
    rs[n] = run; st[n] = start; en[n] = end; out[n] = $4; hash[n] = $5
    if (start < runStart[run]) runStart[run] = start
    if (end > runEnd[run]) runEnd[run] = end
  }
  END {
    if (n == 0) { print "build-times: the log is empty"; exit 1 }
    wall = 0
    for (r = (all ? 1 : run); r <= run; r++) wall += runEnd[r] - runStart[r]
    # One command can have several outputs (one line each): count it once.
    for (i = 1; i <= n; i++) {
      if (!all && rs[i] != run) continue
      key = rs[i] SUBSEP hash[i] SUBSEP st[i] SUBSEP en[i]
      if (key in seen) continue
      seen[key] = 1
      d = en[i] - st[i]; k = kind(out[i])
      total += d; byKind[k] += d; countKind[k]++; steps++
      if (k == "link") { m++; linkD[m] = d; linkO[m] = out[i] }
      else if (k != "archive" && k != "other") { c++; tuD[c] = d; tuO[c] = pretty(out[i]) }
    }
    printf "runs read        %d of %d\n", (all ? run : 1), run
    printf "steps            %d\n", steps
    printf "total CPU time   %8.1f s\n", total / 1000
    printf "wall time        %8.1f s\n", wall / 1000
    if (wall > 0) printf "parallelism      %8.2f\n", total / wall
    print ""
    print "CPU time by kind of step:"
    split("juce pch source test benchmark archive link other", order, " ")
    for (j = 1; j <= 8; j++) {
      k = order[j]
      if (k in byKind) printf "  %-10s %8.1f s  %4d steps\n", k, byKind[k] / 1000, countKind[k]
    }
    print ""
    printSlowest("translation units", tuD, tuO, c)
    print ""
    printSlowest("links", linkD, linkO, m)
  }
' "$log"
