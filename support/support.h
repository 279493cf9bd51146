// support.h - the bottom layer: text buffers, the program's allocator,
// tracking of runtime interface references, and real-number text.
//
// Nothing here calls any other folder of tavrin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct IUnknown;  // declared in support/cordebug.h
struct GUID;

// ---------------------------------------------------------------------------
// Allocator. Every allocation of tavrin's own code goes through these; each
// block comes back zero-filled. They do not replace the process-wide malloc:
// the runtime's debugging library lives in our process and frees its own
// (aligned) blocks through the system allocator.

void *kel_malloc(size_t size);            // zeroed block, or null when the system refuses memory
void kel_free(void *p);                   // null is ignored
void *kel_realloc(void *p, size_t size);  // null p acts as kel_malloc; regrown bytes are zero

// Allocation helpers used everywhere.
char *xdup(const char *s);                // heap copy of s (kel_free it), or null
void *xcalloc(size_t count, size_t size); // count*size zeroed bytes, or null (also on overflow)

// The size-class allocator itself, by name, so that its tests run in every
// build (the sanitizer build routes kel_malloc to the system allocator).
inline constexpr uint32_t KEL_SC_COUNT = 23;
void *kel_sc_malloc(size_t size);               // zeroed block from a class or its own mapping; null if refused
void kel_sc_dealloc(void *p);                   // returns a kel_sc_malloc block; null is ignored
void *kel_sc_realloc(void *p, size_t size);     // same pointer while the class fits; null leaves p valid
uint32_t kel_sc_class_of(const void *p);        // class index of a kel_sc_malloc block, 0xFFFFFFFF for its own mapping
uint32_t kel_sc_class_size(uint32_t cls);       // block size of a class, header included; 0 past the last

// ---------------------------------------------------------------------------
// Text buffers. All text is assembled in a Buf: growable, always
// NUL-terminated, may contain NUL bytes appended with buf_catn.

struct Buf {
  char *data;    // owned; data[len] == 0 after buf_init
  uint64_t len;  // text bytes, without the NUL
  uint64_t cap;  // allocation size
};

void buf_init(Buf *b);                                  // 64 bytes, empty text
void buf_free(Buf *b);                                  // releases data; all fields zero
void buf_catn(Buf *b, const void *bytes, size_t count); // appends count bytes
void buf_cat(Buf *b, const char *s);                    // appends a C string
void buf_printf(Buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void buf_reset(Buf *b);                                 // empties b (initialising it if needed)

// The inspection reply buffer. Every inspection or breakpoint-listing
// command calls reply_begin first and returns g_out.data at the end; the
// text stays valid until the next reply_begin.
extern Buf g_out;
const char *reply_begin(void);
uint64_t reply_number(void);  // replies begun so far

// ---------------------------------------------------------------------------
// Interface reference tracking. Every interface pointer obtained while the
// target is stopped (or inside a callback) is tracked and released in one
// sweep just before the target runs again.

void com_track(void *unk);                      // takes over one reference; null ignored
void com_release_tracked(void);                 // Release() every entry in tracking order; empties the list
void *com_qi(void *unk, const GUID &iid);       // QueryInterface + track; null on failure or null input
uint64_t com_tracked_count(void);               // entries currently tracked (for tests and soak checks)
uint64_t com_tracked_capacity(void);            // entries the list can hold before it grows again

// ---------------------------------------------------------------------------
// Real-number text as .NET's double.ToString() and float.ToString() print it
// (invariant culture): shortest round-trip digits (of a float when is_float),
// "1E+15", "1E-05", "-0", "NaN", "Infinity", "-Infinity".
void fmt_double(Buf *out, int is_float, double x);

// ---------------------------------------------------------------------------
// Decimal numbers as System.Decimal holds them: a 96-bit magnitude, a scale
// of 0 to 28 (the number is magnitude / 10^scale) and a sign. The operations
// compute as the runtime does: exact where the result fits, else rounded to
// nearest (ties to even) at the largest scale that fits.

struct Dec {
  uint64_t lo;     // low 64 bits of the magnitude
  uint32_t hi;     // high 32 bits
  uint8_t scale;   // 0..28
  uint8_t neg;     // 1 for a negative number (also -0)
};

// Results of the arithmetic: 0, or DEC_OVERFLOW when the magnitude exceeds
// 2^96 - 1, or DEC_DIVIDE_BY_ZERO.
inline constexpr int DEC_OVERFLOW = -1, DEC_DIVIDE_BY_ZERO = -2;
Dec dec_from_i64(int64_t x);
Dec dec_from_u64(uint64_t x);
int dec_from_double(double x, int digits, Dec *out);      // rounded to digits significant digits (the runtime: 15 from double, 7 from float); 0 or DEC_OVERFLOW
double dec_to_double(Dec d);
int dec_trunc(Dec d, uint64_t *magnitude);                // magnitude truncated toward zero; 0, or DEC_OVERFLOW beyond 64 bits
int dec_parse(const char *digits, Dec *out);              // "[digits][.digits][e[+-]digits]" rounded to fit; 0 or DEC_OVERFLOW
int dec_add(Dec a, Dec b, Dec *out);
int dec_sub(Dec a, Dec b, Dec *out);
int dec_mul(Dec a, Dec b, Dec *out);
int dec_div(Dec a, Dec b, Dec *out);
int dec_rem(Dec a, Dec b, Dec *out);
int dec_cmp(Dec a, Dec b);                                // -1, 0, 1 (-0 equals 0)
void dec_text(Buf *out, Dec d);                           // as decimal.ToString() prints it: "250.75", "-1.50", "0"

// ---------------------------------------------------------------------------
// Escaping of text from the target or its files before it reaches a
// terminal: every control character (C0, DEL, C1) is written as the value
// formatter writes it inside strings (\0 \t \n \r, else \uXXXX), a byte
// that starts no valid UTF-8 sequence as \xNN. With keep_lines, line feeds
// and tabs stay (for whole replies, whose lines are ours).

// Appends s[0..n) escaped to b.
void buf_cat_escaped(Buf *b, const char *s, size_t n, bool keep_lines);
// Bytes of s[0..n) before the first one that needs escaping (n when none does).
size_t esc_needed(const char *s, size_t n, bool keep_lines);
// Opens path for reading when it names a regular file (never a FIFO, device
// or directory, and without blocking in the open); null otherwise. fclose it.
FILE *open_regular(const char *path);
// The part of path after its last '/' or '\\' (document paths of symbols
// built on Windows use the latter), pointing into path.
const char *base_name(const char *path);

// Writes s to f escaped with keep_lines (a reply made of lines).
void esc_fputs(const char *s, FILE *f);
// s escaped (keep_lines false): s itself when nothing needs it, else a copy
// owned by the calling thread and valid until its eighth next call.
const char *esc(const char *s);
