/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * The version macros against each other and against the library's
 * bucketmap_version(); prints the version for version_check.cmake, which
 * compares it with the project's, the .pc file's and the CMake package's.
 * Exits 1 on any disagreement.
 */
#include <bucketmap.h>
#include <bucketmap_pool.h>
#include <bucketmap_table.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    int failures = 0;
    char composed[32];
    snprintf(composed, sizeof composed, "%d.%d.%d", BUCKETMAP_VERSION_MAJOR, BUCKETMAP_VERSION_MINOR,
             BUCKETMAP_VERSION_PATCH);
    if (strcmp(composed, BUCKETMAP_VERSION) != 0) {
        fprintf(stderr, "BUCKETMAP_VERSION is \"%s\", the parts make %s\n", BUCKETMAP_VERSION, composed);
        ++failures;
    }
    const long number =
        ((long)BUCKETMAP_VERSION_MAJOR << 16) | ((long)BUCKETMAP_VERSION_MINOR << 8) | (long)BUCKETMAP_VERSION_PATCH;
    if (BUCKETMAP_VERSION_NUMBER != number) {
        fprintf(stderr, "BUCKETMAP_VERSION_NUMBER is 0x%06lx, the parts make 0x%06lx\n", (long)BUCKETMAP_VERSION_NUMBER,
                number);
        ++failures;
    }
    /* The preprocessor sees the number too. */
#if BUCKETMAP_VERSION_NUMBER != \
    ((BUCKETMAP_VERSION_MAJOR << 16) | (BUCKETMAP_VERSION_MINOR << 8) | BUCKETMAP_VERSION_PATCH)
    fprintf(stderr, "BUCKETMAP_VERSION_NUMBER differs from its parts in #if\n");
    ++failures;
#endif
    const char *runtime = bucketmap_version();
    if (runtime == NULL || strcmp(runtime, BUCKETMAP_VERSION) != 0) {
        fprintf(stderr, "bucketmap_version() is \"%s\", the headers say \"%s\"\n", runtime ? runtime : "(null)",
                BUCKETMAP_VERSION);
        ++failures;
    }
    printf("%s\n", BUCKETMAP_VERSION);
    return failures == 0 ? 0 : 1;
}
