// sources.cpp - where a module's source documents are on this machine, and
// their texts for the listing.
//
// A document is looked up at its recorded path, then through the
// substitute-path rules (longest prefix first), then, for a path a
// deterministic build mapped to "/_/" (or "/_1/", ...), under each source
// root; the text embedded in the symbol file serves when no file is found.
// Each text is read once with the offsets of its lines, and read again only
// when the file's size, modification time or identity has changed.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <mutex>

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
  Module *module;        // the document this text belongs to, or null
  uint32_t doc;
  int embedded;          // the text is the one the symbol file embeds
  int checked;           // 1 once the file was compared with the document's checksum
  int differs;           // the file is not the one the program was built from
  int warned;            // the difference was reported
  int escape_said;       // a mapping's escape by ".." was reported
};

struct MapRule {
  char *from, *to;
};

MapRule *g_rules;
int g_nrules, g_rules_cap;
char **g_roots;
int g_nroots, g_roots_cap;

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

// Takes the bytes of b as t's text and indexes its lines; false (t freed)
// without memory for the index.
static bool adopt_text(SourceText *t, Buf *b) {
  t->data = b->data;
  t->size = b->len;
  if (!index_lines(t)) {
    text_free(t);
    return false;
  }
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
  return adopt_text(t, &b);
}

template <typename T>
bool grow(T **items, int *cap, int count) {
  if (count < *cap) return true;
  int n = *cap ? *cap * 2 : 8;
  auto *grown = (T *)kel_realloc(*items, sizeof(T) * (size_t)n);
  if (!grown) return false;
  *items = grown;
  *cap = n;
  return true;
}

CachedSource *find_cached(const char *path) {
  for (int i = 0; i < g_nsources; i++)
    if (strcmp(g_sources[i].path, path) == 0) return &g_sources[i];
  return nullptr;
}

CachedSource *add_cached(const char *path) {
  if (!grow(&g_sources, &g_sources_cap, g_nsources)) return nullptr;
  char *key = xdup(path);
  if (!key) return nullptr;
  CachedSource *c = &g_sources[g_nsources++];
  *c = CachedSource{};
  c->path = key;
  c->size = -1;
  return c;
}

bool readable(const char *path) { return path[0] && access(path, R_OK) == 0; }

// A "/_/" or "/_N/" prefix of a mapped path: its length, else 0.
size_t mapped_prefix(const char *path) {
  if (path[0] != '/' || path[1] != '_') return 0;
  size_t i = 2;
  while (path[i] >= '0' && path[i] <= '9') i++;
  return path[i] == '/' ? i + 1 : 0;
}

// dir + "/" + rest into out, with backslashes turned into slashes and rest
// normalised: "." and empty components dropped, ".." taking back the one
// before it. A rest that climbs out of dir ("../secret", "a/../../b") gives
// false: what a recorded path names through a mapping stays inside the
// mapping's directory.
bool join(Buf *out, const char *dir, const char *rest) {
  buf_reset(out);
  buf_cat(out, dir);
  if (out->len > 0 && out->data[out->len - 1] != '/') buf_cat(out, "/");
  const uint64_t base = out->len;
  const char *p = rest;
  while (*p) {
    while (*p == '/' || *p == '\\') p++;
    const char *end = p;
    while (*end && *end != '/' && *end != '\\') end++;
    size_t n = (size_t)(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      if (out->len == base) return false;
      uint64_t at = out->len;  // back to the start of the last component,
      while (at > base && out->data[at - 1] != '/') at--;
      if (at > base) at--;     // and the slash before it
      out->len = at;
      out->data[at] = 0;
    } else if (n > 0 && !(n == 1 && p[0] == '.')) {
      if (out->len > base && out->data[out->len - 1] != '/') buf_cat(out, "/");
      buf_catn(out, p, n);
    }
    p = end;
  }
  return true;
}

