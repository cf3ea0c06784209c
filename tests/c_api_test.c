/* Proves the public header is valid C11 and drives the API from C. */
#include "bucketmap.h"

#include <stdio.h>
#include <stdlib.h>

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

int main(void) {
    static int values[100];
    bucketmap *map = bucketmap_create();
    CHECK(map != NULL);
    if (map == NULL) {
        return 1;
    }
    CHECK(bucketmap_iter_is_null(bucketmap_find(map, 1)));
    CHECK(bucketmap_find(map, 1).node == map->data.e);

    for (int i = 0; i < 100; ++i) {
        bucketmap_iter it = bucketmap_insert(map, (uint32_t)i, &values[i]);
        CHECK(!bucketmap_iter_is_null(it));
        CHECK(bucketmap_iter_key(it) == (uint32_t)i);
    }
    CHECK(map->data.record->count == 100);
    CHECK(map->data.record->bucket_count == 131);
    CHECK(bucketmap_iter_data(bucketmap_find(map, 42)) == &values[42]);

    int seen = 0;
    for (bucketmap_iter it = bucketmap_first_node(map); !bucketmap_iter_is_null(it); it = bucketmap_iter_next(it)) {
        CHECK(bucketmap_iter_data(it) == &values[bucketmap_iter_key(it)]);
        ++seen;
    }
    CHECK(seen == 100);

    CHECK(bucketmap_take(map, 42) == &values[42]);
    CHECK(bucketmap_take(map, 42) == NULL);
    bucketmap_iter it = bucketmap_erase(map, bucketmap_find(map, 7));
    CHECK(bucketmap_iter_key(it) == 8);
    CHECK(map->data.record->count == 98);
    bucketmap_delete(map);

    printf("%s\n", failures == 0 ? "C API: all checks passed" : "C API: checks failed");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
