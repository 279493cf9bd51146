// Banner, backtrace, frame selection and locals over a hand-made frame table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inspect/inspect.h"

namespace {

// The tests fill the globals g_stop, g_frames and g_disp by hand and check the text that the
// inspect functions write from them, so no debugged program runs. A test sets the stop's kind and
// fields, appends records with add, innermost first, then passes sel to tv_banner, tv_backtrace or
// tv_locals. select turns a shown frame number into a record index and moves sel, as a front end
// would. Because this state is global, reset runs before and after each test; without it frames or
// a message would leak into the next one. The VarFieldCb tests at the end need no fixture, since
// they call var_field_cb on local arrays.
class FrameTable : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // The id list is freed before the memset, which would wipe the pointer to it and leak the
    // list.
    kel_free(g_stop.hit_ids);
    memset(&g_stop, 0, sizeof g_stop);
    frames_clear();
    sel = 0;
  }
  // Adds a record; one with a file is also a visible frame.
  static void add(const char *display, const char *file, int line) {
    // Room is made first because the new record lies one past those in use. A failed ASSERT_EQ
    // returns from add only; the calling test goes on.
    ASSERT_EQ(frames_reserve(g_nframes + 1), 0);
    FrameInfo &f = g_frames[g_nframes];
    memset(&f, 0, sizeof f);
    snprintf(f.name, sizeof f.name, "%s", display);
    f.named = 1;
    snprintf(f.file, sizeof f.file, "%s", file);
    f.line = line;
    // g_disp holds record indexes, not frames: records with file, without file, with file give
    // g_disp = {0, 2}.
    if (file[0]) g_disp[g_ndisp++] = g_nframes;
    g_nframes++;
    frames_full_view(false);  // the view numbers the records with a file
    // Each add moves the selection back to the innermost visible record, or to record 0 when none
    // is visible, so call select after the last add.
    sel = g_ndisp ? g_disp[0] : 0;
  }
  static void set_message(const std::u16string &text, uint32_t length = 0) {
    g_stop.has_message = 1;
    // At most STOP_MESSAGE_UNITS units are stored, while message_length keeps the full length. A
    // length above the stored count stands for a message fetched only in part; 0 means the text's
    // own size.
    g_stop.message_units = (uint32_t)std::min<size_t>(text.size(), STOP_MESSAGE_UNITS);
    std::copy(text.begin(), text.begin() + g_stop.message_units, g_stop.message);
    g_stop.message_length = length ? length : (uint32_t)text.size();
  }
  // The selection a front end keeps, and its "frame N".
  static inline int sel;
  // n counts shown frames, sel is a record index. A number that is not shown leaves sel as it was.
  static const char *select(int n) {
    int record = frames_shown_record(n);
    if (record < 0) return "no such frame";
    sel = record;
    return tv_banner(sel);
  }
  // A six-line Program.cs in a folder of the test's own (tests run in parallel).
  static std::string source() {
    std::string dir = std::string(SCRATCH_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    std::string path = dir + "/Program.cs";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << "a\nb\nc\nd\ne\nf\n";
    return path;
  }
};

// A frame is present on purpose: the finished banner must not mention it.
TEST_F(FrameTable, FinishedBanner) {
  g_stop.kind = STOP_FINISHED;
  add("Program.Main", "/x/Program.cs", 3);
  EXPECT_STREQ(tv_banner(sel), "Program finished");
}

// With no records at all, each view has its own fixed text instead of an empty reply.
TEST_F(FrameTable, NoManagedFrame) {
  g_stop.kind = STOP_PAUSE;
  EXPECT_STREQ(tv_banner(sel), "Paused (no managed frame)");
  EXPECT_STREQ(tv_backtrace(sel), "  (no frames)\n");
  EXPECT_STREQ(select(0), "no such frame");
  EXPECT_STREQ(tv_locals(sel), "  (no locals in scope)\n");
}

