#pragma once
// Single-instance guard of the desktop client: a named mutex whose prior existence means that
// another copy runs in this session, and the hand-over that brings that copy's window to the
// front. Only "held by another copy" stops a start; a guard that cannot be set up lets the copy
// run unguarded.
#include <cstdint>
#include <optional>
#include <string>

namespace qv::main_shell {

inline constexpr const char* SINGLE_INSTANCE_MUTEX_NAME = "Local\\QV_Parlivo_V1_SingleInstance";

// Absent: another copy holds the mutex. 1: no guard could be set up (the copy runs unguarded).
// Anything else: the handle of the mutex this copy created.
using SingleInstanceGuard = std::optional<std::uintptr_t>;
inline constexpr std::uintptr_t UNGUARDED_PLACEHOLDER = 1;

SingleInstanceGuard _acquire_single_instance_mutex(const std::string& mutex_name = SINGLE_INSTANCE_MUTEX_NAME);
void _release_single_instance_mutex(SingleInstanceGuard handle);
bool _focus_existing_window(const std::string& window_title = "QV Parlivo");

}  // namespace qv::main_shell
