// The page as a file: one self-contained UTF-8 page without a byte-order mark, under its
// content policy, and no script in ui/ that turns text into markup or code or keeps data.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/utf8.h"
#include "match_lexicon/pcre_pattern.h"
#include "support/page_harness.h"

namespace {

std::string page() { return qv::test::read_page_file(QV_UI_PAGE); }

// True when `pattern` (PCRE2) occurs anywhere in `s`.
bool found(const std::string& s, const std::string& pattern, bool icase = false) {
  const qv::match_lexicon::Pattern p(std::string(icase ? "(?i)" : "") + "(?s).*?(?:" + pattern + ")");
  return p.matches(s);
}

TEST(PageFile, OneSelfContainedUtf8FileUnderItsPolicy) {
  const std::string s = page();
  ASSERT_GE(s.size(), 3u);
  EXPECT_NE(s.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(qv::utf8_valid(s));
  EXPECT_NE(s.find(R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">)"),
            std::string::npos);
  // nothing fetched, nothing to follow
  for (const char* pattern : {R"(<script[^>]*\bsrc\s*=)", R"(<link\b)", R"(<a\b)", R"(<iframe\b)", R"(<img\b)",
                              R"(\bhref\s*=)", R"(@import)", R"(url\((?!\s*"?data:))", R"(<form\b)"}) {
    EXPECT_FALSE(found(s, pattern, true)) << pattern;
  }
}

// Banned in every file of ui/: markup from text, code from text, and page storage.
TEST(PageFile, NoMarkupOrCodeFromTextAndNoStorageInUi) {
  const std::vector<std::pair<const char*, const char*>> banned = {
      {"innerHTML", R"(\binnerHTML\b)"},
      {"outerHTML", R"(\bouterHTML\b)"},
      {"insertAdjacentHTML", R"(\binsertAdjacentHTML\b)"},
      {"document.write", R"(\bdocument\s*\.\s*write(ln)?\b)"},
      {"eval", R"(\beval\s*\()"},
      {"Function", R"(\bFunction\s*\()"},
      {"string timer", R"(\bset(Timeout|Interval)\s*\(\s*["'`])"},
      {"localStorage", R"(\blocalStorage\b)"},
      {"sessionStorage", R"(\bsessionStorage\b)"},
      {"indexedDB", R"(\bindexedDB\b)"},
      {"cookie", R"(\bdocument\s*\.\s*cookie\b)"},
      {"caches", R"(\bcaches\s*\.)"},
      {"javascript: URL", R"(javascript:)"},
      {"inline handler", R"(<[^>]+\son[a-z]+\s*=)"},
      {"createContextualFragment", R"(\bcreateContextualFragment\b)"},
      {"DOMParser", R"(\bDOMParser\b)"},
  };
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QV_UI_DIR)) {
    const auto ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".html" && ext != ".js" && ext != ".css" && ext != ".svg")) continue;
    ++files;
    const std::string s = qv::test::read_page_file(entry.path().string());
    for (const auto& [name, pattern] : banned) {
      EXPECT_FALSE(found(s, pattern)) << entry.path() << " uses " << name;
    }
  }
  EXPECT_GE(files, 1);
}

// The lint itself: each banned form is found where it stands.
TEST(PageFile, TheLintFindsTheBannedForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"e.innerHTML = t;", R"(\binnerHTML\b)"},
      {"document.write(x)", R"(\bdocument\s*\.\s*write(ln)?\b)"},
      {"new Function ('a')", R"(\bFunction\s*\()"},
      {"setTimeout(\"go()\", 1)", R"(\bset(Timeout|Interval)\s*\(\s*["'`])"},
      {"<div onclick=\"x()\">", R"(<[^>]+\son[a-z]+\s*=)"},
      {"window.localStorage.k", R"(\blocalStorage\b)"},
  };
  for (const auto& [text, pattern] : cases) EXPECT_TRUE(found(text, pattern)) << text;
  EXPECT_FALSE(found("evaluate(x); retrieval(y)", R"(\beval\s*\()"));
}

}  // namespace
