/* Word frequencies: counts the words of a text in a hash table and prints
 * the most frequent ones, picked with a binary heap.
 *
 * A word is a run of ASCII letters, with apostrophes inside it ("don't"),
 * compared without regard to case. The table holds one struct word per
 * distinct word; it is found by a key that points into the text being read,
 * so looking up a word that is already counted allocates nothing. The
 * table's hash is kiv_hash_fnv over the word's bytes.
 *
 * The top n are picked in one pass over the table with a heap of at most n
 * words whose top is the least frequent of them: a word that beats the top
 * replaces it (kiv_heap_shift). Ties are broken alphabetically, so the
 * output does not depend on the table's order.
 *
 * usage: word_freq [-n count] [file]   reads standard input without a file;
 *                                      prints the 10 most frequent words
 */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kiv.h>

#define MAX_WORD 64 /* longer words are cut */

struct word {
    uint32_t count;
    uint32_t length;
    char text[]; /* length bytes, then a NUL */
};

struct key {
    const char *text;
    uint32_t length;
};

/* ---- the table: struct word records, found by struct key ------------- */

static uint32_t KIV_CALL hash_key(void *context, const void *key)
{
    const struct key *k = key;
    (void)context;
    return kiv_hash_fnv(k->text, k->length);
}

static uint32_t KIV_CALL hash_word(void *context, void *record)
{
    const struct word *w = record;
    (void)context;
    return kiv_hash_fnv(w->text, w->length);
}

static int32_t KIV_CALL key_equals(void *context, const void *key, void *stored)
{
    const struct key *k = key;
    const struct word *w = stored;
    (void)context;
    return k->length == w->length && memcmp(k->text, w->text, k->length) == 0;
}

static int32_t KIV_CALL word_equals(void *context, void *record, void *stored)
{
    const struct word *a = record, *b = stored;
    (void)context;
    return a->length == b->length && memcmp(a->text, b->text, a->length) == 0;
}

static void KIV_CALL word_free(void *context, void *record)
{
    (void)context;
    free(record);
}

/* No copy: count() allocates each word itself, and the table frees it. */
static const kiv_table_ops word_table = {hash_key, hash_word, key_equals, word_equals, NULL,
                                         word_free};

/* ---- the heap: the least frequent of the words kept on top ----------- */

/* Negative when a ranks below b: rarer, or as frequent and later in the
 * alphabet. */
static int32_t KIV_CALL rank(void *context, void *a, void *b)
{
    const struct word *x = a, *y = b;
    int order;
    (void)context;
    if (x->count != y->count)
        return x->count < y->count ? -1 : 1;
    order = strcmp(x->text, y->text);
    return (order < 0) - (order > 0);
}

static const kiv_heap_ops top_heap = {rank, NULL, NULL}; /* the words stay the table's */

/* Counts one word; -1 when out of memory. */
static int count(kiv_table *table, const char *text, uint32_t length)
{
    struct key key;
    struct word *w;

    key.text = text;
    key.length = length;
    w = kiv_table_find(table, &key);
    if (w != NULL) {
        w->count++;
        return 0;
    }
    w = malloc(sizeof *w + length + 1);
    if (w == NULL)
        return -1;
    w->count = 1;
    w->length = length;
    memcpy(w->text, text, length);
    w->text[length] = '\0';
    kiv_table_insert(table, w);
    if (kiv_table_find(table, &key) != w) { /* the table could not grow */
        free(w);
        return -1;
    }
    return 0;
}

/* Reads words from in into the table: the number of words; -1 when out of
 * memory, -2 on a read error. */
static long read_words(FILE *in, kiv_table *table)
{
    char word[MAX_WORD];
    uint32_t length = 0;
    long words = 0;
    int c;

    do {
        c = getc(in);
        if (c != EOF && (isalpha(c) || (c == '\'' && length > 0))) {
            if (length < MAX_WORD)
                word[length++] = (char)tolower(c);
            continue;
        }
        /* The word ends here; an apostrophe at its end is not part of it. */
        while (length > 0 && word[length - 1] == '\'')
            length--;
        if (length > 0) {
            if (count(table, word, length) != 0)
                return -1;
            words++;
            length = 0;
        }
    } while (c != EOF);
    return ferror(in) ? -2 : words;
}

static const char usage[] =
    "usage: word_freq [-n count] [file]\n"
    "  prints the count (default 10) most frequent words of file, or of\n"
    "  standard input without a file.\n";

/* -h or --help as the first argument asks for the usage text. */
static int asks_for_help(int argc, char **argv)
{
    return argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
}

static unsigned long argument(const char *text)
{
    char *end;
    unsigned long value = strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value == 0 || value > 10000) {
        fprintf(stderr, "word_freq: bad count '%s'\n", text);
        exit(2);
    }
    return value;
}

int main(int argc, char **argv)
{
    if (asks_for_help(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    unsigned long wanted = 10;
    const char *path = NULL;
    FILE *in = stdin;
    kiv_table *table;
    kiv_heap *top;
    struct word **sorted;
    void *r;
    long words;
    int32_t i, n;
    int arg;

    for (arg = 1; arg < argc; arg++) {
        if (strcmp(argv[arg], "-n") == 0 && arg + 1 < argc)
            wanted = argument(argv[++arg]);
        else
            path = argv[arg];
    }
    if (path != NULL && (in = fopen(path, "r")) == NULL) {
        fprintf(stderr, "word_freq: cannot open %s\n", path);
        return 1;
    }

    table = kiv_table_create(&word_table, NULL);
    top = kiv_heap_create(&top_heap, NULL);
    if (table == NULL || top == NULL) {
        fprintf(stderr, "word_freq: out of memory\n");
        return 1;
    }
    words = read_words(in, table);
    if (in != stdin)
        fclose(in);
    if (words < 0) {
        fprintf(stderr, "word_freq: %s\n", words == -2 ? "read error" : "out of memory");
        return 1;
    }

    /* One pass over the table keeps the best `wanted` words in the heap. */
    for (r = kiv_table_next(table, NULL); r != NULL; r = kiv_table_next(table, r)) {
        if ((unsigned long)kiv_heap_size(top) < wanted)
            kiv_heap_insert(top, r);
        else if (rank(NULL, r, kiv_heap_top(top)) > 0)
            kiv_heap_shift(top, r); /* the old least frequent leaves */
    }

    /* The heap gives them least frequent first: fill the list from its end. */
    n = kiv_heap_size(top);
    sorted = malloc(sizeof *sorted * (size_t)(n > 0 ? n : 1));
    if (sorted == NULL)
        return 1;
    for (i = n - 1; i >= 0; i--)
        sorted[i] = kiv_heap_pop(top);

    printf("%ld words, %d different\n", words, (int)kiv_table_size(table));
    for (i = 0; i < n; i++)
        printf("%7lu  %s\n", (unsigned long)sorted[i]->count, sorted[i]->text);

    free(sorted);
    kiv_heap_free(top);
    kiv_table_free(table); /* frees every word */
    return 0;
}
