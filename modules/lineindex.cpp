// lineindex.cpp - per-document line index of a module: the visible sequence
// points of one source document ordered by start line, so that choosing a
// breakpoint's line and the methods that have code on it reads only that
// document's points, and a later breakpoint in the same file reads none.
//
// Only methods whose MethodDebugInformation names the document are decoded
// for it, plus the methods that name no document there (their points may
// lie in several documents, which only their blob tells).

#include <algorithm>

#include "modules/modules.h"
#include "support/support.h"

static constexpr uint32_t MDI_DOCUMENT = 0, MDI_SEQUENCE_POINTS = 1;

// Sorts the module's method rows by the document their debug information
// names, once: doc_first[d] .. doc_first[d + 1] index doc_methods; rows that
// name no document but have points come last, from doc_first[ndocs + 1].
bool mod_group_methods(Module *m) {
  if (m->doc_first) return true;
  uint32_t ndocs = (uint32_t)m->ndocs, n = m->nmethods;
  uint32_t *first = (uint32_t *)xcalloc((size_t)ndocs + 3, sizeof(uint32_t));
  uint32_t *rows = (uint32_t *)xcalloc((size_t)n + 1, sizeof(uint32_t));
  uint32_t *fill = (uint32_t *)xcalloc((size_t)ndocs + 2, sizeof(uint32_t));
  uint32_t *slots = (uint32_t *)xcalloc((size_t)n + 1, sizeof(uint32_t));
  if (!first || !rows || !fill || !slots) {
    kel_free(first);
    kel_free(rows);
    kel_free(fill);
    kel_free(slots);
    return false;
  }
  // Slot of a method: its document, ndocs + 1 for "several or unknown",
  // none when it has no sequence points at all.
  auto slot_of = [&](uint32_t k) -> uint32_t {
    uint32_t doc = md_get(&m->pdb, MD_METHODDEBUGINFO, k, MDI_DOCUMENT);
    if (doc >= 1 && doc <= ndocs) return doc;
    if (md_get(&m->pdb, MD_METHODDEBUGINFO, k, MDI_SEQUENCE_POINTS) == 0) return 0;
    return ndocs + 1;
  };
  // Each row's slot is read once (a module may have tens of thousands).
  for (uint32_t k = 1; k <= n; k++)
    if (uint32_t s = slots[k] = slot_of(k)) first[s + 1]++;
  for (uint32_t s = 1; s <= ndocs + 2; s++) first[s] += first[s - 1];
  for (uint32_t k = 1; k <= n; k++)
    if (uint32_t s = slots[k]) rows[first[s] + fill[s]++] = k;
  kel_free(fill);
  kel_free(slots);
  m->doc_first = first;
  m->doc_methods = rows;
  return true;
}

static bool line_order(const LinePoint &a, const LinePoint &b) {
  if (a.start_line != b.start_line) return a.start_line < b.start_line;
  if (a.method_row != b.method_row) return a.method_row < b.method_row;
  return a.il_offset < b.il_offset;
}

// Appends the visible points of method k that lie in document doc.
static bool add_points(Module *m, uint32_t k, uint32_t doc, DocLines *dl, int *cap) {
  int count = 0;
  const SeqPoint *sps = mod_seqpoints(m, k, &count);
  for (int i = 0; i < count; i++) {
    const SeqPoint &sp = sps[i];
    if (sp.hidden || sp.document != doc) continue;
    if (dl->npoints == *cap) {
      int grown = *cap ? *cap * 2 : 64;
      auto *p = (LinePoint *)kel_realloc(dl->points, sizeof(LinePoint) * (size_t)grown);
      if (!p) return false;
      dl->points = p;
      *cap = grown;
    }
    dl->points[dl->npoints++] = LinePoint{sp.start_line, sp.end_line, k, sp.il_offset};
    int32_t span = sp.end_line - sp.start_line;
    if (span > dl->max_span) dl->max_span = span;
  }
  return true;
}

const DocLines *mod_doc_lines(Module *m, uint32_t doc) {
  if (!mod_pdb(m) || doc < 1 || doc > (uint32_t)m->ndocs || !m->doc_lines) return nullptr;
  DocLines *dl = &m->doc_lines[doc];
  if (dl->built) return dl;
  if (!mod_group_methods(m)) return nullptr;
  int cap = 0;
  bool ok = true;
  uint32_t several = (uint32_t)m->ndocs + 1;
  for (uint32_t i = m->doc_first[doc]; ok && i < m->doc_first[doc + 1]; i++)
    ok = add_points(m, m->doc_methods[i], doc, dl, &cap);
  for (uint32_t i = m->doc_first[several]; ok && i < m->doc_first[several + 1]; i++)
    ok = add_points(m, m->doc_methods[i], doc, dl, &cap);
  if (!ok) {
    kel_free(dl->points);
    *dl = DocLines{};
    return nullptr;
  }
  std::sort(dl->points, dl->points + dl->npoints, line_order);
  dl->built = 1;
  return dl;
}

// Index of the first point of dl that starts after line.
static int first_after(const DocLines *dl, int64_t line) {
  const LinePoint *begin = dl->points, *end = dl->points + dl->npoints;
  return (int)(std::upper_bound(begin, end, line,
                                [](int64_t l, const LinePoint &p) { return l < p.start_line; }) -
               dl->points);
}

int32_t doc_lines_choose(const DocLines *dl, int32_t line, int64_t *distance) {
  int after = first_after(dl, line);
  // Among the points that cover the line the latest-starting wins, so a
  // lambda body on the line beats the statement that holds it. No point
  // starting before line - max_span can reach the line.
  for (int i = after - 1; i >= 0 && (int64_t)dl->points[i].start_line >= (int64_t)line - dl->max_span; i--) {
    if (dl->points[i].end_line >= line) {
      *distance = 0;
      return dl->points[i].start_line;
    }
  }
  if (after < dl->npoints) {
    *distance = (int64_t)dl->points[after].start_line - line;
    return dl->points[after].start_line;
  }
  return -1;
}

int doc_lines_on(const DocLines *dl, int32_t line, int *count) {
  int from = first_after(dl, (int64_t)line - 1);
  int to = first_after(dl, line);
  *count = to - from;
  return from;
}