TEST_F(FrameTable, ExceptionReasonComesFirst) {
  std::string path = source();
  g_stop.kind = STOP_EXCEPTION;
  g_stop.catch_kind = CATCH_UNHANDLED;
  snprintf(g_stop.exception_type, sizeof g_stop.exception_type, "System.Exception");
  set_message(u"boom");
  add("Program.Main", path.c_str(), 1);
  EXPECT_EQ(std::string(tv_banner(sel)), "Unhandled exception: System.Exception: boom\n"
                                      "Paused at " + path + ":1 in Program.Main()\n"
                                      "Program.cs\n   1  \xE2\x96\xB6 a\n   2    b\n   3    c\n");
  // Only the record count goes to zero. The reason comes from g_stop, so it stays, and the
  // location gives way to the text for no frame.
  g_nframes = 0;
  EXPECT_STREQ(tv_banner(sel), "Unhandled exception: System.Exception: boom\nPaused (no managed frame)");
}

// The reason is written from the stop's fields: escaped for the banner, the
// message raw for an editor.
TEST_F(FrameTable, StopReasonFromFields) {
  struct Case {
    int32_t kind, catch_kind, in_handler;
    const char *type;
    std::u16string message;  // u"-": none readable
    uint32_t length;         // 0: the message's own
    const char *reason, *raw;
  };
  const std::u16string two_hundred_one(201, u'x');
  const Case cases[] = {
      {STOP_EXCEPTION, CATCH_UNHANDLED, 0, "System.Exception", u"boom", 0, "Unhandled exception: System.Exception: boom",
       "boom"},
      {STOP_EXCEPTION, CATCH_THROW, 0, "A.Bad", u"line one\nline \"two\"", 0,
       "Exception thrown: A.Bad: line one\\nline \"two\"", "line one\nline \"two\""},
      {STOP_EXCEPTION, CATCH_USER_UNHANDLED, 0, "A.Bad", u"", 0, "Exception unhandled in user code: A.Bad: ", ""},
      {STOP_EXCEPTION, CATCH_UNHANDLED, 0, "", u"-", 0, "Unhandled exception: exception", ""},
      {STOP_EXCEPTION, CATCH_UNHANDLED, 0, "A.\x1b[31mBad", u"\U0001F600 \xD800!", 0,
       "Unhandled exception: A.\\u001b[31mBad: \U0001F600 \xED\xA0\x80!", "\U0001F600 \xEF\xBF\xBD!"},
      {STOP_EXCEPTION, CATCH_UNHANDLED, 0, "A.Long", two_hundred_one, 9000, nullptr, nullptr},
      {STOP_STEP, 0, 1, "", u"-", 0, "Stepped into exception handler", ""},
      {STOP_STEP, 0, 0, "", u"-", 0, "", ""},
      {STOP_BREAKPOINT, 0, 0, "", u"-", 0, "", ""},
  };
  for (const Case &c : cases) {
    // Rows share g_stop, so the message and flags of the previous row must go first.
    reset();
    g_stop.kind = c.kind;
    g_stop.catch_kind = c.catch_kind;
    g_stop.in_handler = c.in_handler;
    snprintf(g_stop.exception_type, sizeof g_stop.exception_type, "%s", c.type);
    // -1 marks an exception whose message could not be read, 0 a stop that has none. An empty but
    // readable message is a third case: its reason still ends in a colon and a space.
    if (c.message == u"-") g_stop.has_message = c.kind == STOP_EXCEPTION ? -1 : 0;
    else set_message(c.message, c.length);
    Buf reason{}, raw{};
    buf_init(&reason);
    buf_init(&raw);
    stop_reason_text(&g_stop, &reason);
    stop_message_utf8(&g_stop, &raw);
    // Only the A.Long row has no reason text, because its expected value is built below.
    if (c.reason) {
      EXPECT_EQ(std::string(reason.data, reason.len), c.reason) << c.type;
      EXPECT_EQ(std::string(raw.data, raw.len), c.raw) << c.type;
    } else {
      // 200 units shown, then one mark for the cut there and one for the
      // part of the message that was never fetched.
      EXPECT_EQ(std::string(reason.data, reason.len),
                "Unhandled exception: A.Long: " + std::string(200, 'x') + "\xE2\x80\xA6\xE2\x80\xA6");
      // The raw message holds all 201 stored units, one byte each, without the cut at 200 and
      // without the marks.
      EXPECT_EQ(raw.len, 201u);
    }
    buf_free(&reason);
    buf_free(&raw);
  }
  // Where it was thrown, when those frames are gone.
  reset();
  // The stop has no frames here, so the place of the throw can come only from thrown_at. That line
  // shows the file's base name, unlike "Paused at", which prints the whole path.
  g_stop.kind = STOP_EXCEPTION;
  g_stop.catch_kind = CATCH_UNHANDLED;
  snprintf(g_stop.exception_type, sizeof g_stop.exception_type, "System.Exception");
  set_message(u"boom");
  g_stop.has_thrown_at = 1;
  snprintf(g_stop.thrown_at.display, sizeof g_stop.thrown_at.display, "Worker.Run");
  g_stop.thrown_at.file = "/src/app/Worker.cs";
  g_stop.thrown_at.line = 12;
  EXPECT_STREQ(tv_banner(sel), "Unhandled exception: System.Exception: boom\nthrown at Worker.Run() in Worker.cs:12\n"
                               "Paused (no managed frame)");
}

