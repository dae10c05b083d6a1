/*
 * Runs the client's entry and turns whatever it throws into a log line, a sentence and exit code
 * 1. The loop goes round again only after a damaged identity file was moved aside with the user's
 * consent, which happens at most once.
 */
#include "main_shell/start_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "main_shell/bridge_detail.h"
#include "main_shell/start_errors.h"
#include "main_shell/start_windows.h"

namespace qv::main_shell {
namespace {

void say(const std::string& sentence) { std::fprintf(stderr, "qv_parlivo: %s\n", sentence.c_str()); }

}  // namespace

int report_start_failure(const std::string& sentence, StartWindows* windows) {
  say(sentence);
  // Flushed first, since the window below blocks until the user closes it.
  std::fflush(stderr);
  if (windows) {
    try {
      windows->show_failure(sentence);
    } catch (...) {
      // The sentence is on stderr already.
    }
  }
  return 1;
}

int run_client(const std::string& server_url, const std::string& data_dir, const LaunchDeps& deps,
               StartWindows* windows) {
  // A failed construction keeps the guard until the process ends; a second try takes that one
  // instead of finding itself "already running".
  auto held = std::make_shared<std::optional<SingleInstanceGuard>>();
  LaunchDeps tries = deps;
  tries.acquire_guard = [held, acquire = deps.acquire_guard] {
    // The outer optional means "not asked yet"; the inner one may be absent because another copy
    // holds the mutex. Both results are remembered, so the real acquire runs once unless it
    // throws.
    if (!*held) *held = acquire();
    return **held;
  };
  bool offered = false;
  for (;;) {
    try {
      launch_webview_app_with(server_url, tries);
      return 0;
    } catch (const std::exception& error) {
      log_start_failure(error, data_dir);
      const std::string sentence = describe_start_failure(error, data_dir);
      const std::optional<std::string> damaged = damaged_identity_file(error);
      // `offered` ends the loop: a second damaged file after a renewal is reported, not offered
      // again.
      if (!windows || offered || !damaged) return report_start_failure(sentence, windows);
      offered = true;
      bool renew = false;
      try {
        renew = windows->offer_new_identity(new_identity_question(error));
      } catch (...) {
        return report_start_failure(sentence, windows);
      }
      if (!renew) {
        // The user has just answered a dialog about this failure, so it goes to stderr without
        // another window.
        say(sentence);
        return 1;
      }
      const std::string kept = *damaged + ".bad";
      // The file has to leave its path before the next try, which would otherwise read the same
      // damaged content. On POSIX the rename replaces an earlier ".bad" file.
      if (std::rename(damaged->c_str(), kept.c_str()) != 0) {
        return report_start_failure("the damaged device identity file \"" + printable_excerpt(*damaged) +
                                        "\" could not be moved aside (" + std::strerror(errno) +
                                        "). Move it yourself and start again.",
                                    windows);
      }
      const std::string note = "the damaged device identity file was kept as \"" + printable_excerpt(kept) +
                               "\"; a new device identity is made (sign in again).";
      say(note);
      detail::append_runtime_log_file(data_dir, detail::runtime_log_memory_line(note));
    } catch (...) {
      return report_start_failure("the client stopped on an unknown error.", windows);
    }
  }
}

}  // namespace qv::main_shell
