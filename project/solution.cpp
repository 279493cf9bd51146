// solution.cpp - a solution (.sln or .slnx) given as the project: its
// projects, and the one of them that can be started.
//
// A project is startable when it builds a program: an executable, or a test
// project when tests are asked for. That is read from the project file's
// text (OutputType, the SDK, the test packages), which is what the project
// itself says before any build.
#include "project/project.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// Fills out with the file's bytes and returns false only when it cannot be opened. A read error
// ends the loop just as the end of the file does, so true does not promise the whole text. Nothing
// more is appended once out holds 16 MiB.
static bool read_text(const std::string &path, std::string *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  out->clear();
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0 && out->size() < (16u << 20)) out->append(chunk, n);
  fclose(f);
  return true;
}

// Only s is folded to lower case, so suffix must be given in lower case. s must also be longer
// than suffix: "App.SLN" passes for ".sln", a bare ".sln" does not.
static bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() <= suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); i++)
    if (tolower((unsigned char)s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

bool is_solution_name(const char *path) { return ends_with_ci(path, ".sln") || ends_with_ci(path, ".slnx"); }

// Leaves out untouched on false. project_prepare relies on that: it ignores the result and tests
// whether its buffer is still empty.
bool find_solution_in(const char *dir, char *out, size_t size) {
  DIR *d = opendir(dir);
  if (!d) return false;
  std::string best;
  // readdir promises no order, so the smallest name is kept to give the same choice on each run.
  while (struct dirent *e = readdir(d))
    if (is_solution_name(e->d_name) && (best.empty() || strcmp(e->d_name, best.c_str()) < 0)) best = e->d_name;
  closedir(d);
  if (best.empty()) return false;
  std::string dir_text(dir);
  while (dir_text.size() > 1 && dir_text.back() == '/') dir_text.pop_back();
  snprintf(out, size, "%s/%s", dir_text.c_str(), best.c_str());
  return true;
}

// The quoted values of a .sln's Project lines: ("Name", "path", "{guid}").
static void sln_projects(const std::string &text, std::vector<std::string> *paths) {
  size_t at = 0;
  while ((at = text.find("Project(\"", at)) != std::string::npos) {
    size_t eol = text.find('\n', at);
    std::string_view line(text.data() + at, (eol == std::string::npos ? text.size() : eol) - at);
    // Steps past the nine characters of the match before any continue, or the search would find
    // the same entry for ever.
    at += 9;
    // After '=': "Name", "Path", "{Guid}"
    size_t eq = line.find('=');
    // The search for quotes starts at '=', which skips the quoted type in the parentheses. From
    // Project("{T}") = "App", "src\App.csproj", "{G}" the loop takes App and src\App.csproj and
    // stops. Entries whose second value is no .csproj, such as solution folders, are dropped
    // below.
    if (eq == std::string_view::npos) continue;
    std::vector<std::string_view> quoted;
    for (size_t q = line.find('"', eq); q != std::string_view::npos && quoted.size() < 2;) {
      size_t close = line.find('"', q + 1);
      if (close == std::string_view::npos) break;
      quoted.push_back(line.substr(q + 1, close - q - 1));
      q = line.find('"', close + 1);
    }
    if (quoted.size() == 2 && ends_with_ci(quoted[1], ".csproj")) paths->emplace_back(quoted[1]);
  }
}

// The Path attributes of a .slnx's <Project> elements.
static void slnx_projects(const std::string &text, std::vector<std::string> *paths) {
  size_t at = 0;
  while ((at = text.find("<Project", at)) != std::string::npos) {
    size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    std::string_view element(text.data() + at, end - at);
    // Moved on before the checks below, so an element without a usable Path cannot stall the loop.
    at = end;
    size_t attr = element.find("Path=\"");
    if (attr == std::string_view::npos) continue;
    size_t close = element.find('"', attr + 6);
    if (close == std::string_view::npos) continue;
    std::string_view value = element.substr(attr + 6, close - attr - 6);
    if (ends_with_ci(value, ".csproj")) paths->emplace_back(value);
  }
}

// How a project file says what it builds.
static bool mentions(const std::string &text, const char *what) { return text.find(what) != std::string::npos; }

// Plain, case-sensitive substring search, not XML parsing: text inside an XML comment counts too.
static bool is_test_project(const std::string &text) {
  return mentions(text, "Microsoft.NET.Test.Sdk") || mentions(text, "\"xunit.v3") ||
         mentions(text, "MSTest.Sdk") || mentions(text, "Include=\"MSTest\"") ||
         mentions(text, "<IsTestProject>true");
}

static bool is_executable(const std::string &text) {
  // Tested first because an explicit Library overrules the web and worker SDKs, which otherwise
  // make a project executable without an OutputType.
  if (mentions(text, "<OutputType>Library")) return false;
  return mentions(text, "<OutputType>Exe") || mentions(text, "<OutputType>WinExe") ||
         mentions(text, "Sdk=\"Microsoft.NET.Sdk.Web") || mentions(text, "Sdk=\"Microsoft.NET.Sdk.Worker");
}

int solution_pick(const char *solution, bool for_tests, char *out, size_t size, Buf *err) {
  std::string text;
  if (!read_text(solution, &text)) {
    buf_printf(err, "error: cannot read %s\n", solution);
    return -1;
  }
  std::vector<std::string> paths;
  if (ends_with_ci(solution, ".slnx")) slnx_projects(text, &paths);
  else sln_projects(text, &paths);

  std::string dir(solution);
  size_t slash = dir.rfind('/');
  // "App.sln" gives ".", "/App.sln" gives "/" and "src/App.sln" gives "src".
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash ? slash : 1);
  std::vector<std::string> startable;
  for (std::string p : paths) {
    // A .sln writes its paths with backslashes, which are no separators here. p is never empty,
    // since both parsers accept only values longer than ".csproj", so p[0] is valid.
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string full = p[0] == '/' ? p : dir + "/" + p;
    std::string project;
    // A listed project that cannot be read is passed over without a message, yet still counts in
    // the total of the error below.
    if (!read_text(full, &project)) continue;
    bool test = is_test_project(project);
    // A test project may itself be an executable, so it is excluded explicitly when no tests are
    // asked for; otherwise an application with its tests would look like two candidates.
    if (for_tests ? test : (!test && is_executable(project))) startable.push_back(full);
  }
  const char *kind = for_tests ? "test project" : "executable project";
  if (startable.empty()) {
    buf_printf(err, "error: %s has no %s (%zu project%s in it)\n", solution, kind, paths.size(),
               paths.size() == 1 ? "" : "s");
    return -1;
  }
  if (startable.size() > 1) {
    buf_printf(err, "error: %s has %zu %ss; pick one with --project PATH:\n", solution, startable.size(), kind);
    for (const std::string &s : startable) {
      buf_cat(err, "  ");
      buf_cat_escaped(err, s.c_str(), s.size(), false);
      buf_cat(err, "\n");
    }
    return -1;
  }
  snprintf(out, size, "%s", startable[0].c_str());
  return 0;
}