TEST_F(FrameTable, HitIdsGrow) {
  // Checking both the first and the last id shows that growing the list keeps what was already in
  // it.
  for (int32_t id = 1; id <= 100; id++) ASSERT_TRUE(stop_add_hit(&g_stop, id));
  ASSERT_EQ(g_stop.nhit_ids, 100);
  EXPECT_EQ(g_stop.hit_ids[0], 1);
  EXPECT_EQ(g_stop.hit_ids[99], 100);
}

TEST_F(FrameTable, FrameWithoutFileOrReadableSource) {
  g_stop.kind = STOP_BREAKPOINT;
  // An empty file name prints as "?", and there is no listing.
  add("System.Linq.Enumerable.First", "", 0);
  EXPECT_STREQ(tv_banner(sel), "Paused at ?:0 in System.Linq.Enumerable.First()\n");
  reset();
  // The path is known but cannot be read, so the location line stands alone. reset has also zeroed
  // the kind, and the banner still begins with "Paused at".
  add("Program.Main", "/nonexistent/Program.cs", 7);
  EXPECT_STREQ(tv_banner(sel), "Paused at /nonexistent/Program.cs:7 in Program.Main()\n");
}

TEST_F(FrameTable, BacktraceAndSelectionCountVisibleFramesOnly) {
  std::string path = source();
  g_stop.kind = STOP_BREAKPOINT;
  add("Shop.Count", path.c_str(), 5);
  add("System.Linq.Enumerable.Sum", "", 0);
  add("Program.Main", path.c_str(), 2);
  EXPECT_EQ(std::string(tv_backtrace(sel)), "*#0 Shop.Count() at " + path + ":5\n"
                                         "   [External Code]\n"
                                         " #1 Program.Main() at " + path + ":2\n");
  EXPECT_EQ(std::string(select(1)), "Paused at " + path + ":2 in Program.Main()\n"
                                      "Program.cs\n   1    a\n   2  \xE2\x96\xB6 b\n   3    c\n   4    d\n");
  // Shown frame 1 is record 2, because record 1 has no file and takes no number.
  EXPECT_EQ(sel, 2);
  EXPECT_EQ(std::string(tv_backtrace(sel)), " #0 Shop.Count() at " + path + ":5\n"
                                         "   [External Code]\n"
                                         "*#1 Program.Main() at " + path + ":2\n");
  // 2 is a valid record index but not a shown number, so it must be refused just like 9 and -1.
  for (int bad : {2, 9, -1}) {
    EXPECT_STREQ(select(bad), "no such frame") << bad;
    EXPECT_EQ(sel, 2) << bad;
  }
}