// A recorded path whose mapped part leaves the mapping's directory is said
// once and not looked up.
void refuse_escape(const char *recorded, const char *dir) {
  CachedSource *c = find_cached(recorded);
  if (!c) c = add_cached(recorded);
  if (c && c->escape_said) return;
  if (c) c->escape_said = 1;
  fprintf(stderr, "tavrin: source path %s leaves %s through '..'; not looked up there\n", esc(recorded), esc(dir));
}

// Whether path starts with the rule's prefix at a component boundary.
bool rule_applies(const MapRule &r, const char *path, const char **rest) {
  size_t n = strlen(r.from);
  if (n == 0 || strncmp(path, r.from, n) != 0) return false;
  char last = r.from[n - 1], next = path[n];
  if (last != '/' && last != '\\' && next != 0 && next != '/' && next != '\\') return false;
  *rest = path + n;
  return true;
}

// libcrypto is loaded on first use, not at tavrin's start: most sessions
// need a checksum only at their first stop, and src_checksums_ready loads it
// while the target starts. The digests are taken with the library's direct
// SHA-1 and SHA-256 functions where it still has them: the EVP interface
// loads its providers and configuration on first use, which costs about
// 2 ms and 2 MiB before the first stop for two hashes of a few kilobytes.
#ifndef TAVRIN_LIBCRYPTO
#define TAVRIN_LIBCRYPTO "libcrypto.so.3"
#endif

struct Crypto {
  // The direct functions; all null when the library lacks them.
  int (*sha1_init)(SHA_CTX *);
  int (*sha1_update)(SHA_CTX *, const void *, size_t);
  int (*sha1_final)(unsigned char *, SHA_CTX *);
  int (*sha256_init)(SHA256_CTX *);
  int (*sha256_update)(SHA256_CTX *, const void *, size_t);
  int (*sha256_final)(unsigned char *, SHA256_CTX *);
  // The EVP interface, used only without them.
  EVP_MD_CTX *(*ctx_new)(void);
  void (*ctx_free)(EVP_MD_CTX *);
  int (*init)(EVP_MD_CTX *, const EVP_MD *, ENGINE *);
  int (*update)(EVP_MD_CTX *, const void *, size_t);
  int (*final)(EVP_MD_CTX *, unsigned char *, unsigned int *);
  const EVP_MD *(*sha1)(void);
  const EVP_MD *(*sha256)(void);
  bool direct;
};

static Crypto g_crypto;
static bool g_crypto_ok;
static std::once_flag g_crypto_once;

template <typename F> static bool bind(void *lib, const char *name, F *fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  return *fn != nullptr;
}

