#!/usr/bin/env bash
# Builds the benchmark (Release) and runs it: every workload through Bufnet, absl::Cord,
# std::string and memcpy, the implementations alternating in one process. Prints a table of
# medians with the min-max spread and the ratios Bufnet/Cord, Bufnet/string and Bufnet/limit,
# and writes it to build/bench-results/table.csv and, as a bar chart of the ratios, ratios.png.
# Usage: scripts/bench.sh [--smoke] [repetitions]   (default 10 repetitions)
#   --smoke  one short iteration of each workload, to show it builds and gives the right bytes;
#            its times mean nothing and no chart is drawn.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${BUFNET_BUILD_ROOT:-$top/build}
jobs=${BUFNET_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

smoke=0
reps=10
for arg in "$@"; do
  case "$arg" in
    --smoke) smoke=1 ;;
    *) reps=$arg ;;
  esac
done

extra=(libbenchmark-dev libabsl-dev)
[ "$smoke" = 1 ] || extra+=(gnuplot-nox)
"$top/scripts/check-deps.sh" "${extra[@]}"

cmake -S "$top" -B "$root/bench" -DCMAKE_BUILD_TYPE=Release -DBUFNET_BUILD_BENCH=ON \
  -DBUILD_TESTING=OFF -DBUFNET_BUILD_EXAMPLES=OFF -DBUFNET_WERROR=ON >/dev/null
cmake --build "$root/bench" -j "$jobs" --target bufnet_bench >/dev/null

out="$root/bench-results"
mkdir -p "$out"
if [ "$smoke" = 1 ]; then
  "$root/bench/bin/bufnet_bench" --smoke --benchmark_repetitions=1 --table_csv="$out/smoke.csv"
  exit 0
fi

"$root/bench/bin/bufnet_bench" --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=false \
  --benchmark_out="$out/runs.json" --benchmark_out_format=json \
  --table_csv="$out/table.csv" | tee "$out/console.txt"

# The chart: one group of bars per workload (labelled with its target), one bar per ratio, on a
# log scale around 1.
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
plot "$out/table.csv" using 15:xtic(stringcolumn(1)."\n".stringcolumn(18)) title "Bufnet / Cord" lc rgb "#3b6fb6", \
     "" using 16 title "Bufnet / std::string" lc rgb "#e0892b", \
     "" using 17 title "Bufnet / memcpy limit" lc rgb "#5aa454"
GNUPLOT
echo "table: $out/table.csv  chart: $out/ratios.png  runs: $out/runs.json"