TEST_F(FrameTable, LongStacksShowBothEndsAndTheSelection) {
  for (int i = 0; i < 1000; i++) add(("F.M" + std::to_string(i)).c_str(), "/x/P.cs", i + 1);
  // Splits at line feeds; text after the last one would be dropped, so each reply line has to end
  // in one.
  auto lines = [](const char *reply) {
    std::vector<std::string> out;
    std::string text = reply;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(text.substr(at, nl - at));
    return out;
  };
  std::vector<std::string> shown = lines(tv_backtrace(sel));
  // 31 lines are the first 20 frames, one gap line and the last 10; 1000 - 30 leaves the 970 in
  // the gap.
  ASSERT_EQ(shown.size(), 31u);
  EXPECT_EQ(shown[0], "*#0 F.M0() at /x/P.cs:1");
  EXPECT_EQ(shown[19], " #19 F.M19() at /x/P.cs:20");
  EXPECT_EQ(shown[20], "  \xE2\x80\xA6 970 more frames");
  EXPECT_EQ(shown[30], " #999 F.M999() at /x/P.cs:1000");
  // Any frame can be selected, and the backtrace keeps it in sight.
  EXPECT_NE(std::string(select(500)).find("in F.M500()"), std::string::npos);
  shown = lines(tv_backtrace(sel));
  // The selected frame splits the gap: 20 + 1 + 1 + 1 + 10 = 33 lines. Frames 20 to 499 make 480,
  // frames 501 to 989 make 489.
  ASSERT_EQ(shown.size(), 33u);
  EXPECT_EQ(shown[20], "  \xE2\x80\xA6 480 more frames");
  EXPECT_EQ(shown[21], "*#500 F.M500() at /x/P.cs:501");
  EXPECT_EQ(shown[22], "  \xE2\x80\xA6 489 more frames");
  // A positive count takes frames from the inner end and says that more follow.
  shown = lines(tv_backtrace_opts(0, 2, sel));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2], "(More stack frames follow...)");
  // A negative count takes them from the outer end. Frame 500 is still selected, but an explicit
  // range does not add it.
  shown = lines(tv_backtrace_opts(0, -1, sel));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], " #999 F.M999() at /x/P.cs:1000");
}

TEST_F(FrameTable, NoVisibleFrameKeepsInnermostSelected) {
  add("System.Threading.Monitor.Wait", "", 0);
  add("System.Threading.Thread.Sleep", "", 0);
  sel = 0;
  // Two records fold into one line that carries no selection mark, yet the banner below still
  // describes record 0.
  EXPECT_STREQ(tv_backtrace(sel), "   [External Code]\n");
  EXPECT_STREQ(select(0), "no such frame");
  EXPECT_STREQ(tv_banner(sel), "Paused at ?:0 in System.Threading.Monitor.Wait()\n");
  // A frame without a module has no variables.
  EXPECT_STREQ(tv_locals(sel), "  (no locals in scope)\n");
}

