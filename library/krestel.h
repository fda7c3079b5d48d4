/* krestel.h: the Krestel conversions as a C library (libkrestel.so.1).
 *
 * Converts coordinates between ETRS89, the Stereo 70 and Stereo 30 planes
 * (Black Sea 1975 heights), Transverse Mercator zones 34 and 35 and
 * ETRS89-LAEA (EVRF2007 heights) by the grid method: the same doubles,
 * bit for bit, as `krestel points --exact` gives for the same numbers.
 *
 * Systems are named by the command line's codes, in any letter case:
 *   etrs89   longitude, latitude (decimal degrees, east and north positive),
 *            ellipsoidal height h (metres)
 *   st70     Stereo 70 easting, northing (metres), Black Sea 1975 height H
 *   st30     Stereo 30 easting, northing (metres), Black Sea 1975 height H
 *   tmz34    Transverse Mercator zone 34 easting, northing, EVRF2007 height
 *   tmz35    Transverse Mercator zone 35 easting, northing, EVRF2007 height
 *   laea     ETRS89-LAEA easting, northing, EVRF2007 height
 * Axis order: x is ALWAYS the longitude or the easting, y the latitude or
 * the northing, as in a shapefile. (Surveyors call the Stereo 70 northing
 * "X": pass it as y.) The twelve pairs the method has are listed by
 * krestel_transformations(); any other pair is a usage error.
 *
 * Accuracy: the method itself (oblique stereographic on GRS80, a plane
 * similarity, bicubic correction grids, the quasi-geoid grid), in IEEE
 * doubles rounded as the formulas are written. Results may differ in the
 * last bit between C libraries (sin, cos, atan2 ...); on one machine they
 * equal the command line's exactly.
 *
 * Threads: a context may be used from any number of threads at once. No
 * function changes anything global: no working directory, no locale, no
 * environment, nothing printed. A context converts large calls on threads of
 * its own, started by the first call that needs them and kept until
 * krestel_close; calls made at once share them.
 */
#ifndef KRESTEL_H
#define KRESTEL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KRESTEL_API __attribute__((visibility("default")))
#else
#define KRESTEL_API
#endif

/* What became of a point or a call. The same codes, under the same names in
 * lower case ("outside_grid", ...), are the server's "code" and the Python
 * module's Error.code. Data: the method refuses the point. Setup: the grid
 * folder lacks a grid or holds a damaged one, which fails the whole call. */
typedef enum krestel_code {
    KRESTEL_OK = 0,
    KRESTEL_OUTSIDE_GRID = 1,      /* data: outside a grid's box */
    KRESTEL_OUTSIDE_COUNTRY = 2,   /* data: at a grid's no-data nodes, outside the country's area */
    KRESTEL_GRID_MISSING = 3,      /* setup: a grid file the point needs cannot be opened */
    KRESTEL_GRID_DAMAGED = 4,      /* setup: a grid file is unreadable, too short or no grid */
    KRESTEL_OUTSIDE_TM_ZONE = 5,   /* data: outside the Transverse Mercator converter's range */
    KRESTEL_INVALID_PAIR = 6,      /* usage: no transformation between the two systems */
    KRESTEL_NOT_FINITE = 7,        /* data: an input or a result that is not a finite number */
    KRESTEL_CANNOT_WRITE = 8,      /* an output that cannot be written (not given by this library) */
    KRESTEL_USAGE = 9,             /* usage: a NULL context or array, an unknown system code */
    KRESTEL_NO_RESOURCES = 10      /* the system has no memory or thread left for the call */
} krestel_code;

/* A folder of grid files opened for conversion. The grids are read as the
 * command line reads them: each file whole, once, at the first conversion
 * that needs it, then shared in memory by every thread using the context. */
typedef struct krestel_context krestel_context;

/* Opens the grid folder `grid_dir` (NULL or "": the current folder, taken
 * once, now) for conversions on every core. The folder must be a readable
 * folder holding at least one of the grid files EGG97_QGRJ.GRD,
 * ETRS89_KRASOVSCHI42_2DJ.GRD and ETRS89_Stereo30_2DJ.GRD; a missing file
 * only fails the calls that need it (KRESTEL_GRID_MISSING). On failure gives NULL and writes a
 * one-line message, cut to fit, into `error` (when `error` is not NULL and
 * `error_size` > 0). */
KRESTEL_API krestel_context *krestel_open(const char *grid_dir, char *error, size_t error_size);

