// Outside text in the page stays text: markup sent by a server, a teammate, the screen reader
// or a device label shows literally, runs nothing and adds no element.
#include "support/services.h"  // gtest before Xlib

#include "page_fixtures.h"

namespace ms = qv::main_shell;
using qv::test::PageHarness;
using qv::test::page_json;

namespace {

// Both would set window.__p if they ran. A script element inserted through innerHTML does not run,
// so for the second payload the element count matters as much as the flag. Neither holds a quote
// or a backslash, so both look the same inside JSON text and can be found there too.
const char* const kPayloads[] = {"<img src=x onerror=window.__p=1>", "</div><script>window.__p=2</script>"};

class PageInjection : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { QV_REQUIRE_SERVICE("web"); }
  PageHarness h{QV_UI_PAGE};
};

// How many times the payload stands as text, and whether anything ran or appeared.
struct Outcome {
  int literal = 0;
  bool ran = false;
  // Compared with a count taken before any payload, because the page has a script element of its
  // own.
  int elements = 0;
};
// Searches textContent, which also includes views that are not showing, so the caller need not
// open each one. Markup that had been parsed would be missing from that text. The search resumes
// one character after each hit, and dump() quotes the payload for use in the script.
Outcome look(PageHarness& p, const std::string& payload) {
  const page_json r = p.eval("(() => { const t = document.body.textContent; let n = 0, i = 0;"
                             " while ((i = t.indexOf(" + page_json(payload).dump() + ", i)) >= 0) { n++; i++; }"
                             " return [n, window.__p !== undefined, document.querySelectorAll('img, script, iframe, object').length]; })()");
  return {r[0].get<int>(), r[1].get<bool>(), r[2].get<int>()};
}

// The steps build on each other in one page: at_least is a running total, so the feed's 13 means
// three more copies than the 10 of the snapshot. A step that is added, removed or moved changes
// the minimum of every step after it.
TEST_P(PageInjection, EveryOutsideTextShowsLiterally) {
  const std::string x = GetParam();
  page_json snap = qv::test::real_snapshot([](ms::DesktopWebViewBridge& b) {
    qv::test::BridgeTestPeer::session_token(b).store("tok");
  });
  // Six fields here and four copies in the announcements make ten, the minimum the first step asks
  // for.
  for (const char* key : {"email", "nickname", "referral_code", "device_status", "version_warning", "terms_summary"}) snap[key] = x;
  snap["outdated"] = true;
  // Three shapes on purpose: a bare string, an object with title and message, and an object with a
  // key the page does not know, which is checked separately at the end.
  snap["announcements"] = page_json::array({x, page_json{{"title", x}, {"message", x}}, page_json{{"odd", x}}});
  snap["config"]["hotkey_callout"] = x;
  h.answer("get_quick_callouts", page_json{{"ok", true}, {"game", x}, {"target_lang", x},
                                           {"callouts", page_json::array({page_json{{"label", x}, {"raw_label", x}, {"text", x}}})},
                                           {"custom_count", 0}});
  h.answer("list_support_tickets", page_json{{"tickets", page_json::array({page_json{
                                                 {"id", x}, {"subject", x}, {"message", x}, {"status", x}, {"messages", page_json::array({x})}}})}});
  h.answer("toggle_running", page_json{{"ok", false}, {"error", x}});
  h.run([&](PageHarness& p) {
    // Must be taken before the first step, while no payload has reached the page.
    const int before = look(p, x).elements;
    struct Step {
      const char* what;
      std::function<void()> act;
      int at_least;  // literal copies after the step
    };
    const std::vector<Step> steps = {
        {"snapshot texts", [&] { p.run_script(qv::test::sync_script(snap)); }, 10},
        {"feed", [&] { p.run_script(ms::page_script("__qvAppendFeed", {page_json{{"prefix", x}, {"original", x}, {"translated", x}, {"source_tag", x}}})); }, 13},
        {"toast", [&] { p.run_script(ms::page_script("__qvShowToast", {page_json(x), page_json(true)})); }, 14},
        {"capture status", [&] { p.run_script(ms::page_script("__qvAudioStatus", {page_json(x)})); }, 15},
        {"device labels", [&] {
           p.run_script(ms::page_script("__qvPopulateAudioDevices", {page_json{{"inputs", page_json::array({page_json::array({0, x})})},
                                                                               {"outputs", page_json::array({page_json::array({1, x})})},
                                                                               {"loopbacks", page_json::array()}}}));
         }, 17},
        {"callout labels", [&] { p.eval("document.getElementById('btn-co-refresh').click()"); p.wait_calls("get_quick_callouts"); }, 19},
        {"callout picker", [&] {
           p.run_script(ms::page_script("__qvOpenCalloutModal", {page_json::array({page_json{{"label", x}, {"text", x}, {"custom", true}, {"custom_index", 0}}}),
                                                                   page_json{{"custom_count", x}}}));
         }, 22},
        {"error answer", [&] { p.eval("document.getElementById('btn-run').click()"); p.wait_calls("toggle_running"); }, 23},
        {"tickets", [&] { qv::test::open_view(p, "support"); p.wait_calls("list_support_tickets"); }, 27},
    };
    for (const auto& step : steps) {
      step.act();
      // let a call's answer render
      Outcome o;
      // wait_calls shows that a call arrived, not that its answer has been drawn. The loop polls
      // up to 50 times, 20 ms apart, so about a second, and the checks below judge the last look
      // taken.
      for (int i = 0; i < 50; ++i) {
        o = look(p, x);
        if (o.literal >= step.at_least) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_GE(o.literal, step.at_least) << step.what;
      EXPECT_FALSE(o.ran) << step.what;
      // Exact equality, so an element that disappeared fails as well as one that was added.
      EXPECT_EQ(o.elements, before) << step.what;
    }
    // a shape the page does not know shows as its JSON text
    EXPECT_NE(p.eval("document.querySelector('#announcements pre').textContent").get<std::string>().find("\"odd\""),
              std::string::npos);
  });
}

INSTANTIATE_TEST_SUITE_P(Payloads, PageInjection, ::testing::ValuesIn(kPayloads),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // payload cannot name itself. A third payload needs its own name here,
                           // since it would otherwise share ClosedScript, and gtest does not
                           // accept duplicates.
                           return info.index == 0 ? std::string("ImageHandler") : std::string("ClosedScript");
                         });

}  // namespace
