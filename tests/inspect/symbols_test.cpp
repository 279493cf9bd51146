// Display names and source positions from the built Vars program
// (tests/e2e/programs/Vars).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "inspect/inspect.h"

namespace {

// MethodDef column Name.
constexpr uint32_t kMethodName = 3;

class Symbols : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(VARS_DLL)) << "fixture not built: " << VARS_DLL;
    m = (Module *)xcalloc(1, sizeof(Module));
    snprintf(m->path, sizeof m->path, "%s", VARS_DLL);
    ASSERT_EQ(mod_pdb(m), 1);
    ASSERT_EQ(mod_pe(m), 1);
  }
  // Row of the first method called name whose type's short name starts with type_prefix.
  uint32_t method(const char *type_prefix, const char *name) {
    for (uint32_t r = 1; r <= m->pe.tables[MD_METHODDEF].rows; r++) {
      char type[512];
      md_type_short(&m->pe, md_type_of_method(&m->pe, r), type, sizeof type);
      if (strcmp(md_str(&m->pe, md_get(&m->pe, MD_METHODDEF, r, kMethodName)), name) == 0 &&
          strncmp(type, type_prefix, strlen(type_prefix)) == 0)
        return r;
    }
    return 0;
  }
  std::string display(uint32_t row) {
    char out[256];
    int n = method_display(m, row, out, sizeof out);
    EXPECT_EQ(n, (int)strlen(out));
    return out;
  }
  Module *m = nullptr;
};

TEST_F(Symbols, DisplayNames) {
  struct {
    const char *type, *method, *shown;
  } const cases[] = {
      {"Program", "<Main>$", "Program.Main"},
      {"Calc", "Mul", "Calc.Mul"},
      {"Calc.<RunAsync>d__", "MoveNext", "Calc.RunAsync"},
      {"Samples.<Evens>d__", "MoveNext", "Samples.Evens"},
      {"Samples.<>c__DisplayClass", "<Captures>b__0", "lambda in Samples.Captures"},
      {"Calc", ".ctor", "Calc.Calc"},
  };
  for (const auto &c : cases) {
    uint32_t row = method(c.type, c.method);
    ASSERT_NE(row, 0u) << c.type << "." << c.method;
    EXPECT_EQ(display(row), c.shown);
  }
  char small[8];
  method_display(m, method("Calc", "Mul"), small, sizeof small);
  EXPECT_STREQ(small, "Calc.Mu");
}

TEST_F(Symbols, LinesOfRealMethods) {
  uint32_t mul = method("Calc", "Mul");
  int count = 0;
  const SeqPoint *sps = mod_seqpoints(m, mul, &count);
  ASSERT_GT(count, 0);
  // Every visible point reports its own line, in the program's file.
  for (int i = 0; i < count; i++) {
    if (sps[i].hidden || (i + 1 < count && sps[i + 1].il_offset == sps[i].il_offset)) continue;
    int hidden = 5;
    const char *file = nullptr;
    EXPECT_EQ(frame_line_for(m, mul, sps[i].il_offset, &hidden, &file), sps[i].start_line);
    EXPECT_EQ(hidden, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(base_name(file), "Program.cs");
  }
  // The line holding "return product;".
  const char *file = nullptr;
  int hidden = 0;
  EXPECT_EQ(frame_line_for(m, mul, sps[count - 2].il_offset, &hidden, &file), 61);
}

TEST_F(Symbols, HiddenPointsAndGaps) {
  // A hand-made point list in the cache of one method: visible, hidden,
  // visible, and one naming a document the module does not have.
  uint32_t row = method("Calc", "Twice");
  static SeqPoint points[] = {
      {10, 5, 1, 5, 9, 1, 0},
      {20, SEQ_HIDDEN_LINE, 0, SEQ_HIDDEN_LINE, 0, 1, 1},
      {30, 8, 1, 8, 9, 1, 0},
      {40, 9, 1, 9, 9, 77, 0},
  };
  m->seqpoints[row] = points;
  m->nseqpoints[row] = 4;
  m->seq_loaded[row] = 1;
  struct {
    uint32_t offset;
    int line, hidden;
    bool has_file;
  } const cases[] = {
      {5, 0, 0, false},    // before the first point
      {10, 5, 0, true},
      {15, 5, 0, true},
      {20, 5, 1, true},    // hidden: the visible point before it
      {29, 5, 1, true},
      {30, 8, 0, true},
      {45, 9, 0, false},   // unknown document: a line but no file
  };
  for (const auto &c : cases) {
    int hidden = -1;
    const char *file = nullptr;
    EXPECT_EQ(frame_line_for(m, row, c.offset, &hidden, &file), c.line) << c.offset;
    EXPECT_EQ(hidden, c.hidden) << c.offset;
    EXPECT_EQ(file != nullptr, c.has_file) << c.offset;
  }
  static SeqPoint only_hidden[] = {{0, SEQ_HIDDEN_LINE, 0, SEQ_HIDDEN_LINE, 0, 1, 1}};
  m->seqpoints[row] = only_hidden;
  m->nseqpoints[row] = 1;
  int hidden = 0;
  const char *file = nullptr;
  EXPECT_EQ(frame_line_for(m, row, 4, &hidden, &file), 0);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(file, nullptr);
}

// The hoisted locals of an async method's state machine have scopes inside
// MoveNext; a method that is no state machine has none.
TEST_F(Symbols, HoistedLocalScopes) {
  uint32_t move_next = method("Calc.<RunAsync>d__", "MoveNext");
  ASSERT_NE(move_next, 0u);
  int count = 0;
  PdbScope *scopes = pdb_hoisted_scopes(&m->pdb, move_next, &count);
  ASSERT_NE(scopes, nullptr);
  EXPECT_GE(count, 2);  // before and after
  int seqs = 0;
  const SeqPoint *sps = mod_seqpoints(m, move_next, &seqs);
  ASSERT_GT(seqs, 0);
  for (int i = 0; i < count; i++) {
    EXPECT_LE(scopes[i].start, scopes[i].end);
    if (scopes[i].start != scopes[i].end) {
      EXPECT_LE(scopes[i].end, sps[seqs - 1].il_offset + 64u);
    }
  }
  kel_free(scopes);
  EXPECT_EQ(pdb_hoisted_scopes(&m->pdb, method("Calc", "Mul"), &count), nullptr);
  EXPECT_EQ(count, 0);
  uint32_t len = 7;
  EXPECT_EQ(pdb_tuple_names(&m->pdb, 1, &len), nullptr);  // Vars has no tuples
  EXPECT_EQ(len, 0u);
}

}  // namespace
