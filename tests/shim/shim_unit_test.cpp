// The shim's command-line splitting and /proc/<pid>/stat key parsing.

#include "shim/shim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

struct SplitCase {
    const char16_t *line;
    const char *program;
    std::vector<std::string> args;
};

const SplitCase SPLIT_CASES[] = {
    {u"dotnet app.dll", "dotnet", {"app.dll"}},
    {u"  \t\rdotnet   a  b\t c ", "dotnet", {"a", "b", "c"}},
    {u"\"/opt/my tools/run\" x", "/opt/my tools/run", {"x"}},
    {u"\"/unterminated name", "/unterminated name", {}},
    {u"p \"two words\"", "p", {"two words"}},
    {u"p a\"b c\"d", "p", {"ab cd"}},
    {u"p \"\" x", "p", {"", "x"}},
    {u"p \"\"", "p", {""}},
    {u"p a\\\"b", "p", {"a\"b"}},
    {u"p \"say \\\"hi\\\"\"", "p", {"say \"hi\""}},
    {u"p C:\\dir\\ x\\\\y", "p", {"C:\\dir\\", "x\\\\y"}},
    {u"p \"open ended", "p", {"open ended"}},
    {u"p a\nb\vc\fd", "p", {"a", "b", "c", "d"}},
    // The name ends only at space, tab or CR, but argv skips a first token
    // that ends at any isspace() character.
    {u"p\nq r", "p\nq", {"q", "r"}},
    {u"\"a b\"c d", "a b", {"d"}},
    {u"p trailing\\", "p", {"trailing\\"}},
    {u"p \\", "p", {"\\"}},
    {u"", "", {}},
    {u"   ", "", {}},
    {u"p h\u00e9llo \u4e16", "p", {"h\xc3\xa9llo", "\xe4\xb8\x96"}},
    {u"p \U0001F600 \xd800x", "p", {"\xf0\x9f\x98\x80", "\xef\xbf\xbdx"}},
    // Backslashes before a quote: 2n give n and a quote that toggles, 2n+1
    // give n and a literal quote.
    {u"p \"x \\\\\" c", "p", {"x \\", "c"}},
    {u"p a\\\\\\\"b", "p", {"a\\\"b"}},
    {u"p \\\\\\\\\"a b\"", "p", {"\\\\a b"}},
    // A lone U+DC80..U+DCFF is the byte it stands for; other lone surrogates are U+FFFD.
    {u"p \xdcff\xdc80 \xdc7f", "p", {"\xff\x80", "\xef\xbf\xbd"}},
};

TEST(ShimSplit, TableOfCommandLines) {
    for (const SplitCase &c : SPLIT_CASES) {
        std::u16string line = c.line;
        ShimCommandLine cl = shim_split_command_line(line.data(), line.size());
        EXPECT_EQ(cl.program, c.program) << "line index " << (&c - SPLIT_CASES);
        EXPECT_EQ(cl.args, c.args) << "line index " << (&c - SPLIT_CASES);
    }
}

TEST(ShimSplit, StopsAtTheLengthAndAtANul) {
    std::u16string line = u"p a b";
    EXPECT_EQ(shim_split_command_line(line.data(), 3).args, std::vector<std::string>{"a"});
    const char16_t with_nul[] = {u'p', u' ', u'a', 0, u'b', u'c'};
    EXPECT_EQ(shim_split_command_line(with_nul, 6).args, std::vector<std::string>{"a"});
    // Nothing is read past len, even without a terminator.
    const char16_t quote_at_end[] = {u'p', u' ', u'"'};
    EXPECT_EQ(shim_split_command_line(quote_at_end, 3).args, std::vector<std::string>{""});
    const char16_t backslash_at_end[] = {u'p', u' ', u'\\'};
    EXPECT_EQ(shim_split_command_line(backslash_at_end, 3).args, std::vector<std::string>{"\\"});
    const char16_t high_surrogate_at_end[] = {u'p', u' ', 0xD83D};
    EXPECT_EQ(shim_split_command_line(high_surrogate_at_end, 3).args, std::vector<std::string>{"\xef\xbf\xbd"});
    EXPECT_EQ(shim_split_command_line(nullptr, 10).program, "");
}

struct StatCase {
    const char *text;
    uint64_t key;
    char state;
};

const StatCase STAT_CASES[] = {
    {"4928 (dotnet) S 1 4928 4928 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 41601 1000 10 1844\n", 41601, 'S'},
    // A command name with spaces and parentheses of its own.
    {"12 (a) b) (c) Z 1 2 3 4 -5 6 7 8 9 10 11 12 13 -14 15 16 17 18 987654 1 2\n", 987654, 'Z'},
    {"12 (short) R 1 2 3\n", 0, 'R'},
    {"12 no parenthesis R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n", 0, 0},
    {"12 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 abc 1\n", 0, 'S'},
    {"", 0, 0},
    {"1 (x)", 0, 0},
};

TEST(ShimStat, TableOfStatLines) {
    for (const StatCase &c : STAT_CASES) {
        char state = '?';
        EXPECT_EQ(shim_parse_stat_key(c.text, strlen(c.text), &state), c.key) << c.text;
        EXPECT_EQ(state, c.state) << c.text;
    }
}

TEST(ShimStat, KeyOfALiveProcessAndOfNone) {
    uint64_t self = shim_process_key((uint32_t)getpid());
    EXPECT_NE(self, 0u);
    EXPECT_EQ(shim_process_key((uint32_t)getpid()), self);
    EXPECT_EQ(shim_process_key(0x7ffffff0u), 0u);
}

}  // namespace
