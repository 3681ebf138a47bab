#!/usr/bin/env bash
# Builds the benchmark (Release) and runs it: every workload through Bufnet, absl::Cord,
# std::string and memcpy, the implementations alternating in one process. Prints a table of
# medians with the min-max spread and the ratios Bufnet/Cord, Bufnet/string and Bufnet/limit,
# and writes it to build/bench-results/table.csv and, as a bar chart of the ratios, ratios.png.
# Usage: scripts/bench.sh [repetitions]   (default 10 repetitions)
#        scripts/bench.sh --smoke
#        scripts/bench.sh --windows [--smoke | repetitions]   (default 51 repetitions)
#        scripts/bench.sh --contention [--smoke | repetitions]   (default 21 repetitions)
#        scripts/bench.sh --instructions [--update-baseline | --native]
#   --smoke  one short iteration of each workload, to show it builds and gives the right bytes;
#            its times mean nothing and no chart is drawn.
#   --windows  cross-builds bench/windows_calls.cpp and a Release Bufnet.dll with MinGW
#            (cmake/toolchains/mingw64.cmake) and runs it under Wine, in a fresh prefix, on one
#            core (the last one, or BUFNET_BENCH_CPU): the small calls (8-byte append, offset
#            Memcpy of 8 bytes, AddReference + DecReference, GetLength) beside their floors timed
#            in the same run (an atomic pair, a critical section, an inline 8-byte copy, the C
#            runtime's memcpy of 8 bytes), each call as a multiple of its floor with its target.
#            Writes build/bench-results/windows.txt. With --smoke every row is checked and timed
#            once, briefly; its times mean nothing.
#   --contention  the contention benchmark alone (bench/contention.h): an 8-byte append, a send
#            queue's mix and a join, from 1, 2, 4, 8 and 16 threads into one shared chain, beside
#            a chain each and a std::string behind std::mutex and absl::Mutex; total calls per
#            second, median [min-max] of 21 samples of 60 ms per cell (a number: that many
#            samples), every sample's bytes checked. Threads run on BUFNET_CONTENTION_CPUS (a
#            taskset list, default the last 8 cores). Writes contention.csv, contention.txt and
#            contention.png; with --smoke each cell runs once, briefly, checked, times meaningless.
#   --instructions  runs bench/bufnet_icount under callgrind and prints the instructions per call
#            or unit of every row (the single-call workloads, every export, the checked build's
#            GetLength and 8-byte append). Compares them with bench/instructions.baseline and fails
#            when a row rose by more than 3%, has no baseline or was not counted
#            (bench/instructions-gate.awk). With --update-baseline it writes
#            the baseline instead (commit it with the change that moved the counts).
#            glibc picks its memcpy, memmove and memset for the processor it finds, and the
#            variants differ in instructions, so the counted run is held to glibc's baseline
#            x86-64 variants, which every x86-64 processor runs: the counts, and the gate, are then
#            the same on every machine. --native counts with the variants this machine would pick
#            instead, and only prints them.
# Environment: BUFNET_JOBS, BUFNET_BUILD_ROOT (as scripts/test.sh); with --windows BUFNET_BENCH_CPU;
# BUFNET_CONTENTION_CPUS (the contention benchmark's cores, see --contention).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
# At most 8 jobs unless BUFNET_JOBS says otherwise.
jobs=${BUFNET_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

usage="usage: scripts/bench.sh [--windows] [--contention] [--smoke | repetitions] | --instructions [--update-baseline | --native]"
smoke=0
windows=0
instructions=0
update=0
native=0
contention=0
reps=10
reps_given=""
# Every argument is checked before anything is built.
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    --windows) windows=1 ;;
    --instructions) instructions=1 ;;
    --update-baseline) update=1 ;;
    --native) native=1 ;;
    --contention) contention=1 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *)
      if ! [[ "$arg" =~ ^[1-9][0-9]{0,8}$ ]]; then
        bufnet_refuse "not an option or a number of repetitions: '$arg' (it takes the options below and one whole number from 1)"
      fi
      if [ -n "$reps_given" ]; then
        bufnet_refuse "one number of repetitions only: $(bufnet_words "$@")"
      fi
      reps=$arg
      reps_given=$arg ;;
  esac