// Each run of frames without source is one line where it stands; the full
// view numbers them, and names their module.
TEST_F(FrameTable, ExternalCodeRunsAndTheFullView) {
  std::string path = source();
  add("List<int>.ForEach", "", 0);
  add("lambda in Program.Main", path.c_str(), 3);
  add("Enumerable.Select", "", 0);
  add("Enumerable.ToList", "", 0);
  add("Program.Main", path.c_str(), 2);
  add("Program.<Main>", "", 0);
  EXPECT_EQ(std::string(tv_backtrace(sel)), "   [External Code]\n"
                                             "*#0 lambda in Program.Main() at " + path + ":3\n"
                                             "   [External Code]\n"
                                             " #1 Program.Main() at " + path + ":2\n"
                                             "   [External Code]\n");
  // sel stays at record 1 throughout. Its number changes from #0 to #1 because the full view
  // counts each record, which makes the number equal to the record index here.
  frames_full_view(true);
  EXPECT_EQ(std::string(tv_backtrace(sel)), " #0 List<int>.ForEach() from ?\n"
                                             "*#1 lambda in Program.Main() at " + path + ":3\n"
                                             " #2 Enumerable.Select() from ?\n"
                                             " #3 Enumerable.ToList() from ?\n"
                                             " #4 Program.Main() at " + path + ":2\n"
                                             " #5 Program.<Main>() from ?\n");
  EXPECT_STREQ(select(3), "Paused at ?:0 in Enumerable.ToList()\n");
  // The next stop starts from the setting again.
  frames_clear();
  // Clearing the frames must also drop the view, or its entries would point at records that are
  // gone.
  EXPECT_EQ(g_nview, 0);
}

struct FieldCase {
  const char *field;
  const char *var;  // null: skipped
};

// A field named "<name>5__2" yields name, "<>4__this" yields this, and the other names starting
// with "<>" are skipped, as is one with no closing bracket. Plain names pass unchanged. The
// closing bracket may be at most 90 bytes after the opening one, so an 89-byte name is accepted
// and a 90-byte name is not.
TEST(VarFieldCb, CompilerNamesBecomeSourceNames) {
  std::string far_close = "<" + std::string(89, 'a') + ">x";   // '>' 90 bytes after '<'
  std::string too_far = "<" + std::string(90, 'a') + ">x";     // 91 bytes
  const FieldCase cases[] = {
      {"<>4__this", "this"},
      {"<>1__state", nullptr},
      {"<>t__builder", nullptr},
      {"<>u__1", nullptr},
      {"<>2__current", nullptr},
      {"<>3__limit", nullptr},
      {"<total>5__2", "total"},
      {"<i>5__1", "i"},
      {"<unclosed", nullptr},
      {far_close.c_str(), nullptr},  // replaced below
      {too_far.c_str(), nullptr},
      {"seed", "seed"},
      {"label", "label"},
  };
  std::string far_name(89, 'a');
  // No object stands behind this address: the callback may store the pointer but must not call
  // through it.
  auto *fake = reinterpret_cast<ICorDebugValue *>(0x1000);
  for (const FieldCase &c : cases) {
    FrameVar vars[2] = {};
    VarWalk state{vars, 0, 2, false};
    // A skipped field also returns 0, so the walk goes on to the next one.
    EXPECT_EQ(var_field_cb(&state, c.field, fake), 0) << c.field;
    // The far_close row is recognised by its pointer, not its text; its null in the table does not
    // mean skipped.
    const char *want = c.field == far_close.c_str() ? far_name.c_str() : c.var;
    if (!want) {
      EXPECT_EQ(state.count, 0) << c.field;
    } else {
      ASSERT_EQ(state.count, 1) << c.field;
      EXPECT_STREQ(vars[0].name, want);
      EXPECT_EQ(vars[0].value, fake);
    }
  }
}

TEST(VarFieldCb, StopsAtCapacityAndCutsNames) {
  FrameVar vars[1] = {};
  VarWalk state{vars, 0, 1, false};
  auto *fake = reinterpret_cast<ICorDebugValue *>(0x1000);
  std::string longer(200, 'n');
  EXPECT_EQ(var_field_cb(&state, longer.c_str(), fake), 0);
  // The 200-byte name is cut to 95 bytes plus the terminator.
  EXPECT_EQ(strlen(vars[0].name), 95u);
  // 1 tells the walk to stop: the single slot is taken, and count must not pass the capacity.
  EXPECT_EQ(var_field_cb(&state, "next", fake), 1);
  EXPECT_EQ(state.count, 1);
}

}  // namespace