static const Crypto *crypto(void) {
  std::call_once(g_crypto_once, [] {
    void *lib = dlopen(TAVRIN_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    Crypto &c = g_crypto;
    if (!lib) return;
    c.direct = bind(lib, "SHA1_Init", &c.sha1_init) && bind(lib, "SHA1_Update", &c.sha1_update) &&
               bind(lib, "SHA1_Final", &c.sha1_final) && bind(lib, "SHA256_Init", &c.sha256_init) &&
               bind(lib, "SHA256_Update", &c.sha256_update) && bind(lib, "SHA256_Final", &c.sha256_final);
    g_crypto_ok = c.direct || (bind(lib, "EVP_MD_CTX_new", &c.ctx_new) && bind(lib, "EVP_MD_CTX_free", &c.ctx_free) &&
                               bind(lib, "EVP_DigestInit_ex", &c.init) && bind(lib, "EVP_DigestUpdate", &c.update) &&
                               bind(lib, "EVP_DigestFinal_ex", &c.final) && bind(lib, "EVP_sha1", &c.sha1) &&
                               bind(lib, "EVP_sha256", &c.sha256));
  });
  return g_crypto_ok ? &g_crypto : nullptr;
}

static bool sha_direct(const Crypto *c, int kind, const char *data, uint64_t size, uint8_t *out, unsigned *len) {
  if (kind == 1) {
    SHA_CTX ctx;
    *len = SHA_DIGEST_LENGTH;
    return c->sha1_init(&ctx) == 1 && c->sha1_update(&ctx, data, (size_t)size) == 1 && c->sha1_final(out, &ctx) == 1;
  }
  SHA256_CTX ctx;
  *len = SHA256_DIGEST_LENGTH;
  return c->sha256_init(&ctx) == 1 && c->sha256_update(&ctx, data, (size_t)size) == 1 &&
         c->sha256_final(out, &ctx) == 1;
}

bool sha_of(int kind, const char *data, uint64_t size, uint8_t *out, unsigned *len) {
  const Crypto *c = crypto();
  if (c && c->direct) return sha_direct(c, kind, data, size, out, len);
  EVP_MD_CTX *ctx = c ? c->ctx_new() : nullptr;
  if (!ctx) return false;
  bool ok = c->init(ctx, kind == 1 ? c->sha1() : c->sha256(), nullptr) == 1 && c->update(ctx, data, (size_t)size) == 1 &&
            c->final(ctx, out, len) == 1;
  c->ctx_free(ctx);
  return ok;
}


// Compares a file read for a document with the checksum the build recorded.
void check_against_document(CachedSource *c) {
  c->checked = 1;
  c->differs = 0;
  if (!c->module || c->embedded) return;
  const uint8_t *want = nullptr;
  uint32_t want_len = 0;
  int kind = pdb_doc_hash(&c->module->pdb, c->doc, &want, &want_len);
  if (kind == 0) return;
  uint8_t got[EVP_MAX_MD_SIZE];
  unsigned got_len = 0;
  if (sha_of(kind, c->text.data, c->text.size, got, &got_len))
    c->differs = got_len != want_len || memcmp(got, want, want_len) != 0;
}

bool read_embedded(CachedSource *c) {
  SourceText *t = &c->text;
  Buf b;
  buf_init(&b);
  if (pdb_embedded_source(&c->module->pdb, c->doc, &b) != 1) {
    buf_free(&b);
    return false;
  }
  return adopt_text(t, &b);
}

}  // namespace

void src_checksums_ready(void) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // The first digests load the library and touch its tables (and, through
  // EVP where the direct functions are missing, its providers).
  sha_of(1, "", 0, out, &len);
  sha_of(2, "", 0, out, &len);
}

void src_map_add(const char *from, const char *to) {
  if (!from || !*from || !to) return;
  for (int i = 0; i < g_nrules; i++)
    if (strcmp(g_rules[i].from, from) == 0) {
      char *copy = xdup(to);
      if (!copy) return;
      kel_free(g_rules[i].to);
      g_rules[i].to = copy;
      return;
    }
  if (!grow(&g_rules, &g_rules_cap, g_nrules)) return;
  MapRule r{xdup(from), xdup(to)};
  if (!r.from || !r.to) {
    kel_free(r.from);
    kel_free(r.to);
    return;
  }
  // Longest prefix first; among equal lengths the earlier rule first.
  int at = g_nrules;
  while (at > 0 && strlen(g_rules[at - 1].from) < strlen(from)) at--;
  memmove(&g_rules[at + 1], &g_rules[at], sizeof(MapRule) * (size_t)(g_nrules - at));
  g_rules[at] = r;
  g_nrules++;
}

int src_map_count(void) { return g_nrules; }

void src_map_get(int i, const char **from, const char **to) {
  *from = i >= 0 && i < g_nrules ? g_rules[i].from : "";
  *to = i >= 0 && i < g_nrules ? g_rules[i].to : "";
}

void src_root_add(const char *dir) {
  if (!dir || !*dir) return;
  for (int i = 0; i < g_nroots; i++)
    if (strcmp(g_roots[i], dir) == 0) return;
  if (!grow(&g_roots, &g_roots_cap, g_nroots)) return;
  char *copy = xdup(dir);
  if (copy) g_roots[g_nroots++] = copy;
}

