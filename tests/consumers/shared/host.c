/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/* Loads the shared library made from the static archives and runs it. */
#include <stdio.h>

int plugin_check(void);

int main(void) {
    const int failures = plugin_check();
    if (failures != 0) {
        fprintf(stderr, "shared library of the static archives: %d check(s) failed\n", failures);
        return 1;
    }
    puts("ok");
    return 0;
}
