#pragma once
// The host program's start as a user meets it: the entry function, and on failure the sentence
// on stderr and, where a display answers, in a window; a damaged device identity offers a new one.
#include <string>

#include "main_shell/launch.h"

namespace qv::main_shell {

class StartWindows;

// Runs the entry with `deps` until its window has closed. A failure is logged to `data_dir`,
// written to stderr as "qv_parlivo: <sentence>" and shown in `windows` (none: stderr only).
// A damaged identity file is offered once for a new identity: kept as "<file>.bad", the entry
// runs again under the same single-instance guard. Answers the exit code: 0, or 1 on failure.
int run_client(const std::string& server_url, const std::string& data_dir, const LaunchDeps& deps,
               StartWindows* windows);

// A start that failed before the entry: the sentence on stderr and in `windows`; answers 1.
int report_start_failure(const std::string& sentence, StartWindows* windows);

}  // namespace qv::main_shell
