// fuzz_eval.cpp - one expression through eval_expr with no frame selected:
// literals, operators, conversions and the errors of names that cannot be
// looked up. The same text must give the same result twice.
#include "eval/eval.h"
#include "tests/fuzz/fuzz_util.h"

// Longer texts only nest deeper, which the depth limit already covers.
static constexpr size_t MAX_TEXT = 4096;

int fuzz_eval(const uint8_t *data, size_t size) {
  if (size > MAX_TEXT) return 0;
  char *text = static_cast<char *>(kel_malloc(size + 1));
  if (!text) return 0;
  memcpy(text, data, size);  // kel_malloc zero-fills: text is terminated

  Buf first, second;
  buf_init(&first);
  buf_init(&second);
  int truth = -1, truth2 = -1;
  int rc = eval_expr(text, 0, &first, &truth);
  FUZZ_CHECK(rc == 0 || rc == -1);
  // A failure always says why; a success gives a value and a truth.
  if (rc == -1) FUZZ_CHECK(first.len > 0 && strlen(first.data) == first.len);
  if (rc == 0) FUZZ_CHECK(truth == 0 || truth == 1);
  int rc2 = eval_expr(text, 0, &second, &truth2);
  FUZZ_CHECK(rc2 == rc && truth2 == truth);
  FUZZ_CHECK(first.len == second.len && memcmp(first.data, second.data, first.len) == 0);
  buf_free(&first);
  buf_free(&second);

  // print and tree refuse politely while nothing is stopped.
  FUZZ_CHECK(tv_print(text, 0) != nullptr);
  FUZZ_CHECK(tv_tree(text, 0) != nullptr);
  com_release_tracked();
  kel_free(text);
  return 0;
}
