/* Converts the points of standard input through libkrestel, as a C program
 * of a user would: built with `cc $(pkg-config --cflags --libs krestel)`.
 *
 *   points_through_c GRID_DIR FROM TO [CALLERS]
 *
 * Reads lines "x y" or "x y z" (every line the same count), converts them
 * in one krestel_transform call and writes each point as C99 hexadecimal
 * doubles ("%a"), or one "*" a number where refused; then, on standard
 * error, "refused N CODE" (the first refused point's code name) and
 * krestel_message's text, or "call failed: CODE" and the text. With CALLERS > 1, that many
 * threads convert copies of the same points on the one context at once,
 * and the program fails unless every copy equals the one-thread result.
 *
 *   points_through_c --usage GRID_DIR PARTIAL_GRID_DIR
 *
 * checks the usage errors, the codes and the small functions, and fails on
 * the first that does not behave as krestel.h says; PARTIAL_GRID_DIR holds
 * the quasi-geoid alone. */
#include <krestel.h>

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The interface as this program was written against it: a header that
 * changes a function's type no longer compiles with these. */
krestel_context *krestel_open(const char *grid_dir, char *error, size_t error_size);
krestel_context *krestel_open_threads(const char *grid_dir, int threads, char *error, size_t error_size);
long krestel_transform(krestel_context *ctx, const char *from, const char *to, size_t count, double *x, double *y,
                       double *z, unsigned char *failed);
const char *krestel_message(const krestel_context *ctx);
void krestel_close(krestel_context *ctx);
const char *krestel_version(void);
const char *krestel_transformations(void);
long krestel_transform_codes(krestel_context *ctx, const char *from, const char *to, size_t count, double *x,
                             double *y, double *z, unsigned char *codes);
int krestel_last_code(const krestel_context *ctx);
const char *krestel_code_name(int code);

struct points {
    size_t count;
    int dimensions;
    double *x, *y, *z;
    unsigned char *failed;
};

static void *allocate(size_t bytes)
{
    void *memory = malloc(bytes > 0 ? bytes : 1);
    if (!memory) {
        fprintf(stderr, "out of memory\n");
        exit(2);
    }
    return memory;
}

static struct points read_points(FILE *in)
{
    struct points p = {0, 0, NULL, NULL, NULL, NULL};
    size_t capacity = 0;
    char line[512];
    while (fgets(line, sizeof line, in)) {
        double n[3];
        const int read = sscanf(line, "%lf %lf %lf", &n[0], &n[1], &n[2]);
        if (read < 2)
            continue;
        if (p.dimensions == 0)
            p.dimensions = read;
        if (p.count == capacity) {
            capacity = capacity ? 2 * capacity : 64;
            p.x = realloc(p.x, capacity * sizeof *p.x);
            p.y = realloc(p.y, capacity * sizeof *p.y);
            p.z = realloc(p.z, capacity * sizeof *p.z);
            if (!p.x || !p.y || !p.z)
                exit(2);
        }
        p.x[p.count] = n[0];
        p.y[p.count] = n[1];
        p.z[p.count] = p.dimensions == 3 ? n[2] : 0.0;
        ++p.count;
    }
    p.failed = allocate(p.count);
    return p;
}

static struct points copy_points(const struct points *from)
{
    struct points p = *from;
    const size_t bytes = p.count * sizeof(double);
    p.x = memcpy(allocate(bytes), from->x, bytes);
    p.y = memcpy(allocate(bytes), from->y, bytes);
    p.z = memcpy(allocate(bytes), from->z, bytes);
    p.failed = allocate(p.count);
    return p;
}

struct call {
    krestel_context *context;
    const char *from, *to;
    struct points points;
    long refused;
};

static void *convert(void *argument)
{
    struct call *call = argument;
    struct points *p = &call->points;
    call->refused = krestel_transform(call->context, call->from, call->to, p->count, p->x, p->y,
                                      p->dimensions == 3 ? p->z : NULL, p->failed);
    return NULL;
}

static int same_bits(const double *a, const double *b, size_t count)
{
    return memcmp(a, b, count * sizeof *a) == 0;
}