done
# A number of repetitions is for the timed run alone: --smoke runs each workload once, and the
# counted run once under callgrind.
for mode in smoke instructions; do
  if [ "${!mode}" = 1 ] && [ -n "$reps_given" ]; then
    bufnet_refuse "--$mode takes no number of repetitions: $reps_given"
  fi
done
if [ $((update + native)) -gt "$instructions" ] || [ $((update + native)) -gt 1 ] ||
   [ $((smoke + instructions)) -gt 1 ] || [ $((windows + instructions)) -gt 1 ]; then
  bufnet_refuse "these options do not go together: $(bufnet_words "$@")"
fi
if [ "$windows" = 1 ]; then
  bufnet_check_environment BUFNET_BENCH_CPU
else
  bufnet_check_environment
fi

# ---- The contention benchmark (bench/contention.h): threads on one shared chain, beside a chain
# each and a std::string behind std::mutex and absl::Mutex. Its threads run on the cores of
# BUFNET_CONTENTION_CPUS (a taskset list; default the last 8 cores), so that 8 and 16 threads
# meet the same cores on every run. contention_run CSV COMMAND... runs it;
# contention_plot CSV PNG TITLE draws its table, one panel per work, one line per column.
contention_cpus=""
if [ -n "${BUFNET_CONTENTION_CPUS+set}" ]; then
  cpus_allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null)
  cpu_number="(0|[1-9][0-9]{0,4})"
  cpus_ok=0
  if [[ "$BUFNET_CONTENTION_CPUS" =~ ^$cpu_number(-$cpu_number)?(,$cpu_number(-$cpu_number)?)*$ ]]; then
    cpus_ok=1
    for cpu in $(tr ',-' '  ' <<<"$BUFNET_CONTENTION_CPUS"); do
      _bufnet_in_list "$cpu" "$cpus_allowed" || cpus_ok=0
    done
  fi
  if [ "$cpus_ok" = 0 ]; then
    bufnet_refuse "BUFNET_CONTENTION_CPUS='$BUFNET_CONTENTION_CPUS' is not a list of processors this process may run on (it takes a taskset list within ${cpus_allowed:-?}, such as 0-7)"
  fi
  contention_cpus=$BUFNET_CONTENTION_CPUS
elif [ "$(nproc)" -ge 8 ]; then
  contention_cpus="$(( $(nproc) - 8 ))-$(( $(nproc) - 1 ))"
fi
if [ "$contention" = 1 ] && [ $((instructions + update + native)) -gt 0 ]; then
  bufnet_refuse "these options do not go together: $(bufnet_words "$@")"
fi
contention_run() {
  local csv=$1
  shift
  local pin=()
  if [ -n "$contention_cpus" ] && command -v taskset >/dev/null; then
    pin=(taskset -c "$contention_cpus")
    echo "contention: threads on cores $contention_cpus"
  fi
  "${pin[@]}" "$@" --csv="$csv"
}
contention_plot() {
  local csv=$1 png=$2 title=$3
  # The columns are the CSV's own (<key>_median, _min, _max), named in its first line.
  local keys
  keys=$(head -n 1 "$csv" | tr ',' '\n' | sed -n 's/_median$//p')
  local plots="" key colour=1
  for key in $keys; do
    plots+="\"$csv\" using \"threads\":(strcol(\"work\") eq w ? column(\"${key}_median\") : NaN)"
    plots+=":\"${key}_min\":\"${key}_max\" with yerrorlines lw 2 lc $colour title \"$key\", "
    colour=$((colour + 1))
  done
  gnuplot <<GNUPLOT
set terminal pngcairo size 1800,640 font "sans,11" noenhanced
set output "$png"
set datafile separator ","
set logscale x 2
set logscale y 10
set xrange [0.8:20]
set xtics (1, 2, 4, 8, 16)
set xlabel "threads"
set ylabel "million calls per second, all threads (median, min-max)"
set grid
set key top left
set multiplot layout 1,3 title "$title"
do for [w in "append queue join"] {
  set title w
  plot ${plots%, }
}
unset multiplot
GNUPLOT
}

