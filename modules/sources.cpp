// sources.cpp - source texts for the listing: each file is read once with
// the offsets of its lines, and read again only when its size or
// modification time (or the file itself) has changed, so a stop lists its lines without
// rescanning the file from its first line.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "modules/modules.h"
#include "support/support.h"

namespace {

struct CachedSource {
  char *path;
  SourceText text;
  int64_t size, mtime_sec, mtime_nsec;
  uint64_t inode;
};

CachedSource *g_sources;
int g_nsources, g_sources_cap;

void text_free(SourceText *t) {
  kel_free(t->data);
  kel_free(t->line_start);
  *t = SourceText{};
}

// Splits data at line feeds. The text after the last line feed is a line
// only when it is not empty.
bool index_lines(SourceText *t) {
  int n = 0;
  for (uint64_t i = 0; i < t->size; i++) n += t->data[i] == '\n';
  if (t->size > 0 && t->data[t->size - 1] != '\n') n++;
  t->line_start = (uint64_t *)xcalloc((size_t)n + 1, sizeof(uint64_t));
  if (!t->line_start) return false;
  int k = 0;
  t->line_start[k++] = 0;
  for (uint64_t i = 0; i < t->size && k <= n; i++)
    if (t->data[i] == '\n') t->line_start[k++] = i + 1;
  // Entry n is where the text after the last line ends.
  t->line_start[n] = t->size;
  t->nlines = n;
  return true;
}

bool read_file(const char *path, SourceText *t) {
  FILE *f = open_regular(path);
  if (!f) return false;
  Buf b;
  buf_init(&b);
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) buf_catn(&b, chunk, got);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    buf_free(&b);
    return false;
  }
  t->data = b.data;
  t->size = b.len;
  if (!index_lines(t)) {
    text_free(t);
    return false;
  }
  return true;
}

}  // namespace

const SourceText *src_text(const char *path) {
  if (!path || !*path) return nullptr;
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  CachedSource *c = nullptr;
  for (int i = 0; i < g_nsources && !c; i++)
    if (strcmp(g_sources[i].path, path) == 0) c = &g_sources[i];
  if (c && c->size == st.st_size && c->mtime_sec == st.st_mtim.tv_sec && c->mtime_nsec == st.st_mtim.tv_nsec &&
      c->inode == (uint64_t)st.st_ino)
    return &c->text;
  if (!c) {
    if (g_nsources == g_sources_cap) {
      int cap = g_sources_cap ? g_sources_cap * 2 : 8;
      auto *grown = (CachedSource *)kel_realloc(g_sources, sizeof(CachedSource) * (size_t)cap);
      if (!grown) return nullptr;
      g_sources = grown;
      g_sources_cap = cap;
    }
    char *key = xdup(path);
    if (!key) return nullptr;
    c = &g_sources[g_nsources++];
    *c = CachedSource{};
    c->path = key;
  }
  text_free(&c->text);
  c->size = -1;
  if (!read_file(path, &c->text)) return nullptr;
  c->size = st.st_size;
  c->mtime_sec = st.st_mtim.tv_sec;
  c->mtime_nsec = st.st_mtim.tv_nsec;
  c->inode = (uint64_t)st.st_ino;
  return &c->text;
}

const char *src_line(const SourceText *t, int line, size_t *len) {
  *len = 0;
  if (!t || line < 1 || line > t->nlines) return nullptr;
  uint64_t from = t->line_start[line - 1], to = t->line_start[line];
  // Every line but an unterminated last one ends in its line feed.
  if (to > from && t->data[to - 1] == '\n') to--;
  *len = (size_t)(to - from);
  return t->data + from;
}