static int convert_points(const char *grid_dir, const char *from, const char *to, int callers)
{
    char error[256];
    krestel_context *context = krestel_open(grid_dir, error, sizeof error);
    if (!context) {
        fprintf(stderr, "%s\n", error);
        return 2;
    }
    struct points input = read_points(stdin);
    struct call first = {context, from, to, copy_points(&input), 0};
    convert(&first);
    if (first.refused < 0) {
        fprintf(stderr, "call failed: %s\n%s\n", krestel_code_name(krestel_last_code(context)),
                krestel_message(context));
        return 2;
    }
    for (size_t i = 0; i < first.points.count; ++i) {
        const struct points *p = &first.points;
        if (p->failed[i]) {
            printf(p->dimensions == 3 ? "* * *\n" : "* *\n");
            if (!isnan(p->x[i]) || !isnan(p->y[i]) || (p->dimensions == 3 && !isnan(p->z[i])))
                return fprintf(stderr, "refused point %zu is not NaN\n", i), 1;
        } else if (p->dimensions == 3) {
            printf("%a %a %a\n", p->x[i], p->y[i], p->z[i]);
        } else {
            printf("%a %a\n", p->x[i], p->y[i]);
        }
    }
    fprintf(stderr, "refused %ld %s\n%s\n", first.refused, krestel_code_name(krestel_last_code(context)),
            krestel_message(context));

    int status = 0;
    if (callers > 1) {
        struct call *calls = allocate(callers * sizeof *calls);
        pthread_t *threads = allocate(callers * sizeof *threads);
        for (int k = 0; k < callers; ++k) {
            calls[k] = (struct call){context, from, to, copy_points(&input), 0};
            if (pthread_create(&threads[k], NULL, convert, &calls[k]) != 0)
                return fprintf(stderr, "pthread_create failed\n"), 2;
        }
        for (int k = 0; k < callers; ++k) {
            pthread_join(threads[k], NULL);
            const struct points *p = &calls[k].points;
            if (calls[k].refused != first.refused || !same_bits(p->x, first.points.x, p->count) ||
                !same_bits(p->y, first.points.y, p->count) || !same_bits(p->z, first.points.z, p->count) ||
                memcmp(p->failed, first.points.failed, p->count) != 0) {
                fprintf(stderr, "caller %d of %d differs from the one-thread result\n", k, callers);
                status = 1;
            }
        }
    }
    krestel_close(context);
    return status;
}