bool src_find(const char *recorded, Buf *found, bool (*same)(const char *file, void *ctx), void *ctx) {
  buf_reset(found);
  if (!recorded || !*recorded) return false;
  if (readable(recorded)) {
    buf_cat(found, recorded);
    return true;
  }
  for (int i = 0; i < g_nrules; i++) {
    const char *rest = nullptr;
    if (!rule_applies(g_rules[i], recorded, &rest)) continue;
    if (!join(found, g_rules[i].to, rest)) {
      refuse_escape(recorded, g_rules[i].to);
      continue;
    }
    if (readable(found->data)) return true;
  }
  size_t prefix = mapped_prefix(recorded);
  if (prefix) {
    // The mapped root stands for the folder the build ran under (the
    // project's, or the repository's above it): each root and the folders
    // above it are tried with the whole mapped part of the path. A file
    // found this way must be the one the document was built from.
    Buf dir;
    buf_init(&dir);
    for (int i = 0; i < g_nroots; i++) {
      buf_reset(&dir);
      buf_cat(&dir, g_roots[i]);
      for (;;) {
        if (!join(found, dir.data, recorded + prefix)) {
          refuse_escape(recorded, dir.data);
          break;
        }
        if (readable(found->data) && (!same || same(found->data, ctx))) {
          buf_free(&dir);
          return true;
        }
        char *slash = strrchr(dir.data, '/');
        if (!slash || slash == dir.data) break;
        *slash = 0;
        dir.len = (uint64_t)(slash - dir.data);
      }
    }
    buf_free(&dir);
  }
  buf_reset(found);
  return false;
}

bool src_same_as_document(const char *file, Module *m, uint32_t doc) {
  const uint8_t *want = nullptr;
  uint32_t want_len = 0;
  int kind = pdb_doc_hash(&m->pdb, doc, &want, &want_len);
  if (kind == 0) return true;
  SourceText t{};
  if (!read_file(file, &t)) return false;
  uint8_t got[EVP_MAX_MD_SIZE];
  unsigned got_len = 0;
  bool same = sha_of(kind, t.data, t.size, got, &got_len) && got_len == want_len && memcmp(got, want, want_len) == 0;
  text_free(&t);
  return same;
}

void src_note_document(const char *path, Module *m, uint32_t doc, int embedded) {
  if (!path || !*path) return;
  CachedSource *c = find_cached(path);
  if (!c) c = add_cached(path);
  if (!c) return;
  if (c->module == m && c->doc == doc && c->embedded == embedded) return;
  c->module = m;
  c->doc = doc;
  c->embedded = embedded;
  c->checked = 0;
}

bool src_differs_once(const char *path) {
  CachedSource *c = path ? find_cached(path) : nullptr;
  if (!c || !c->differs || c->warned) return false;
  c->warned = 1;
  return true;
}

const SourceText *src_text(const char *path) {
  if (!path || !*path) return nullptr;
  CachedSource *c = find_cached(path);
  struct stat st;
  if (stat(path, &st) != 0) {
    // Not on disk: the text the symbol file embeds, when this is its document.
    if (!c || !c->embedded || !c->module) return nullptr;
    if (c->size >= 0) return &c->text;
    text_free(&c->text);
    if (!read_embedded(c)) return nullptr;
    c->size = (int64_t)c->text.size;
    return &c->text;
  }
  if (c && c->size == st.st_size && c->mtime_sec == st.st_mtim.tv_sec && c->mtime_nsec == st.st_mtim.tv_nsec &&
      c->inode == (uint64_t)st.st_ino) {
    if (c->module && !c->checked) check_against_document(c);
    return &c->text;
  }
  if (!c) c = add_cached(path);
  if (!c) return nullptr;
  text_free(&c->text);
  c->size = -1;
  if (!read_file(path, &c->text)) return nullptr;
  c->size = st.st_size;
  c->mtime_sec = st.st_mtim.tv_sec;
  c->mtime_nsec = st.st_mtim.tv_nsec;
  c->inode = (uint64_t)st.st_ino;
  if (c->module) check_against_document(c);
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
