// The build-time generator refuses assets the client could not read, naming the file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A status of -1 means the program was not started or did not exit normally, for example because a
// signal ended it.
struct GenRun {
  int status = -1;
  std::string err;
};

// Runs sealed_gen with its error output in a file.
GenRun run_gen(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), (fs::path(QV_BIN_DIR) / "sealed_gen").string());
  // These pointers lead into the strings of args, so args must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string err_path = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 2 of the child goes to the file, truncated on each run so that err never holds
  // messages from an earlier one.
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  GenRun r;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Waiting for the exit also ensures that the error file is complete before it is read below.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(err_path);
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  return r;
}

}  // namespace

TEST(SealedGenerator, RefusesUnreadableAssetsNamingTheFile) {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array.
  char t[] = "/tmp/qv-sealgen.XXXXXX";
  const fs::path dir = ::mkdtemp(t);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string seed = write("seed.txt", "a committed seed of enough length\n");
  const std::string page = write("page.html", "<html>ş</html>");
  const std::string good = write("good.json", R"({"status": "active"})");
  const std::string out = (dir / "out.cpp").string();

  // This run must succeed first: it shows that the shared inputs are accepted, so a later failure
  // comes from the one bad file added.
  GenRun ok = run_gen(dir, {"--seed", seed, "--page", page, "--out", out, good});
  EXPECT_EQ(ok.status, 0) << ok.err;
  std::ifstream src(out);
  std::stringstream s;
  s << src.rdbuf();
  EXPECT_NE(s.str().find("std::string_view JP_B()"), std::string::npos);

  // Each why is a fragment expected in the error output. The BOM case is valid JSON after its
  // first three bytes, \xE7 followed by a quote is not valid UTF-8, and the list is valid JSON but
  // not an object.
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } bad[] = {
      {"bom.json", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"latin1.json", "{\"a\": \"\xE7\"}", "UTF-8"},
      {"list.json", "[1]", "one JSON object"},
      {"broken.json", "{\"a\": ", "not valid JSON"},
  };
  for (const auto& b : bad) {
    const std::string path = write(b.name, b.bytes);
    // The good file goes in as well, so the message has to pick out the bad path.
    GenRun r = run_gen(dir, {"--seed", seed, "--page", page, "--out", out, good, path});
    EXPECT_NE(r.status, 0) << b.name;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(b.why), std::string::npos) << r.err;
  }
  // C0 80 is an overlong encoding of NUL, which UTF-8 forbids; pages are checked as well as JSON.
  const std::string bad_page = write("bad.html", "\xC0\x80");
  GenRun r = run_gen(dir, {"--seed", seed, "--page", bad_page, "--out", out});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(bad_page), std::string::npos) << r.err;
  fs::remove_all(dir);
}
