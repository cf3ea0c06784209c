/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * duplines: finds the lines of a text file that occur more than once, with
 * the bucket map itself (no keyed table on top).
 *
 *     duplines FILE
 *
 * Every line goes into one bucketmap under its hash, a multimap: equal
 * lines, and the rare different lines whose hashes collide, share a key.
 * A lookup of a line's hash then walks the run of nodes under that key,
 * newest first, and compares the texts. Each group of equal lines is printed
 * once, in the order of its first line, with its line numbers ascending; so
 * the output does not depend on the hash key or on the bucket count.
 *
 * The lines come from outside, so they are hashed with SipHash-2-4 under a
 * key drawn from getrandom() at start, as wordfreq does: nobody who writes
 * the file can make its lines collide. The hash, bucketmap_siphash(), is the
 * one thing taken from the table library; the container is the map alone.
 *
 * The program owns the text and one record per line; the map's values point
 * at the records and the map never reads them.
 */
#include <bucketmap.h>
#include <bucketmap_table.h> /* bucketmap_siphash() */

#include <sys/random.h>

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint8_t line_hash_key[16];

/* Fills line_hash_key from the kernel's random source; 0 when it cannot. */
static int draw_hash_key(void) {
    size_t got = 0;
    while (got < sizeof line_hash_key) {
        const ssize_t n = getrandom(line_hash_key + got, sizeof line_hash_key - got, 0);
        if (n < 0 && errno != EINTR) {
            return 0;
        }
        got += n > 0 ? (size_t)n : 0;
    }
    return 1;
}

/* One line of the file: its text (not NUL-terminated) and its number. */
typedef struct line {
    const char *text;
    size_t length;
    size_t number; /* from 1 */
    int reported;  /* already printed with its group, or found unique */
} line;

/* SipHash-2-4 of the line's text under the secret key, folded to 32 bits. */
static uint32_t hash_line(const line *l) {
    const uint64_t h = bucketmap_siphash(l->text, l->length, line_hash_key);
    return (uint32_t)(h ^ (h >> 32));
}

static int same_text(const line *a, const line *b) {
    return a->length == b->length && memcmp(a->text, b->text, a->length) == 0;
}

/* Reads the whole file into a buffer that the caller frees; null after printing why not. */
static char *read_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "duplines: cannot open '%s': %s\n", path, strerror(errno));
        return NULL;
    }
    size_t capacity = 4096;
    size_t used = 0;
    char *text = malloc(capacity);
    while (text != NULL) {
        used += fread(text + used, 1, capacity - used, f);
        if (ferror(f) || feof(f)) {
            break;
        }
        char *bigger = realloc(text, capacity * 2);
        if (bigger == NULL) {
            free(text);
            text = NULL;
            break;
        }
        text = bigger;
        capacity *= 2;
    }
    const int read_errno = errno;
    const int failed = ferror(f);
    fclose(f);
    if (text == NULL) {
        fprintf(stderr, "duplines: out of memory reading '%s'\n", path);
        return NULL;
    }
    if (failed) {
        fprintf(stderr, "duplines: cannot read '%s': %s\n", path, strerror(read_errno));
        free(text);
        return NULL;
    }
    *size = used;
    return text;
}

/* Splits text at '\n' into lines (a last line needs no '\n'); null when out of memory. */
static line *split_lines(const char *text, size_t size, size_t *count) {
    size_t n = 0;
    for (size_t i = 0; i < size; ++i) {
        n += text[i] == '\n' || i + 1 == size ? 1 : 0;
    }
    line *lines = malloc((n > 0 ? n : 1) * sizeof *lines);
    if (lines == NULL) {
        return NULL;
    }
    size_t start = 0;
    for (size_t k = 0; k < n; ++k) {
        const char *end = memchr(text + start, '\n', size - start);
        const size_t length = end != NULL ? (size_t)(end - (text + start)) : size - start;
        lines[k] = (line){text + start, length, k + 1, 0};
        start += length + 1;
    }
    *count = n;
    return lines;
}

/*
 * Prints every group of equal lines, in the order of the group's first
 * line. numbers has room for every line.
 */
static size_t report_duplicates(bucketmap *map, line *lines, size_t count, size_t *numbers) {
    size_t groups = 0;
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].reported) {
            continue;
        }
        const uint32_t key = hash_line(&lines[i]);
        /* The run of key: every line under this hash, the newest (last) first. */
        size_t found = 0;
        for (bucketmap_iter it = bucketmap_find(map, key); !bucketmap_iter_is_null(it) && bucketmap_iter_key(it) == key;
             it = bucketmap_iter_next(it)) {
            line *other = bucketmap_iter_data(it);
            if (same_text(other, &lines[i])) {
                other->reported = 1;
                numbers[found++] = other->number;
            }
        }
        if (found < 2) {
            continue;
        }
        ++groups;
        printf("%zux \"%.*s\": lines", found, (int)lines[i].length, lines[i].text);
        for (size_t k = found; k-- > 0;) {
            printf(" %zu", numbers[k]);
        }
        printf("\n");
    }
    return groups;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    if (!draw_hash_key()) {
        fprintf(stderr, "duplines: cannot draw a hash key: %s\n", strerror(errno));
        return 1;
    }
    size_t size = 0;
    char *text = read_file(argv[1], &size);
    if (text == NULL) {
        return 1;
    }
    size_t count = 0;
    line *lines = split_lines(text, size, &count);
    size_t *numbers = lines != NULL ? malloc((count > 0 ? count : 1) * sizeof *numbers) : NULL;
    bucketmap *map = numbers != NULL ? bucketmap_create() : NULL;
    int ok = map != NULL;
    for (size_t i = 0; ok && i < count; ++i) {
        ok = !bucketmap_iter_is_null(bucketmap_insert(map, hash_line(&lines[i]), &lines[i]));
    }
    if (ok) {
        printf("duplicate lines in %s:\n", argv[1]);
        const size_t groups = report_duplicates(map, lines, count, numbers);
        printf("lines: %zu\n", count);
        printf("groups of equal lines: %zu\n", groups);
    } else {
        fprintf(stderr, "duplines: out of memory\n");
    }
    bucketmap_delete(map);
    free(numbers);
    free(lines);
    free(text);
    return ok ? 0 : 1;
}
