#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Draws DIR/chart.png from the chart data that report.py left in DIR/chart/:
# time per operation against size, log scales, one line per structure.
#   bench/chart.sh build/bench-results/full
set -euo pipefail
dir=${1:?usage: chart.sh RESULTS_DIR}
command -v gnuplot >/dev/null || { echo "gnuplot is missing: apt-get install -y gnuplot-nox" >&2; exit 2; }
gnuplot -e "datadir='$dir/chart'; outfile='$dir/chart.png'" "$(dirname "$0")/chart.gp"
echo "== chart: $dir/chart.png"
