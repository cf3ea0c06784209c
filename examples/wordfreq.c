/* SPDX-FileCopyrightText: 2026 The bucketmap authors */
/* SPDX-License-Identifier: MIT */

/*
 * wordfreq: counts the words of a text file in a bucketmap_table and prints
 * the most frequent ones, the number of distinct words and the table's final
 * bucket count; with --stats also how the words spread over the buckets.
 *
 *     wordfreq [--stats] [FILE]
 *
 * Without FILE it reads the text shipped beside this source. A word is a run
 * of ASCII letters, with apostrophes inside it ("don't"), folded to lower
 * case.
 *
 * The words come from outside, so they are hashed with the library's
 * SipHash-2-4 (bucketmap_siphash) under a key drawn from getrandom() at
 * start: nobody who feeds the program a text can know which words will
 * collide, and a text made to collide under a fixed hash costs no more than
 * any other. The printed counts do not depend
 * on the key; the spread that --stats shows does, a little, from run to run.
 *
 * The program owns every word: each distinct word lives in one malloc'd
 * word_count, which is also the table's value for it. The table only points
 * at them, so they are freed after the table is destroyed.
 */
#include <bucketmap.h>
#include <bucketmap_table.h>

#include <sys/random.h>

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

/*
 * The secret key of the words' hash, drawn once before the table exists. The
 * table's hash callback takes no context, so the key is a global; it is only
 * read after start-up.
 */
static uint8_t word_hash_key[16];

/* Fills word_hash_key from the kernel's random source; 0 when it cannot. */
static int draw_hash_key(void) {
    size_t got = 0;
    while (got < sizeof word_hash_key) {
        const ssize_t n = getrandom(word_hash_key + got, sizeof word_hash_key - got, 0);
        if (n < 0 && errno != EINTR) {
            return 0;
        }
        got += n > 0 ? (size_t)n : 0;
    }
    return 1;
}

/* SipHash-2-4 of a NUL-terminated word under the secret key, folded to 32 bits. */
static uint32_t hash_word(const void *key) {
    const uint64_t h = bucketmap_siphash(key, strlen(key), word_hash_key);
    return (uint32_t)(h ^ (h >> 32));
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

/* Makes room in the list for one more word_count; 0 when memory runs out. */
static int list_reserve_one(word_list *list) {
    if (list->size == list->capacity) {
        const size_t capacity = list->capacity ? list->capacity * 2 : 256;
        word_count **items = realloc(list->items, capacity * sizeof *items);
        if (items == NULL) {
            return 0;
        }
        list->items = items;
        list->capacity = capacity;
    }
    return 1;
}

/*
 * A word_count that is not in the table yet. A new word must be stored under
 * a key that outlives the scratch buffer, so each word is copied into the
 * spare before its lookup: when the word is new the spare becomes its entry,
 * otherwise it stays spare for the next word.
 */
typedef struct spare_word {
    word_count *wc;
    size_t room; /* the longest word it holds, NUL excluded */
} spare_word;

/*
 * Counts one occurrence of the word at scratch: one upsert, which finds the
 * word's entry or stores a new one, with one hash and one search either way.
 * Returns 0 when memory runs out; the table is then as it was.
 */
static int count_word(bucketmap_table *table, word_list *words, spare_word *spare, const char *scratch, size_t length) {
    if (spare->wc == NULL || spare->room < length) {
        word_count *bigger = realloc(spare->wc, sizeof *bigger + length + 1);
        if (bigger == NULL) {
            return 0;
        }
        spare->wc = bigger;
        spare->room = length;
    }
    /* Room for a new entry in the list first, so that nothing can fail once
     * the table holds it. */
    if (!list_reserve_one(words)) {
        return 0;
    }
    memcpy(spare->wc->word, scratch, length + 1);
    int inserted = 0;
    void **slot = bucketmap_table_upsert(table, spare->wc->word, &inserted);
    if (slot == NULL) {
        return 0;
    }
    if (!inserted) {
        ++((word_count *)*slot)->count;
        return 1;
    }
    spare->wc->count = 1;
    *slot = spare->wc;
    words->items[words->size++] = spare->wc;
    spare->wc = NULL;
    return 1;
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
    spare_word spare = {NULL, 0};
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
        if (!count_word(table, words, &spare, scratch, length)) {
            free(spare.wc);
            free(scratch);
            return -1;
        }
        ++total;
    }
    free(spare.wc);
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

/*
 * How the words spread over the table's buckets. With a hash that spreads
 * them, the longest chain and the longest run stay at a few; a run far above
 * the histogram's tail means many words share one hash, which every lookup
 * of them pays for.
 */
static void print_stats(const bucketmap_table *table) {
    bucketmap_stats stats;
    bucketmap_table_get_stats(table, &stats);
    printf("table stats:\n");
    printf("  entries: %zu\n", bucketmap_table_size(table));
    printf("  buckets: %zu, %zu of them used\n", stats.bucket_count, stats.buckets_used);
    printf("  longest chain: %zu\n", stats.longest_chain);
    printf("  most words under one hash: %zu\n", stats.longest_run);
    printf("  buckets by chain length (0 to 7, 8 or more):");
    for (size_t i = 0; i < sizeof stats.chain_lengths / sizeof stats.chain_lengths[0]; ++i) {
        printf(" %zu", stats.chain_lengths[i]);
    }
    printf("\n");
}

int main(int argc, char **argv) {
    int show_stats = 0;
    int first_arg = 1;
    if (argc > 1 && strcmp(argv[1], "--stats") == 0) {
        show_stats = 1;
        first_arg = 2;
    }
    if (argc - first_arg > 1) {
        fprintf(stderr, "usage: %s [--stats] [FILE]\n", argv[0]);
        return 2;
    }
    const char *path = argc - first_arg == 1 ? argv[first_arg] : WORDFREQ_DEFAULT_TEXT;
    if (!draw_hash_key()) {
        fprintf(stderr, "wordfreq: no random key for the hash: %s\n", strerror(errno));
        return 1;
    }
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
    } else if (entries != words.size || bucketmap_table_size(table) != words.size) {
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
        if (show_stats) {
            print_stats(table);
        }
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
