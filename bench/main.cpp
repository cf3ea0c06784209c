// SPDX-FileCopyrightText: 2026 The bucketmap authors
// SPDX-License-Identifier: MIT

// The benchmark binary: every benchmark of the suite, selected with
// --benchmark_filter. bench/run.sh runs it once per structure for the large
// sizes.
#include "harness.h"

int main(int argc, char **argv) {
    bench::register_map_benchmarks();
    bench::register_table_benchmarks();
    bench::register_bulk_benchmarks();
    bench::register_flood_benchmarks();
    bench::register_count_benchmarks();
    bench::register_cxx_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