#define EXPECT(condition)                                                      \
    do {                                                                       \
        if (!(condition)) {                                                    \
            fprintf(stderr, "line %d: failed: %s\n", __LINE__, #condition);    \
            return 1;                                                          \
        }                                                                      \
    } while (0)

/* A refused point has its code; a grid the folder lacks fails the call. */
static int check_codes(const char *grid_dir, const char *partial_grid_dir)
{
    krestel_context *context = krestel_open(grid_dir, NULL, 0);
    krestel_context *partial = krestel_open(partial_grid_dir, NULL, 0);
    EXPECT(context != NULL && partial != NULL);
    double x[3] = {500000.0, 19000.0, 500000.0}, y[3] = {500000.0, 500000.0, NAN};
    unsigned char codes[3] = {99, 99, 99};
    EXPECT(krestel_transform_codes(context, "st70", "etrs89", 3, x, y, NULL, codes) == 2);
    EXPECT(codes[0] == KRESTEL_OK && codes[1] == KRESTEL_OUTSIDE_GRID && codes[2] == KRESTEL_NOT_FINITE);
    EXPECT(krestel_last_code(context) == KRESTEL_OUTSIDE_GRID);  /* the first refused point's */
    EXPECT(!isnan(x[0]) && isnan(x[1]) && isnan(y[2]));

    double px[1] = {500000.0}, py[1] = {500000.0};
    EXPECT(krestel_transform(partial, "st70", "etrs89", 1, px, py, NULL, NULL) == -1);
    EXPECT(krestel_last_code(partial) == KRESTEL_GRID_MISSING);
    EXPECT(strstr(krestel_message(partial), "ETRS89_KRASOVSCHI42_2DJ.GRD") != NULL);
    EXPECT(krestel_transform(partial, "nowhere", "etrs89", 1, px, py, NULL, NULL) == -1);
    EXPECT(krestel_last_code(partial) == KRESTEL_USAGE);
    EXPECT(krestel_transform(partial, "st70", "st70", 1, px, py, NULL, NULL) == -1);
    EXPECT(krestel_last_code(partial) == KRESTEL_INVALID_PAIR);
    EXPECT(krestel_last_code(context) == KRESTEL_OK);  /* the last call was on partial */

    EXPECT(strcmp(krestel_code_name(KRESTEL_OUTSIDE_GRID), "outside_grid") == 0);
    EXPECT(strcmp(krestel_code_name(KRESTEL_GRID_MISSING), "grid_missing") == 0);
    EXPECT(strcmp(krestel_code_name(KRESTEL_NO_RESOURCES), "no_resources") == 0);
    EXPECT(strcmp(krestel_code_name(-1), "unknown") == 0 && strcmp(krestel_code_name(77), "unknown") == 0);
    krestel_close(partial);
    krestel_close(context);
    return 0;
}

static int check_usage(const char *grid_dir)
{
    char error[64];
    EXPECT(krestel_open("/nonexistent/grids", error, sizeof error) == NULL);
    EXPECT(strstr(error, "/nonexistent/grids") != NULL);
    EXPECT(krestel_open("/nonexistent/grids", error, 8) == NULL && strlen(error) == 7); /* cut to fit */
    EXPECT(krestel_open("/", NULL, 0) == NULL);                       /* no grid file there */
    krestel_context *context = krestel_open_threads(grid_dir, 2, NULL, 0);
    EXPECT(context != NULL);

    double x[2] = {25.0, 10.0}, y[2] = {46.0, 46.0}, z[2] = {100.0, 100.0};
    EXPECT(krestel_transform(context, "etrs89", "nowhere", 2, x, y, z, NULL) == -1);
    EXPECT(strstr(krestel_message(context), "nowhere") != NULL);
    EXPECT(x[0] == 25.0 && y[0] == 46.0 && z[0] == 100.0);            /* nothing written */
    EXPECT(krestel_transform(context, "st70", "st70", 2, x, y, z, NULL) == -1);
    EXPECT(strstr(krestel_message(NULL), "sistem de coordonate invalid") != NULL);
    EXPECT(strstr(krestel_message(NULL), "from st70 to st70; the pairs are etrs89 to st70, ") != NULL);
    EXPECT(krestel_transform(context, "etrs89", "st70", 2, NULL, y, z, NULL) == -1);
    EXPECT(krestel_transform(NULL, "etrs89", "st70", 2, x, y, z, NULL) == -1);
    EXPECT(krestel_transform(context, "etrs89", "st70", 0, NULL, NULL, NULL, NULL) == 0);
    EXPECT(strcmp(krestel_message(context), "") == 0);

    /* Codes in any letter case; z NULL leaves heights alone; failed NULL. */
    EXPECT(krestel_transform(context, "ETRS89", "St70", 2, x, y, NULL, NULL) == 1);
    EXPECT(!isnan(x[0]) && isnan(x[1]) && isnan(y[1]) && z[1] == 100.0);
    EXPECT(strstr(krestel_message(context), "Eroare: punctul nu se poate transforma") != NULL);
    krestel_context *other = krestel_open(grid_dir, NULL, 0);
    EXPECT(strcmp(krestel_message(other), "") == 0);                  /* the last call was on context */
    krestel_close(other);
    /* A pointer closed, no context opened since: a second close does
     * nothing, a call on it fails. */
    krestel_close(other);
    EXPECT(krestel_transform(other, "etrs89", "st70", 2, x, y, z, NULL) == -1);
    EXPECT(krestel_last_code(NULL) == KRESTEL_USAGE && strcmp(krestel_message(other), "") == 0);
    EXPECT(strstr(krestel_message(NULL), "not an open context") != NULL);

    EXPECT(strcmp(krestel_version(), "2.01") == 0);
    EXPECT(strstr(krestel_transformations(), "\"transformations\"") != NULL);
    krestel_close(context);
    krestel_close(NULL);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--usage") == 0)
        return check_usage(argv[2]) || check_codes(argv[2], argv[3]);
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: points_through_c GRID_DIR FROM TO [CALLERS] | --usage GRID_DIR PARTIAL_GRID_DIR\n");
        return 2;
    }
    return convert_points(argv[1], argv[2], argv[3], argc == 5 ? atoi(argv[4]) : 1);
}
