// The page's layout at the window's two sizes: every view and a dialog fit without sideways
// scrolling, the main boxes stand where the committed layout file says (±4 px), and empty page
// is the window's own dark colour. Screenshots of each view are left as PPM artefacts.
#include "support/services.h"  // gtest before Xlib

#include <cstdlib>
#include <fstream>

#include "page_fixtures.h"
#include "page_clicks.h"

using qv::test::PageHarness;
using qv::test::page_json;

namespace {

// Each name does four jobs: the navigation button's data-view, the suffix of the view's element
// id, the key in the layout file and a part of the screenshot's file name.
const char* const kViews[] = {"translate", "sound", "overlay", "hotkeys", "callout", "advanced", "account", "support"};

// The boxes the layout file pins, per view (the title bar and the navigation and its buttons in
// every one).
const char* const kBoxes = R"js((view) => {
  const ids = ['titlebar', 'nav', 'main', 'btn-close'];
  for (const e of document.querySelectorAll('#view-' + view + ' [id]')) {
    if (e.getClientRects().length && !e.closest('#callouts, #tickets, #feed, #announcements, #hotkey-list label + label')) ids.push(e.id);
  }
  const out = {};
  for (const id of ids.slice(0, 24)) {
    const r = document.getElementById(id).getBoundingClientRect();
    out[id] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  }
  // The navigation's buttons have no ids: they are named after their views.
  for (const b of document.querySelectorAll('#nav button[data-view]')) {
    const r = b.getBoundingClientRect();
    out['nav-' + b.dataset.view] = [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  }
  return out;
})js";

// Elements that stick out sideways, and whether anything scrolls sideways.
const char* const kOverflow = R"js((() => {
  const w = window.innerWidth, out = [];
  for (const e of document.querySelectorAll('#app *, #modal *')) {
    const r = e.getBoundingClientRect();
    if (e.getClientRects().length && r.width > 0 && (r.right > w + 0.5 || r.left < -0.5)) out.push(e.id || e.className || e.tagName);
  }
  const m = document.getElementById('main');
  if (m.scrollWidth > m.clientWidth) out.push('main scrolls sideways');
  if (document.documentElement.scrollWidth > w) out.push('page scrolls sideways');
  return out.slice(0, 10);
})())js";

// A point of the main area that no element covers, or null.
const char* const kEmptyPoint = R"js((() => {
  const m = document.getElementById('main').getBoundingClientRect();
  for (let y = Math.floor(m.bottom) - 4; y > m.top; y -= 8) {
    for (let x = Math.floor(m.right) - 30; x > m.left; x -= 40) {
      const e = document.elementFromPoint(x, y);
      if (e && (e.id === 'main' || e.classList.contains('view'))) return [x, y];
    }
  }
  return null;
})())js";

// A missing file gives an empty object. Writing can then start from nothing, while comparing stops
// at the "no layout" assertion.
page_json read_layouts() {
  std::ifstream in(std::string(QV_UI_LAYOUTS) + "/page_layout.json");
  return in ? page_json::parse(in) : page_json::object();
}

class PageLayout : public ::testing::TestWithParam<std::pair<int, int>> {
 protected:
  void SetUp() override { QV_REQUIRE_SERVICE("web"); }
  PageHarness h{QV_UI_PAGE};
};

