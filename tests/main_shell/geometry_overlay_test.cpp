// Overlay geometry: value comparison with the stored settings, the size floors, integer
// conversion, one save per real change, and a failed save that changes nothing else.
#include <gtest/gtest.h>

#include <filesystem>

#include "main_shell/bridge.h"
#include "support/fake_bridge_ports.h"

namespace fs = std::filesystem;
using qv::json;
using P = qv::test::BridgeTestPeer;

namespace {

// All four keys must be present, because operator[] on a const object does not add missing ones.
// The result compares by value, so 60.0 equals 60 here.
json geometry_of(const json& cfg) {
  return json::array({cfg["overlay_x"], cfg["overlay_y"], cfg["overlay_w"], cfg["overlay_h"]});
}

TEST(OverlayGeometry, StoresOnlyRealChangesWithFloorsAndIntegers) {
  const struct {
    const char* name;
    json stored;  // merged over the defaults (60, 60, 520, 340)
    json report;  // x, y, w, h as the panel hands them over
    // Whether the settings file exists afterwards. Each row starts in a new home without one, so
    // its presence means the handler saved.
    bool written;
    json after;
  } cases[] = {
      {"no move", json::object(), {60, 60, 520, 340}, false, {60, 60, 520, 340}},
      {"stored floats equal", {{"overlay_x", 60.0}, {"overlay_h", 340.0}}, {60, 60, 520, 340}, false, {60.0, 60, 520, 340.0}},
      {"floors", json::object(), {10, 20, 200, 100}, true, {10, 20, 240, 140}},
      {"at the floors already", {{"overlay_w", 240}, {"overlay_h", 140}}, {60, 60, 200, 100}, false, {60, 60, 240, 140}},
      {"height only", json::object(), {60, 60, 520, 400}, true, {60, 60, 520, 400}},
      {"fractions cut toward zero", json::object(), {100.7, 50.2, 600.9, 300.5}, true, {100, 50, 600, 300}},
      {"negative position", json::object(), {-12.9, -3, 520, 340}, true, {-12, -3, 520, 340}},
      {"stored text differs", {{"overlay_x", "60"}}, {60, 60, 520, 340}, true, {60, 60, 520, 340}},
      {"stored null differs", {{"overlay_y", nullptr}}, {60, 60, 520, 340}, true, {60, 60, 520, 340}},
      {"integer text accepted", json::object(), {"70", " 80 ", 520, 340}, true, {70, 80, 520, 340}},
      {"not a number", json::object(), {"abc", 60, 520, 340}, false, {60, 60, 520, 340}},
      {"width not a number", json::object(), {61, 60, "12.5", 340}, false, {60, 60, 520, 340}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::BridgeTestHome home;
    auto b = home.make();
    {
      // Copying, editing and storing the map is one step under the config lock. Storing changes
      // memory alone, so preparing a row does not create the settings file.
      std::lock_guard<std::recursive_mutex> lock(P::_config_lock(*b));
      json cfg = *P::config_data(*b).get();
      for (const auto& [k, v] : c.stored.items()) cfg[k] = v;
      P::config_data(*b).store(cfg);
    }
    // A report is taken whole or not at all: with "12.5" as width, the valid new x of 61 is
    // dropped too. Floors apply before the comparison, so 200 x 100 against a stored 240 x 140 is
    // no change.
    EXPECT_NO_THROW(b->_on_overlay_geometry_change(c.report[0], c.report[1], c.report[2], c.report[3]));
    EXPECT_EQ(geometry_of(*P::config_data(*b).get()), c.after);
    ASSERT_EQ(fs::exists(P::config_path(*b)), c.written);
    if (c.written) {
      const json saved = json::parse(qv::test::read_file_bytes(P::config_path(*b)));
      EXPECT_EQ(geometry_of(saved), c.after);
      // The comparison above cannot tell 100 from 100.0, so the integer type is checked
      // separately.
      EXPECT_TRUE(saved["overlay_x"].is_number_integer());
    }
    b->shutdown();
  }
}

TEST(OverlayGeometry, TheSameReportAgainWritesNothing) {
  qv::test::BridgeTestHome home;
  auto b = home.make();
  b->_on_overlay_geometry_change(300, 200, 100, 50);
  // remove answers true only if the file was there, which proves the first save. With it gone, a
  // second save would show as a new file. The stored size is 240 x 140, and 100 x 50 is raised to
  // the same values.
  ASSERT_TRUE(fs::remove(P::config_path(*b)));
  b->_on_overlay_geometry_change(300, 200, 100, 50);  // floored to what is stored
  EXPECT_FALSE(fs::exists(P::config_path(*b)));
  b->shutdown();
}

TEST(OverlayGeometry, AFailedSaveKeepsTheValuesAndRaisesNothing) {
  qv::test::BridgeTestHome home;
  auto b = home.make();
  fs::create_directories(P::config_path(*b));  // a folder where the settings file belongs
  EXPECT_NO_THROW(b->_on_overlay_geometry_change(1, 2, 800, 600));
  // Memory is updated although the save failed, so the session goes on with the new geometry.
  EXPECT_EQ(geometry_of(*P::config_data(*b).get()), json::array({1, 2, 800, 600}));
  // Once the file can be written again, the next change saves the whole map.
  fs::remove(P::config_path(*b));
  // The height has to differ from 600: that value is already in memory, and repeating it would
  // count as no change and write nothing.
  b->_on_overlay_geometry_change(1, 2, 800, 601);
  EXPECT_EQ(geometry_of(json::parse(qv::test::read_file_bytes(P::config_path(*b)))), json::array({1, 2, 800, 601}));
  b->shutdown();
}

TEST(OverlayGeometry, TheOverlayHostsCallbackReachesTheHandler) {
  qv::test::BridgeTestHome home;
  auto b = home.make();
  // Calls the callback the bridge installed on the fake overlay, which checks the wiring as well
  // as the handler. The size lies above the floors, so it arrives unchanged.
  home.fakes.overlay->on_geometry_change(5, 6, 700, 500);
  EXPECT_EQ(geometry_of(*P::config_data(*b).get()), json::array({5, 6, 700, 500}));
  b->shutdown();
}

}  // namespace