/* The same, converting on `threads` threads (0 or less: every core this
 * process may run on; 1: the calling thread only). More threads than the
 * cores this process may run on are not used: the context converts on at
 * most that many, whatever `threads` says. */
KRESTEL_API krestel_context *krestel_open_threads(const char *grid_dir, int threads, char *error,
                                                  size_t error_size);

/* Converts `count` points in place from system `from` to system `to`.
 *   x, y     the longitude or easting, the latitude or northing (see above)
 *   z        the heights, or NULL for points without heights (2D points:
 *            no height is read or written, and no quasi-geoid needed)
 *   failed   NULL, or `count` bytes: 1 where the point was refused, else 0
 * Heights are converted where the two systems' heights differ and left as
 * they are where both use the same height system. A point the method
 * refuses (outside a grid or the country, a number that is no coordinate)
 * gets NaN in x, y and z. Points convert on the context's threads; the
 * results do not depend on their number. Gives the number of points
 * refused (0: all converted), or -1 for a usage error: a NULL context, an
 * unknown code, a pair the method does not have, x or y NULL while
 * count > 0; then nothing is written. -1 also when a grid file a point
 * needs is missing or damaged, or when the system has no memory or thread
 * left for the call (the context's threads cannot be started: then nothing
 * is written, and a later call tries again); then some points may be
 * converted and others not, and the arrays are to be dropped.
 * krestel_last_code tells which. */
KRESTEL_API long krestel_transform(krestel_context *ctx, const char *from, const char *to, size_t count, double *x,
                                   double *y, double *z, unsigned char *failed);

/* The messages of the last krestel_transform made on the calling thread
 * with `ctx` (any context when `ctx` is NULL): for a refusal, what the
 * method printed for the first point refused, the job's own lines, the
 * last being "Eroare: punctul nu se poate transforma"; for a usage error,
 * its line (for a pair without a transformation: the pair and the pairs
 * there are, then the command line's "Eroare: sistem de coordonate invalid
 * sau sisteme identice!"); for a grid that cannot be opened, its path and
 * the system's reason; "" when all points converted or there was no such
 * call. Valid until the calling thread's next krestel_transform. */
KRESTEL_API const char *krestel_message(const krestel_context *ctx);

/* krestel_transform, and each point's code into `codes` (NULL: none), `count`
 * bytes: KRESTEL_OK where converted, else the krestel_code of its refusal.
 * (Version node KRESTEL_2.) */
KRESTEL_API long krestel_transform_codes(krestel_context *ctx, const char *from, const char *to, size_t count,
                                         double *x, double *y, double *z, unsigned char *codes);

/* The code of the last krestel_transform or krestel_transform_codes made on
 * the calling thread with `ctx` (any context when `ctx` is NULL): for a call
 * that gave -1, why (KRESTEL_USAGE, KRESTEL_INVALID_PAIR,
 * KRESTEL_GRID_MISSING, KRESTEL_GRID_DAMAGED, KRESTEL_NO_RESOURCES); for a
 * call that refused points, the first refused point's code; else
 * KRESTEL_OK. (KRESTEL_2.) */
KRESTEL_API int krestel_last_code(const krestel_context *ctx);

/* The lower-case name of a code: "ok", "outside_grid", "outside_country",
 * "grid_missing", "grid_damaged", "outside_tm_zone", "invalid_pair",
 * "not_finite", "cannot_write", "usage", "no_resources"; "unknown" for any
 * other number. Static; never NULL. (KRESTEL_2.) */
KRESTEL_API const char *krestel_code_name(int code);

/* Frees the context, its grids and its threads. Only after every call on it
 * returned; the context is gone then, and its pointer with it: pass it to no
 * function again. (The library keeps a record of the contexts open: until a
 * later krestel_open happens to give the same address, a second
 * krestel_close of the pointer does nothing, krestel_transform fails with
 * KRESTEL_USAGE and krestel_message gives "". Do not rely on it.) NULL:
 * nothing. */
KRESTEL_API void krestel_close(krestel_context *ctx);

/* The library's version, the number `krestel --version` gives ("2.01"). */
KRESTEL_API const char *krestel_version(void);

/* The systems and the twelve transformations as JSON, the text of
 * `krestel --list-transformations`: {"quasigeoid_grid": ..., "systems":
 * [...], "transformations": [...]}. Static; never NULL. */
KRESTEL_API const char *krestel_transformations(void);

#ifdef __cplusplus
}
#endif

#endif /* KRESTEL_H */
