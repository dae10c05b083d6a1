// The outside libraries the program names ahead of libqv_main_shell are there only for their
// place at the front of the loader's search; a library there that also defines a symbol of one of
// our modules (JavaScriptCore's copies of standard-library templates, say) would take that
// symbol's bindings from our module.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> output_lines(const std::string& cmd) {
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  pclose(p);
  return out;
}

std::vector<std::string> needed(const std::string& file) {
  std::vector<std::string> out;
  for (const auto& s : output_lines("readelf -d '" + file + "'")) {
    if (s.find("(NEEDED)") == std::string::npos) continue;
    const auto a = s.find('['), b = s.find(']');
    if (a != std::string::npos && b > a) out.push_back(s.substr(a + 1, b - a - 1));
  }
  return out;
}

// Defined dynamic symbols with their version, as the loader matches them.
std::set<std::string> defined_symbols(const std::string& file) {
  std::set<std::string> out;
  for (const auto& s : output_lines("nm -D --defined-only --with-symbol-versions '" + file + "'")) {
    const auto sp = s.rfind(' ');
    if (sp != std::string::npos) out.insert(s.substr(sp + 1));
  }
  return out;
}

TEST(ProgramLink, LibrariesAheadOfTheModulesDefineNoSymbolOfOurs) {
  const std::string program = QV_PROGRAM;
  std::map<std::string, std::string> paths;  // soname -> path, as the program loads it
  for (const auto& s : output_lines("ldd '" + program + "'")) {
    const auto arrow = s.find(" => ");
    if (arrow == std::string::npos) continue;
    const auto name_at = s.find_first_not_of(" \t");
    const auto path_end = s.find(" (", arrow);
    paths[s.substr(name_at, arrow - name_at)] = s.substr(arrow + 4, path_end - arrow - 4);
  }
  std::vector<std::string> ahead;
  for (const auto& n : needed(program)) {
    if (n.rfind("libqv_", 0) == 0) break;
    // A sanitizer's runtime comes first of all by design; it is not one of the named libraries.
    if (n.rfind("libasan", 0) == 0 || n.rfind("libtsan", 0) == 0 || n.rfind("libubsan", 0) == 0) continue;
    ahead.push_back(n);
  }
  ASSERT_FALSE(ahead.empty()) << "the program names no library ahead of its modules";

  std::set<std::string> ours = defined_symbols(program);
  for (const auto& entry : std::filesystem::directory_iterator(QV_LIB_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("libqv_", 0) != 0 || entry.path().extension() != ".so") continue;
    const auto syms = defined_symbols(entry.path().string());
    ours.insert(syms.begin(), syms.end());
  }
  ASSERT_FALSE(ours.empty());
  for (const auto& lib : ahead) {
    SCOPED_TRACE(lib);
    ASSERT_TRUE(paths.count(lib)) << "ldd does not resolve " << lib;
    int shared = 0;
    for (const auto& sym : defined_symbols(paths[lib])) {
      if (ours.count(sym) && ++shared <= 5) ADD_FAILURE() << lib << " also defines " << sym;
    }
  }
}

}  // namespace
