// cmdline.cpp - splitting a UTF-16 command line into program and argv.
//
// The program name ends at a blank (space, tab, CR) or, when quoted, at the
// next quote. The arguments after the first token are split at isspace()
// runs outside quotes; a quote toggles quoting and is dropped; n backslashes
// followed by a quote give n/2 backslashes, and the quote is literal when n
// is odd; backslashes not followed by a quote are literal. So every argument
// vector can be written as a command line and comes back unchanged.
//
// A lone low surrogate U+DC80..U+DCFF stands for the byte 0x80..0xFF that
// was not UTF-8 on the debugger's side and becomes that byte again.

#include "shim/shim.h"

static size_t bounded_length(const char16_t *line, size_t len) {
    if (!line)
        return 0;
    size_t n = 0;
    while (n < len && line[n] != 0)
        n++;
    return n;
}

static void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

std::string shim_utf8(const char16_t *line, size_t len) {
    size_t n = bounded_length(line, len);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        uint32_t u = line[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (line[i + 1] - 0xDC00));
            i++;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out += (char)(u - 0xDC00);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put_utf8(out, 0xFFFD);
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

// Blanks that end an unquoted program name (line feed is not one of them).
static bool is_name_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// isspace() of the C locale, which separates arguments.
static bool is_arg_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads one argument starting at s[i] (not a space) and moves i past it.
static std::string next_argument(const std::string &s, size_t &i) {
    std::string arg;
    bool quoted = false;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\') {
            size_t n = 0;
            while (i + n < s.size() && s[i + n] == '\\')
                n++;
            bool before_quote = i + n < s.size() && s[i + n] == '"';
            arg.append(before_quote ? n / 2 : n, '\\');
            i += n;
            if (before_quote && n % 2 == 1) {
                arg += '"';
                i++;
            }
        } else if (c == '"') {
            quoted = !quoted;
            i++;
        } else if (!quoted && is_arg_space(c)) {
            break;
        } else {
            arg += c;
            i++;
        }
    }
    return arg;
}

ShimCommandLine shim_split_command_line(const char16_t *line, size_t len) {
    ShimCommandLine cl;
    std::string s = shim_utf8(line, len);

    size_t i = 0;
    while (i < s.size() && is_name_blank(s[i]))
        i++;
    if (i < s.size() && s[i] == '"') {
        size_t end = s.find('"', i + 1);
        cl.program = s.substr(i + 1, end == std::string::npos ? std::string::npos : end - (i + 1));
    } else {
        size_t start = i;
        while (i < s.size() && !is_name_blank(s[i]))
            i++;
        cl.program = s.substr(start, i - start);
    }

    // argv[1..] come from what follows the first token, read with the
    // argument rules (quote-aware, \" escaped).
    size_t j = 0;
    while (j < s.size() && is_arg_space(s[j]))
        j++;
    if (j < s.size())
        (void)next_argument(s, j);
    for (;;) {
        while (j < s.size() && is_arg_space(s[j]))
            j++;
        if (j >= s.size())
            break;
        cl.args.push_back(next_argument(s, j));
    }
    return cl;
}