# windows_bench_setup TARGET PREFIX: for the Windows benchmarks, installs what they need, cross-
# builds TARGET and a Release Bufnet.dll with MinGW in $build (build/windows-bench), makes $out,
# and boots a fresh Wine prefix of our own, $build/PREFIX, detached from our output (as
# scripts/test-windows.sh), which is removed when the script ends.
windows_bench_setup() {
  "$top/scripts/check-deps.sh" g++-mingw-w64-x86-64-posix wine wine64 clang lld llvm
  build=$root/windows-bench
  cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUFNET_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
    -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target "$1" >/dev/null
  out="$root/bench-results"
  mkdir -p "$out"
  export WINEPREFIX=$build/$2
  export WINEARCH=win64
  export WINEDEBUG=-all,err+module
  export WINEDLLOVERRIDES=winedbg.exe=d
  unset DISPLAY WAYLAND_DISPLAY
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot --init </dev/null >/dev/null 2>&1
}

# --windows --contention: the same contention rows against a Release Bufnet.dll under Wine
# (bench/windows_contention.cpp), in a fresh prefix of their own, on the cores of
# BUFNET_CONTENTION_CPUS. Writes windows-contention.txt and .csv.
if [ "$windows" = 1 ] && [ "$contention" = 1 ]; then
  windows_bench_setup bufnet_windows_contention wineprefix-contention
  args=()
  [ "$smoke" = 0 ] || args+=(--smoke)
  [ -z "$reps_given" ] || args+=(--repetitions="$reps")
  contention_run "$out/windows-contention.csv" wine "$build/bin/bufnet_windows_contention.exe" \
    "${args[@]}" | tee "$out/windows-contention.txt"
  exit "${PIPESTATUS[0]}"
fi

if [ "$windows" = 1 ]; then
  windows_bench_setup bufnet_windows_calls wineprefix

  args=()
  [ "$smoke" = 0 ] || args+=(--smoke)
  [ -z "$reps_given" ] || args+=("$reps")
  # On one core, so that the timed thread does not move between cores within a sample.
  pin=()
  if command -v taskset >/dev/null; then
    pin=(taskset -c "${BUFNET_BENCH_CPU:-$(( $(nproc) - 1 ))}")
  fi
  "${pin[@]}" wine "$build/bin/bufnet_windows_calls.exe" "${args[@]}" | tee "$out/windows.txt"
  exit "${PIPESTATUS[0]}"
fi

