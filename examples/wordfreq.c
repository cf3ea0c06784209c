/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * wordfreq: counts the words of a text file in a bucketmap_table and prints
 * the most frequent ones, the number of distinct words and the table's final
 * bucket count.
 *
 *     wordfreq [FILE]
 *
 * Without FILE it reads the text shipped beside this source. A word is a run
 * of ASCII letters, with apostrophes inside it ("don't"), folded to lower
 * case.
 *
 * The program owns every word: each distinct word lives in one malloc'd
 * word_count, which is also the table's value for it. The table only points
 * at them, so they are freed after the table is destroyed.
 */
#include <bucketmap.h>
#include <bucketmap_table.h>

#include <ctype.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef WORDFREQ_DEFAULT_TEXT
#define WORDFREQ_DEFAULT_TEXT "gettysburg.txt"
#endif

enum { TOP_WORDS = 10 };

/* One distinct word: the key (word) and the value of its table entry. */
typedef struct word_count {
    size_t count; /* occurrences so far */
    char word[];  /* NUL-terminated, lower case */
} word_count;

/* FNV-1a over the bytes of a NUL-terminated string. */
static uint32_t hash_word(const void *key) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = key; *p != '\0'; ++p) {
        h = (h ^ *p) * 16777619u;
    }
    return h;
}

static int compare_word(const void *stored, const void *key) {
    return strcmp(stored, key);
}

/*
 * Reads the whole file into a NUL-terminated buffer that the caller frees.
 * Returns null after printing why it could not.
 */
static char *read_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "wordfreq: cannot open '%s': %s\n", path, strerror(errno));
        return NULL;
    }
    size_t capacity = 4096;
    size_t used = 0;
    char *text = malloc(capacity);
    while (text != NULL) {
        used += fread(text + used, 1, capacity - used - 1, f);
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
        fprintf(stderr, "wordfreq: out of memory reading '%s'\n", path);
        return NULL;
    }
    if (failed) {
        fprintf(stderr, "wordfreq: cannot read '%s': %s\n", path, strerror(read_errno));
        free(text);
        return NULL;
    }
    text[used] = '\0';
    *size = used;
    return text;
}

/* The growing list of every word_count, for sorting and freeing. */
typedef struct word_list {
    word_count **items;
    size_t size;
    size_t capacity;
} word_list;

static int list_push(word_list *list, word_count *wc) {
    if (list->size == list->capacity) {
        const size_t capacity = list->capacity ? list->capacity * 2 : 256;
        word_count **items = realloc(list->items, capacity * sizeof *items);
        if (items == NULL) {
            return 0;
        }
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->size++] = wc;
    return 1;
}

/*
 * Counts one occurrence of the word at scratch. Returns 0 when memory runs
 * out; the table's set reports nothing, so a get checks that it took.
 */
static int count_word(bucketmap_table *table, word_list *words, const char *scratch, size_t length) {
    word_count *wc = bucketmap_table_get(table, scratch);
    if (wc != NULL) {
        ++wc->count;
        return 1;
    }
    wc = malloc(sizeof *wc + length + 1);
    if (wc == NULL) {
        return 0;
    }
    wc->count = 1;
    memcpy(wc->word, scratch, length + 1);
    if (!list_push(words, wc)) {
        free(wc);
        return 0;
    }
    bucketmap_table_set(table, wc->word, wc);
    return bucketmap_table_get(table, wc->word) == wc;
}

static int is_word_char(const char *p, const char *start) {
    if (isalpha((unsigned char)*p)) {
        return 1;
    }
    /* An apostrophe belongs to a word only between two letters. */
    return *p == '\'' && p > start && isalpha((unsigned char)p[-1]) && isalpha((unsigned char)p[1]);
}

/* Splits text into words and counts them; returns the number of words, or -1 when memory runs out. */
static long count_words(bucketmap_table *table, word_list *words, const char *text, size_t size) {
    char *scratch = malloc(size + 1); /* no word is longer than the text */
    if (scratch == NULL) {
        return -1;
    }
    long total = 0;
    const char *const end = text + size; /* *end is the NUL read_file appended */
    const char *p = text;
    while (p < end) {
        if (!is_word_char(p, text)) {
            ++p;
            continue;
        }
        size_t length = 0;
        while (p < end && is_word_char(p, text)) {
            scratch[length++] = (char)tolower((unsigned char)*p++);
        }
        scratch[length] = '\0';
        if (!count_word(table, words, scratch, length)) {
            free(scratch);
            return -1;
        }
        ++total;
    }
    free(scratch);
    return total;
}

/* Most frequent first; equal counts in alphabetical order. */
static int by_count(const void *a, const void *b) {
    const word_count *x = *(word_count *const *)a;
    const word_count *y = *(word_count *const *)b;
    if (x->count != y->count) {
        return x->count < y->count ? 1 : -1;
    }
    return strcmp(x->word, y->word);
}

/* foreach callback: tallies the table's entries, to cross-check the list. */
static void tally(const void *key, void *value, void *user) {
    const word_count *wc = value;
    size_t *entries = user;
    if (key == wc->word) {
        ++*entries;
    }
}

int main(int argc, char **argv) {
    if (argc > 2) {
        fprintf(stderr, "usage: %s [FILE]\n", argv[0]);
        return 2;
    }
    const char *path = argc == 2 ? argv[1] : WORDFREQ_DEFAULT_TEXT;
    size_t size = 0;
    char *text = read_file(path, &size);
    if (text == NULL) {
        return 1;
    }

    int status = 0;
    word_list words = {NULL, 0, 0};
    bucketmap_table *table = bucketmap_table_create(hash_word, compare_word);
    const long total = table != NULL ? count_words(table, &words, text, size) : -1;
    size_t entries = 0;
    if (total >= 0) {
        bucketmap_table_foreach(table, tally, &entries);
    }
    if (total < 0) {
        fprintf(stderr, "wordfreq: out of memory\n");
        status = 1;
    } else if (entries != words.size) {
        fprintf(stderr, "wordfreq: the table holds %zu entries for %zu distinct words\n", entries, words.size);
        status = 1;
    } else {
        if (words.size > 0) { /* qsort must not get a null array, even for no words */
            qsort(words.items, words.size, sizeof *words.items, by_count);
        }
        printf("most frequent words in %s:\n", path);
        for (size_t i = 0; i < words.size && i < TOP_WORDS; ++i) {
            printf("  %-12s %zu\n", words.items[i]->word, words.items[i]->count);
        }
        printf("words: %ld\n", total);
        printf("distinct words: %zu\n", words.size);
        printf("buckets: %d\n", (int)table->map->data.record->bucket_count);
    }

    if (table != NULL) {
        bucketmap_table_destroy(table);
    }
    for (size_t i = 0; i < words.size; ++i) {
        free(words.items[i]);
    }
    free(words.items);
    free(text);
    return status;
}
