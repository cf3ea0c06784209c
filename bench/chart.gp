# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Called by chart.sh with datadir and outfile set. Each data file has a
# header row (n, then one column per structure) and one row per size.
set terminal pngcairo size 1800,2300 font "DejaVu Sans,11" linewidth 1.5
set output outfile
set datafile missing "NaN"
set logscale xy
set format x "10^{%L}"
set xrange [500:20000000]
set xtics ("10^3" 1000, "10^5" 100000, "10^6" 1000000, "10^7" 10000000)
set grid xtics ytics mytics
set key below maxrows 2 font ",9" spacing 0.9 samplen 3
set ylabel "ns per operation"
set pointsize 1.1
set style line 1 lc rgb "#d62728" lw 3.5 pt 7
set style line 2 lc rgb "#1f77b4" lw 1.5 pt 5
set style line 3 lc rgb "#2ca02c" lw 1.5 pt 9
set style line 4 lc rgb "#9467bd" lw 1.5 pt 11
set style line 5 lc rgb "#ff7f0e" lw 1.5 pt 13 dt 2
set style line 6 lc rgb "#8c564b" lw 1.5 pt 15 dt 2
# Our batched call, on the plots of the single-key lookups.
set style line 7 lc rgb "#d62728" lw 2.5 pt 6 dt 3

set multiplot layout 4,3 title "bucketmap against its peers: ns per operation against entries, log scales (lower is better)" font ",15"
do for [op in "insert find_present find_absent take walk erase_walk"] {
    set title "bucket map: ".op noenhanced
    last = (op eq "find_present" || op eq "find_absent") ? 8 : 7
    plot for [i=2:last] datadir."/map_".op.".dat" using 1:i with linespoints ls (i-1) title columnheader(i) noenhanced
}
do for [op in "set_new get_present get_absent remove foreach clear"] {
    set title "keyed table: ".op noenhanced
    last = (op eq "get_present" || op eq "get_absent") ? 5 : 4
    plot for [i=2:last] datadir."/table_".op.".dat" using 1:i with linespoints ls (i == 5 ? 7 : i-1) title columnheader(i) noenhanced
}
unset multiplot
