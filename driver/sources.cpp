// sources.cpp - where source files are looked for (--source-map,
// --source-dir, set substitute-path) and the modules' symbols (info modules).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "modules/modules.h"
#include "support/support.h"

// Holds the option strings themselves, not copies, so they must stay valid until sources_start
// reads them.
static const char *g_source_dirs[MAX_OPTION_LIST];
static int g_nsource_dirs;

// Splits at the first '=', so "a=b=c" maps "a" to "b=c". An empty FROM is refused, while an empty
// TO is passed on.
void opt_source_map(CliOptions *, const char *v) {
  const char *eq = strchr(v, '=');
  if (!eq || eq == v) {
    fprintf(stderr, "tavrin: --source-map wants FROM=TO, not '%s'\n", v);
    return;
  }
  Buf from;
  buf_init(&from);
  buf_catn(&from, v, (size_t)(eq - v));
  src_map_add(from.data, eq + 1);
  buf_free(&from);
}

void opt_source_dir(CliOptions *, const char *v) {
  if (g_nsource_dirs < MAX_OPTION_LIST) g_source_dirs[g_nsource_dirs++] = v;
}

// Must run after the options are parsed, because the --source-dir list is read here once and in
// the order given.
void sources_start(const char *project_dir) {
  // Paths a deterministic build mapped to "/_/" are looked for under the
  // project, then the working directory, then each --source-dir.
  if (project_dir && *project_dir) src_root_add(project_dir);
  Buf cwd;
  buf_init(&cwd);
  // getcwd fails when the buffer is too short, so the size doubles from 256 until the path fits.
  // The last try is 2 MiB, the first size above 1 << 20; if that fails too, cwd stays empty and no
  // root is added for it.
  for (size_t size = 256;; size *= 2) {
    buf_reset(&cwd);
    char *room = (char *)xcalloc(size, 1);
    if (!room) break;
    bool got = getcwd(room, size) != nullptr;
    if (got) buf_cat(&cwd, room);
    kel_free(room);
    if (got || size > (1u << 20)) break;
  }
  if (cwd.len) src_root_add(cwd.data);
  buf_free(&cwd);
  for (int i = 0; i < g_nsource_dirs; i++) src_root_add(g_source_dirs[i]);
}

// Text from files and the target goes to the terminal with its control
// characters written as escapes.
static void cat_shown(Buf *out, const char *s) {
  // Read as unsigned so that UTF-8 bytes from 0x80 up don't compare as below 0x20; they pass
  // through unchanged, while ESC becomes \x1b.
  for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
    if (*p < 0x20 || *p == 0x7F) buf_printf(out, "\\x%02x", *p);
    else buf_catn(out, p, 1);
  }
}

// "FROM TO": two words; a word may be quoted to hold blanks.
static bool two_words(const char *arg, Buf *a, Buf *b) {
  // On failure the buffers may already hold the first word, so the caller frees both whatever the
  // result.
  Buf *words[2] = {a, b};
  const char *p = arg;
  for (Buf *w : words) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) return false;
    if (*p == '"') {
      const char *end = strchr(p + 1, '"');
      if (!end) return false;
      // Quotes can give an empty word: the final check refuses it as FROM but accepts it as TO.
      // There are no escapes, so a quoted word can't contain a quote.
      buf_catn(w, p + 1, (size_t)(end - p - 1));
      p = end + 1;
    } else {
      const char *end = p;
      while (*end && *end != ' ' && *end != '\t') end++;
      buf_catn(w, p, (size_t)(end - p));
      p = end;
    }
  }
  while (*p == ' ' || *p == '\t') p++;
  // Anything left after the second word, such as an unquoted path with a blank in it, fails the
  // whole command.
  return *p == 0 && a->len > 0;
}

void cmd_set_substitute_path(const char *arg, Buf *out) {
  Buf from, to;
  buf_init(&from);
  buf_init(&to);
  if (two_words(arg, &from, &to)) {
    src_map_add(from.data, to.data);
    mod_sources_changed();
    buf_cat(out, "  Source paths starting with ");
    cat_shown(out, from.data);
    buf_cat(out, " are looked for under ");
    cat_shown(out, to.data);
    buf_cat(out, "\n");
  } else {
    buf_cat(out, "  usage: set substitute-path FROM TO\n");
    cli_error();
  }
  buf_free(&from);
  buf_free(&to);
}

void cmd_show_substitute_path(const char *, Buf *out) {
  if (src_map_count() == 0) {
    buf_cat(out, "  (no substitute-path rules)\n");
    return;
  }
  for (int i = 0; i < src_map_count(); i++) {
    const char *from, *to;
    src_map_get(i, &from, &to);
    buf_cat(out, "  ");
    cat_shown(out, from);
    buf_cat(out, " -> ");
    cat_shown(out, to);
    buf_cat(out, "\n");
  }
}

void cmd_info_modules(const char *, Buf *out) {
  // Held for the whole listing, since both the count and the entries of g_mods are read; the early
  // return releases it too.
  std::lock_guard<std::mutex> lock(g_modmu);
  if (g_nmods == 0) {
    buf_cat(out, "  (no modules loaded)\n");
    return;
  }
  for (int i = 0; i < g_nmods; i++) {
    buf_cat(out, "  ");
    cat_shown(out, g_mods[i]->path);
    buf_cat(out, "  ");
    mod_symbols_reason(g_mods[i], out, cat_shown);
    buf_cat(out, "\n");
  }
}
