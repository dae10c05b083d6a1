// The default packs as an installed program finds them: built libraries copied to a fresh
// program root, with and without the pack folder and the store library beside them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pack_fixture.h"
#include "slang_packs/jargon_packs.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
namespace sp = qv::slang_packs;

namespace {

// The packs as the probe program prints them: {"src>tgt": [[a, b], ...]}.
sp::json as_probe_json(const sp::ActiveJargonPacks& packs) {
  sp::json out = sp::json::object();
  for (const auto& [pair, phrases] : packs) {
    sp::json list = sp::json::array();
    for (const auto& [a, b] : phrases) list.push_back({a, b});
    out[pair.first + ">" + pair.second] = std::move(list);
  }
  return out;
}

sp::json run_probe(const fs::path& root) {
  const fs::path out = root / "probe.json";
  fs::remove(out);
  EXPECT_TRUE(qv::test::run_program({(root / "slang_packs_probe").string(), out.string()}));
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return sp::json::parse(s.str());
}

}  // namespace

TEST(ProgramRoot, DefaultFolderThenSealedStoreThenNothing) {
  EXPECT_EQ(fs::path(sp::DEFAULT_JARGON_PACKS_DIR), fs::absolute(fs::path(QV_LIB_DIR) / "jargon_packs"));
  qv::test::PackFolder root;
  fs::copy_file(fs::path(QV_BIN_DIR) / "slang_packs_probe", root.path() / "slang_packs_probe");
  for (const char* lib : {"libqv_slang_packs.so", "libqv_common.so", "libqv_sealed_bundle.so"}) {
    fs::copy_file(fs::path(QV_LIB_DIR) / lib, root.path() / lib);
  }
  const sp::json shipped = as_probe_json(sp::load_active_jargon_packs(fs::path(QV_SOURCE_DIR) / "jargon_packs"));
  ASSERT_FALSE(shipped.empty());

  // A pack folder beside the library wins; the store is not needed for it.
  fs::create_directory(root.path() / "jargon_packs");
  std::ofstream(root.path() / "jargon_packs" / "x.json")
      << R"({"source_lang": "tr", "target_lang": "it", "status": "active", "native_reviewed": true,
             "bidirectional": false, "phrases": [["selam", "ciao"]]})";
  EXPECT_EQ(run_probe(root.path()), sp::json::parse(R"({"tr>it": [["selam", "ciao"]]})"));

  // No folder: the sealed packs, equal to the files they were built from.
  fs::remove_all(root.path() / "jargon_packs");
  EXPECT_EQ(run_probe(root.path()), shipped);

  // No store library either: no packs, and no error.
  fs::remove(root.path() / "libqv_sealed_bundle.so");
  EXPECT_EQ(run_probe(root.path()), sp::json::object());
}