if [ "$instructions" = 1 ]; then
  "$top/scripts/check-deps.sh" valgrind libbenchmark-dev libabsl-dev
  cmake -S "$top" -B "$root/bench" -DCMAKE_BUILD_TYPE=Release -DBUFNET_BUILD_BENCH=ON \
    -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_WERROR=ON >/dev/null
  cmake --build "$root/bench" -j "$jobs" --target bufnet_icount >/dev/null
  out="$root/bench-results/callgrind"
  rm -rf "$out"
  mkdir -p "$out"
  # Bound at load time, so that no row counts the resolution of a symbol on its first call. The
  # processor features glibc's string functions choose by are switched off for the counted run
  # (see the usage above); features that a processor lacks are off anyway.
  strings="glibc.cpu.hwcaps=-AVX2,-AVX,-ERMS,-FSRM,-AVX512F,-AVX512VL,-AVX_Fast_Unaligned_Load"
  strings+=",-Fast_Unaligned_Copy,-SSSE3,-SSE4_1,-SSE4_2,-BMI2,-RTM,-Fast_Unaligned_Load"
  strings+=",-Prefer_ERMS,-Prefer_FSRM"
  [ "$native" = 0 ] || strings=""
  GLIBC_TUNABLES="$strings" LD_BIND_NOW=1 valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$out/callgrind.out" "$root/bench/bin/bufnet_icount" \
    >"$out/program.txt" 2>"$out/valgrind.txt" || {
    cat "$out/valgrind.txt" >&2
    echo "the instruction-count program failed" >&2
    exit 1
  }
  # One dump per row: its description names the row and its units ("name@units"), its totals
  # line holds the instructions counted.
  dumps=$(ls "$out" | grep -c '^callgrind\.out\.[0-9]*$')
  for part in $(seq 1 "$dumps"); do
    dump="$out/callgrind.out.$part"
    awk '/^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); row = $0 }
         /^totals: / { total = $2 }
         END { if (row != "") { n = split(row, a, "@"); printf "%s\t%.1f\n", a[1], total / a[2] } }' \
      "$dump"
  done >"$out/counts.tsv"
  baseline="$top/bench/instructions.baseline"
  if [ "$native" = 1 ]; then
    printf '%-52s %12s\n' row "per unit"
    awk -F '\t' '{ printf "%-52s %12.1f\n", $1, $2 }' "$out/counts.tsv"
    echo "(this machine's own string functions; not compared with the baseline)"
    exit 0
  fi
  if [ "$update" = 1 ]; then
    {
      echo "# Instructions per call or unit, counted by scripts/bench.sh --instructions (callgrind,"
      echo "# Release build, glibc's baseline x86-64 string functions). A row may rise by at most 3%."
      echo "# Update on purpose, in the commit that moves the counts:"
      echo "#   bash scripts/bench.sh --instructions --update-baseline"
      cat "$out/counts.tsv"
    } >"$baseline"
    echo "baseline written: $baseline"
  fi
  printf '%-52s %12s %12s  %s\n' row "per unit" baseline change
  awk -f "$top/bench/instructions-gate.awk" "$baseline" "$out/counts.tsv" || {
    echo "instruction counts rose by more than 3% (or a row and its baseline do not match): see above" >&2
    exit 1
  }
  exit 0
fi

# ---- The growth benchmark (bench/growth.cpp): each export on chains of 1 to 65536 segments.
# growth_plot DAT PNG draws its table on log-log axes, one line per row (the .dat file's blocks,
# each opened by a "# row" line that names it).
growth_plot() {
  local dat=$1 png=$2
  local names
  names=$(sed -n 's/^# //p' "$dat" | tr ' ' '_' | tr '\n' ' ')
  gnuplot <<GNUPLOT
set terminal pngcairo size 1400,900 font "sans,11" noenhanced
set output "$png"
set title "ns per call against the chain's length (segments of 64 bytes), median and min-max"
set logscale x 2
set logscale y 10
set xrange [0.7:100000]
set xtics (1, 16, 256, 4096, 65536)
set ytics ("1 ns" 1, "10 ns" 10, "100 ns" 100, "1 us" 1e3, "10 us" 1e4, "100 us" 1e5, "1 ms" 1e6, "10 ms" 1e7)
set xlabel "segments in the chain"
set ylabel "ns per call (per pair)"
set grid
set key outside right top
names = "$names"
plot for [i=1:words(names)] "$dat" index (i - 1) using 1:2:3:4 with yerrorlines lw 2 \
  lc i pt (i % 13) + 1 title system("echo '" . word(names, i) . "' | tr _ ' '")
GNUPLOT
}

# --contention alone: the contention benchmark, timed (its table, contention.csv and the chart
# contention.png) or with --smoke (every cell once, briefly, its results checked).
if [ "$contention" = 1 ] && [ "$windows" = 0 ]; then
  extra=(libabsl-dev)
  [ "$smoke" = 1 ] || extra+=(gnuplot-nox)
  "$top/scripts/check-deps.sh" "${extra[@]}"
  cmake -S "$top" -B "$root/bench" -DCMAKE_BUILD_TYPE=Release -DBUFNET_BUILD_BENCH=ON \
    -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_WERROR=ON >/dev/null
  cmake --build "$root/bench" -j "$jobs" --target bufnet_contention >/dev/null
  out="$root/bench-results"
  mkdir -p "$out"
  if [ "$smoke" = 1 ]; then
    contention_run "$out/contention-smoke.csv" "$root/bench/bin/bufnet_contention" --smoke
    exit 0
  fi
  args=()
  [ -z "$reps_given" ] || args+=(--repetitions="$reps")
  contention_run "$out/contention.csv" "$root/bench/bin/bufnet_contention" "${args[@]}" |
    tee "$out/contention.txt"
  contention_plot "$out/contention.csv" "$out/contention.png" "Calls per second under contention (Linux)"
  echo "table: $out/contention.csv  chart: $out/contention.png"
  exit 0