// Runs once per window size. For each view it checks the overflow, the screenshot's size, the
// background colour and then the boxes; in write mode only the box comparison is replaced by
// recording.
TEST_P(PageLayout, EveryViewFitsAndStandsWhereTheLayoutFileSays) {
  const auto [w, h_] = GetParam();
  const std::string size = std::to_string(w) + "x" + std::to_string(h_);
  // Only the variable's presence counts, so even an empty value switches to writing.
  const bool rewrite = std::getenv("QV_UI_LAYOUT_WRITE") != nullptr;
  // Loaded in write mode too, because a run records just its own size and has to carry over the
  // entries of the other. Both sizes write the same file, so they must run one after the other.
  page_json layouts = read_layouts();
  page_json snap = qv::test::real_snapshot();
  // The warning and the announcement take up room, so they are part of what the stored boxes
  // describe; changing these texts can move boxes and call for a new layout file.
  snap["outdated"] = true;
  snap["version_warning"] = "Yeni bir sürüm hazır: 1.1.0";
  snap["announcements"] = page_json::parse(R"([{"title": "Bakım", "message": "Pazar 03:00-04:00 arası bakım var."}])");
  h.run([&](PageHarness& p) {
    p.run_script(qv::test::sync_script(snap));
    p.run_script(qv::main_shell::page_script("__qvPopulateAudioDevices",
        {page_json::parse(R"j({"inputs": [[0, "[0] Kulaklık mikrofonu (USB Audio Device, çok uzun bir ad)"]], "outputs": [[1, "[1] qv_cable"]], "loopbacks": [[2, "[2] Monitor of qv_cable"]]})j")}));
    for (int i = 0; i < 6; ++i) {
      p.run_script(qv::main_shell::page_script("__qvAppendFeed", {page_json{{"prefix", i % 2 ? "TAKIM" : "SEN"}, {"original", "arkanda biri var"},
                                                                          {"translated", "someone is behind you"}, {"source_tag", "PRO"}}}));
    }
    qv::test::PagePointer ptr("QV Parlivo");
    for (const char* view : kViews) {
      qv::test::open_view(p, view);
      // The first frame callback runs before that frame is painted, so the second one marks that a
      // frame with the new view has gone by. The sleep then gives the window time to show it
      // before the grab.
      p.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(p.eval(kOverflow), page_json::array()) << size << " " << view;
      const qv::test::Pixels shot = ptr.grab();
      EXPECT_EQ(shot.width, w);
      EXPECT_EQ(shot.height, h_);
      shot.write_ppm("page_" + size + "_" + view + ".ppm");
      // Null when elements cover every point tried, in which case the view has no background to
      // check. Otherwise the page coordinates serve directly as screenshot pixels, which relies on
      // the two sizes agreeing, as checked above.
      const page_json empty = p.eval(kEmptyPoint);
      if (!empty.is_null()) {
        EXPECT_EQ(shot.at(empty[0].get<int>(), empty[1].get<int>()), 0x080b10u) << size << " " << view;
      }
      // kBoxes is a function expression, so it is wrapped and called with the view's name;
      // kOverflow and kEmptyPoint call themselves.
      const page_json boxes = p.eval(std::string("(") + kBoxes + ")(" + page_json(view).dump() + ")");
      if (rewrite) {
        layouts[size][view] = boxes;
        continue;
      }
      // Checked before the lookup below, and size before view: operator[] on a missing key would
      // quietly create an empty entry, and the loop would then compare nothing.
      ASSERT_TRUE(layouts.contains(size) && layouts[size].contains(view)) << "no layout for " << size << " " << view;
      // Goes through the file's boxes, not the page's: an id that vanished fails, while a new one
      // goes unpinned until the file is written again.
      for (const auto& [id, want] : layouts[size][view].items()) {
        ASSERT_TRUE(boxes.contains(id)) << size << " " << view << ": " << id << " is gone";
        for (int k = 0; k < 4; ++k) {
          // k runs over left, top, width and height. A stored 100 accepts 96 to 104.
          EXPECT_NEAR(boxes[id][k].get<int>(), want[k].get<int>(), 4) << size << " " << view << ": " << id << " [" << k << "]";
        }
      }
    }
    // a dialog stands inside the window too
    p.run_script("window.__qvOpenUnfilteredConsent && window.__qvOpenUnfilteredConsent();");
    p.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(p.eval(kOverflow), page_json::array()) << size << " dialog";
    // The overflow script looks only sideways, so the dialog's top and bottom edges are checked
    // here.
    EXPECT_EQ(p.eval("(() => { const r = document.getElementById('modal-box').getBoundingClientRect();"
                     " return r.top >= 34 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth; })()"),
              true);
    ptr.grab().write_ppm("page_" + size + "_dialog.ppm");
  }, w, h_);
  // Written once the run has gone through all views, since the lambda fills in layouts by
  // reference.
  if (rewrite) {
    // one box a line, so a change of layout reads as a short diff
    std::ofstream out(std::string(QV_UI_LAYOUTS) + "/page_layout.json");
    out << "{";
    // Each separator starts as a bare newline and gains its comma after the first item, at all
    // three levels, so no comma follows the last one and the file stays valid JSON.
    const char* sep_size = "\n";
    for (const auto& [sz, views] : layouts.items()) {
      out << sep_size << " " << page_json(sz).dump() << ": {";
      const char* sep_view = "\n";
      for (const auto& [view, boxes] : views.items()) {
        out << sep_view << "  " << page_json(view).dump() << ": {";
        const char* sep_box = "\n";
        for (const auto& [id, box] : boxes.items()) {
          out << sep_box << "   " << page_json(id).dump() << ": " << box.dump();
          sep_box = ",\n";
        }
        out << "\n  }";
        sep_view = ",\n";
      }
      out << "\n }";
      sep_size = ",\n";
    }
    out << "\n}\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageLayout, ::testing::Values(std::pair{1140, 760}, std::pair{960, 660}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return "W" + std::to_string(info.param.first) + "H" + std::to_string(info.param.second);
                         });

}  // namespace
