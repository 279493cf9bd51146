// Properties/launchSettings.json of a project, applied as "dotnet run"
// applies it: the chosen profile (or the first with commandName "Project")
// gives environment variables, command-line arguments and a working
// directory. A project without the file has no profile.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "project/project.h"
#include "support/support.h"

using nlohmann::json;

// Splits a command line as a shell would for plain words and double quotes
// (a backslash escapes a double quote or a backslash inside them).
void split_arguments(const char *text, std::vector<std::string> *out) {
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (!*p) return;
    std::string word;
    bool quoted = false;
    for (; *p; p++) {
      if (!quoted && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) break;
      if (*p == '"') {
        quoted = !quoted;
      } else if (quoted && *p == '\\' && (p[1] == '"' || p[1] == '\\')) {
        word += *++p;
      } else {
        word += *p;
      }
    }
    out->push_back(word);
  }
}

int launch_profile_read(const char *proj_dir, const char *name, LaunchProfile *lp, Buf *err) {
  *lp = LaunchProfile{};
  std::string path = std::string(proj_dir) + "/Properties/launchSettings.json";
  std::ifstream in(path);
  if (!in) {
    if (!name) return 0;
    buf_printf(err, "error: launch profile '%s' not found: there is no %s\n", name, path.c_str());
    return -1;
  }
  json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    buf_printf(err, "error: %s is not valid JSON\n", path.c_str());
    return -1;
  }
  const json *profiles = doc.contains("profiles") ? &doc["profiles"] : nullptr;
  const json *chosen = nullptr;
  std::string chosen_name;
  if (profiles && profiles->is_object()) {
    for (auto it = profiles->begin(); it != profiles->end() && !chosen; ++it) {
      if (!it.value().is_object()) continue;
      if (name ? it.key() == name
               : it.value().value("commandName", std::string()) == "Project") {
        chosen = &it.value();
        chosen_name = it.key();
      }
    }
  }
  if (!chosen) {
    if (!name) return 0;
    buf_printf(err, "error: launch profile '%s' not found in %s\n", name, path.c_str());
    return -1;
  }
  // A NUL would cut a value short on its way into the program, and a name
  // with '=' would set another variable than the one it names.
  auto refuse = [&](const std::string &what, const char *why) {
    buf_printf(err, "error: launch profile '%s' in %s: ", esc(chosen_name.c_str()), path.c_str());
    buf_cat_escaped(err, what.data(), what.size(), false);
    buf_printf(err, " %s\n", why);
    *lp = LaunchProfile{};
    return -1;
  };
  auto has_nul = [](const std::string &text) { return text.find('\0') != std::string::npos; };
  static const char *const TEXTS[] = {"commandLineArgs", "workingDirectory", "applicationUrl"};
  for (const char *key : TEXTS)
    if (chosen->contains(key) && (*chosen)[key].is_string() && has_nul((*chosen)[key].get<std::string>()))
      return refuse(key, "holds a NUL character");
  lp->found = true;
  lp->name = chosen_name;
  if (chosen->contains("environmentVariables") && (*chosen)["environmentVariables"].is_object())
    for (auto &[key, value] : (*chosen)["environmentVariables"].items()) {
      if (!value.is_string()) continue;
      std::string named = "environmentVariables \"" + key + "\"";
      if (key.empty()) return refuse(named, "is no variable name");
      if (key.find('=') != std::string::npos) return refuse(named, "holds '=' in its name");
      if (has_nul(key)) return refuse(named, "holds a NUL character in its name");
      if (has_nul(value.get<std::string>())) return refuse(named, "holds a NUL character in its value");
      lp->env.push_back(key + "=" + value.get<std::string>());
    }
  // dotnet run gives a web project its addresses this way.
  if (chosen->contains("applicationUrl") && (*chosen)["applicationUrl"].is_string())
    lp->env.insert(lp->env.begin(), "ASPNETCORE_URLS=" + (*chosen)["applicationUrl"].get<std::string>());
  if (chosen->contains("commandLineArgs") && (*chosen)["commandLineArgs"].is_string())
    split_arguments((*chosen)["commandLineArgs"].get<std::string>().c_str(), &lp->args);
  if (chosen->contains("workingDirectory") && (*chosen)["workingDirectory"].is_string()) {
    std::string dir = (*chosen)["workingDirectory"].get<std::string>();
    lp->cwd = !dir.empty() && dir[0] != '/' ? std::string(proj_dir) + "/" + dir : dir;
  }
  return 0;
}