fi

extra=(libbenchmark-dev libabsl-dev)
[ "$smoke" = 1 ] || extra+=(gnuplot-nox)
"$top/scripts/check-deps.sh" "${extra[@]}"

cmake -S "$top" -B "$root/bench" -DCMAKE_BUILD_TYPE=Release -DBUFNET_BUILD_BENCH=ON \
  -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_WERROR=ON >/dev/null
cmake --build "$root/bench" -j "$jobs" --target bufnet_bench >/dev/null
cmake --build "$root/bench" -j "$jobs" --target bufnet_contention bufnet_growth >/dev/null

out="$root/bench-results"
mkdir -p "$out"
if [ "$smoke" = 1 ]; then
  "$root/bench/bin/bufnet_bench" --smoke --benchmark_repetitions=1 --table_csv="$out/smoke.csv"
  # The contention and growth tables, every cell checked, each timed once briefly.
  contention_run "$out/contention-smoke.csv" "$root/bench/bin/bufnet_contention" --smoke
  "$root/bench/bin/bufnet_growth" --smoke --csv="$out/growth-smoke.csv"
  exit 0
fi

"$root/bench/bin/bufnet_bench" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=false \
  --benchmark_out="$out/runs.json" --benchmark_out_format=json \
  --table_csv="$out/table.csv" | tee "$out/console.txt"

# The chart: one group of bars per workload (labelled with its target), one bar per ratio, on a
# log scale around 1. The CSV's columns are addressed by the names in its first line (see
# bench/csv.h), so that a column added or moved there cannot plot the wrong one; a name that
# is not there makes gnuplot fail ("no column with header"), and this script with it.
gnuplot <<GNUPLOT
set terminal pngcairo size 1600,720 font "sans,11"
set output "$out/ratios.png"
set datafile separator ","
set datafile missing ""
set title "Bufnet time / other time, medians of $reps repetitions (lower is better; 1 = as fast)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y 10
set yrange [0.05:500]
set ytics ("0.1" 0.1, "0.25" 0.25, "0.5" 0.5, "1" 1, "2" 2, "4" 4, "10" 10, "25" 25, "100" 100, "250" 250)
set grid ytics
set xtics scale 0 font ",9"
set bmargin 5
set key autotitle columnhead
set key top left
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb "black"
plot "$out/table.csv" using "bufnet/cord":xtic(stringcolumn("workload")."\n".stringcolumn("target")) \
       title "Bufnet / Cord" lc rgb "#3b6fb6", \
     "" using "bufnet/string" title "Bufnet / std::string" lc rgb "#e0892b", \
     "" using "bufnet/limit" title "Bufnet / memcpy limit" lc rgb "#5aa454"
GNUPLOT
echo "table: $out/table.csv  chart: $out/ratios.png  runs: $out/runs.json"

# The growth and contention tables of the same run, and their charts.
args=()
[ -z "$reps_given" ] || args+=(--repetitions="$reps")
"$root/bench/bin/bufnet_growth" "${args[@]}" --csv="$out/growth.csv" --dat="$out/growth.dat" |
  tee "$out/growth.txt"
growth_plot "$out/growth.dat" "$out/growth.png"
contention_run "$out/contention.csv" "$root/bench/bin/bufnet_contention" "${args[@]}" |
  tee "$out/contention.txt"
contention_plot "$out/contention.csv" "$out/contention.png" "Calls per second under contention (Linux)"
echo "growth: $out/growth.csv  chart: $out/growth.png"
echo "contention: $out/contention.csv  chart: $out/contention.png"
