// catch.cpp - exception breakpoints: catch throw|user-unhandled|unhandled|off,
// delete catch N, info catch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "runtime/runtime.h"
#include "support/support.h"

// Turns the text of the catch commands into Catchpoint records for the runtime's tv_catch
// functions, and prints such records back in the same syntax. CATCH_KINDS serves both directions:
// parse_catch goes from word to kind, kind_word from kind to word. The runtime keeps the
// catchpoints; cmd_catch fills a local record and adds it only after the whole line has parsed, so
// a rejected line changes nothing.
struct CatchKind {
  const char *word;
  int32_t kind;
};
// No kind in this table may be 0, because parse_catch takes a zero kind to mean that no word
// matched.
static constexpr CatchKind CATCH_KINDS[] = {
    {"throw", CATCH_THROW},
    {"user-unhandled", CATCH_USER_UNHANDLED},
    {"unhandled", CATCH_UNHANDLED},
};

static const char *kind_word(int32_t kind) {
  for (const CatchKind &k : CATCH_KINDS)
    if (k.kind == kind) return k.word;
  return "?";
}

// Writes the parts in the order parse_catch reads them, for example "throw --all My.Error if x >
// 1".
static void describe(const Catchpoint *c, Buf *out) {
  buf_cat(out, kind_word(c->kind));
  if (c->all) buf_cat(out, " --all");
  for (int i = 0; i < c->ntypes; i++) buf_printf(out, " %s", c->types[i]);
  if (c->cond[0]) buf_printf(out, " if %s", c->cond);
}

// The next blank-separated word of *s (cut to cap), advancing *s; false at the end.
static bool next_word(const char **s, char *word, size_t cap) {
  const char *p = *s;
  while (*p == ' ' || *p == '\t') p++;
  if (!*p) return false;
  size_t n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '\t') n++;
  // Only the copy is cut to cap; *s moves past the whole word, so the tail of a long one is not
  // read as another word.
  snprintf(word, cap, "%.*s", (int)n, p);
  *s = p + n;
  return true;
}

// Parses "KIND [--all] [TYPE...] [if COND]" into c; null, or the one-line error.
static const char *parse_catch(const char *arg, Catchpoint *c, Buf *notes) {
  memset(c, 0, sizeof *c);
  // The first " if " splits the line: "throw My.Error if x > 1" gives the head "throw My.Error"
  // and the condition "x > 1". A later " if " stays part of the condition.
  const char *cond = strstr(arg, " if ");
  size_t len = strlen(arg);
  // A final " if" has no blank after it and escapes the search above; without this test it would
  // be read as a type name.
  if (!cond && len >= 3 && strcmp(arg + len - 3, " if") == 0) return "catch: expected a condition after if";
  size_t head_len = cond ? (size_t)(cond - arg) : len;
  if (cond) {
    cond += 4;
    while (*cond == ' ') cond++;
    if (!*cond) return "catch: expected a condition after if";
    // Refused rather than cut, since a shortened condition would be a different one.
    if (strlen(cond) >= sizeof c->cond) return "catch: condition too long";
    snprintf(c->cond, sizeof c->cond, "%s", cond);
  }
  char head[2048];
  if (head_len >= sizeof head) return "catch: line too long";
  snprintf(head, sizeof head, "%.*s", (int)head_len, arg);
  const char *p = head;
  char word[512];
  if (!next_word(&p, word, sizeof word)) return "catch: expected throw, user-unhandled, unhandled or off";
  for (const CatchKind &k : CATCH_KINDS)
    if (strcmp(word, k.word) == 0) c->kind = k.kind;
  if (!c->kind) return "catch: expected throw, user-unhandled, unhandled or off";
  while (next_word(&p, word, sizeof word)) {
    if (word[0] == '-') {
      // --all may stand before, between or after the types, but only throw accepts it.
      if (strcmp(word, "--all") != 0 || c->kind != CATCH_THROW) return "catch: unknown option";
      c->all = 1;
      continue;
    }
    if (c->kind == CATCH_UNHANDLED) return "catch: unhandled takes no type";
    if (c->ntypes == MAX_CATCH_TYPES) return "catch: at most 8 types";
    char full[512];
    // 1 means full holds the type's full name, 2 that the name is ambiguous, and 0 that no loaded
    // type has it, in which case the word is stored as typed.
    int found = catch_type_lookup(word, full, sizeof full);
    if (found == 2) return "catch: a type name that several loaded types share; give its full name";
    if (found == 0) buf_printf(notes, "  No type %s is loaded yet; it stays pending\n", word);
    snprintf(c->types[c->ntypes++], sizeof c->types[0], "%s", found == 1 ? full : word);
  }
  return nullptr;
}

void cmd_catch(const char *arg, Buf *out) {
  if (!*arg) {
    buf_cat(out, "  catch: expected throw, user-unhandled, unhandled or off\n");
    return;
  }
  if (strcmp(arg, "off") == 0) {
    tv_catch_clear();
    buf_cat(out, "  Deleted all catchpoints\n");
    return;
  }
  Catchpoint c;
  Buf notes{};
  buf_init(&notes);
  const char *error = parse_catch(arg, &c, &notes);
  // The notes are dropped on an error, so nothing is said to stay pending when no catchpoint was
  // added.
  if (error) {
    buf_printf(out, "  %s\n", error);
  } else {
    int n = tv_catch_add(&c);
    if (n < 0) {
      buf_cat(out, "  catch: out of memory\n");
    } else {
      buf_cat(out, notes.data);
      buf_printf(out, "  Catchpoint %d: ", n);
      describe(&c, out);
      buf_cat(out, "\n");
    }
  }
  buf_free(&notes);
}

void cmd_delete_catch(const char *arg, Buf *out) {
  int n = 0;
  if (!read_int(arg, &n) || n <= 0) {
    buf_cat(out, "  delete catch: expected a catchpoint number\n");
    return;
  }
  if (tv_catch_delete(n) == 0) buf_printf(out, "  Deleted catchpoint %d\n", n);
  else buf_printf(out, "  No catchpoint %d\n", n);
}

void cmd_info_catch(const char *, Buf *out) {
  // The first call only counts, to size the array; the second fills it, and its result bounds the
  // loop.
  int n = tv_catch_list(nullptr, 0);
  if (n == 0) {
    buf_cat(out, "  (no catchpoints)\n");
    return;
  }
  auto *list = (Catchpoint *)xcalloc((size_t)n, sizeof(Catchpoint));
  if (!list) return;
  n = tv_catch_list(list, n);
  for (int i = 0; i < n; i++) {
    buf_printf(out, "  %d. ", list[i].number);
    describe(&list[i], out);
    buf_printf(out, "  (hit %d)\n", list[i].hits);
  }
  kel_free(list);
}
