// The overlay thread: its start, the command queue and its drain tick, teardown and shutdown.
#include "main_shell/overlay_host_worker.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/tolerated.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/tables.h"

namespace qv::main_shell {

namespace {

constexpr int kTickMs = 25;
constexpr double kStartWaitSec = 3.5;
constexpr double kJoinWaitSec = 2.0;

// Each step of the thread's upkeep, teardown and cleanup stands alone: a failure never stops the next.
constexpr const char* kOwnStep = "an upkeep, teardown or cleanup step stands alone";

}  // namespace

void OverlayHostWorker::ReadyEvent::set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

void OverlayHostWorker::ReadyEvent::clear() {
  std::lock_guard lock(mu_);
  set_ = false;
}

void OverlayHostWorker::ReadyEvent::wait_for(double seconds) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

std::shared_ptr<OverlayHostPort> make_overlay_host_worker(const json& initial_config,
                                                          OverlayGeometryCallback on_geometry_change,
                                                          OverlayErrorCallback on_error) {
  return std::make_shared<OverlayHostWorker>(initial_config, std::move(on_geometry_change), std::move(on_error));
}

OverlayHostWorker::OverlayHostWorker(const json& initial_config, OverlayGeometryCallback on_geometry_change,
                                     OverlayErrorCallback on_error, std::shared_ptr<PaneFactory> panes)
    : _cfg(initial_config),
      _on_geometry_change(std::move(on_geometry_change)),
      _on_error(std::move(on_error)),
      _panes(std::move(panes)) {}

// The overlay thread holds the worker while it runs, so this runs after it (or with none).
OverlayHostWorker::~OverlayHostWorker() = default;

void OverlayHostWorker::ensure_started() {
  {
    std::lock_guard lock(_lock);
    if (_stop.load()) return;
    if (_thread.get()->alive()) return;
    _ready.clear();
    auto self = shared_from_this();
    _thread.store(spawn_daemon("qv-overlay-host", [self] { self->_run(); }));
  }
  _ready.wait_for(kStartWaitSec);
}

void OverlayHostWorker::_push_entry(OverlayCommand entry) {
  OverlayToolkit::Poster wake;
  {
    std::lock_guard lock(_queue_mu);
    _cmd_queue.push_back(std::move(entry));
    if (_resting) {
      _resting = false;
      wake = _wake;
    }
  }
  if (wake) wake([this] { _resume_ticks(); });
}

std::optional<OverlayCommand> OverlayHostWorker::_take() {
  std::lock_guard lock(_queue_mu);
  if (_cmd_queue.empty()) return std::nullopt;
  OverlayCommand entry = std::move(_cmd_queue.front());
  _cmd_queue.pop_front();
  return entry;
}

void OverlayHostWorker::_call(std::function<void()> fn) {
  if (_stop.load() || !fn) return;
  ignoring_failure(kOwnStep, [&] { _push_entry(std::move(fn)); });
}

void OverlayHostWorker::shutdown() {
  _stop.store(true);
  ignoring_failure(kOwnStep, [&] { _push_entry(ShutdownMarker{}); });
  const DaemonHandle thread = *_thread.get();
  if (thread.valid() && thread.alive() && !thread.is_current_thread()) thread.wait_for(kJoinWaitSec);
}

void OverlayHostWorker::_run() {
  // Built here and released when the body ends, before the toolkit's interpreter goes.
  std::unique_ptr<OverlayPanelPane> panel;
  std::unique_ptr<OverlayToastPane> toast;
  root_destroyed_ = false;
  try {
    toolkit_ = _panes->make_toolkit();
    toolkit_->make_dark_root();
    const std::string icon = PROJECT_ROOT() + "/qv_r6_icon.ico";
    std::error_code ec;
    if (std::filesystem::is_regular_file(icon, ec)) ignoring_failure(kOwnStep, [&] { toolkit_->set_icon(icon); });
    toolkit_->withdraw_root();

    const std::shared_ptr<const json> cfg = _cfg.get();
    panel = _panes->make_panel(*toolkit_, cfg, _on_geometry_change);
    toast = _panes->make_toast(*toolkit_);

    const json& mode = detail::member_or_null(*cfg, "overlay_mode");
    const json& show = detail::member_or_null(*cfg, "show_overlay");
    if ((mode.is_string() && mode.get_ref<const std::string&>() == "hud_banner") ||
        (show.is_boolean() && !show.get<bool>())) {
      ignoring_failure(kOwnStep, [&] { panel->withdraw(); });
    } else {
      ignoring_failure(kOwnStep, [&] {
        panel->deiconify();
        panel->_enforce_win32_topmost(true);
      });
    }
    if (detail::flag_or(*cfg, "overlay_click_through", false)) panel->set_click_through(true);

    _panel = std::move(panel);
    _toast = std::move(toast);
    _root.store(toolkit_.get());
    {
      std::lock_guard lock(_queue_mu);
      _wake = toolkit_->poster();
    }
    _ready.set();
    toolkit_->after(kTickMs, [this] { _drain_queue(); });
    toolkit_->mainloop();
  } catch (const std::exception& e) {
    if (_on_error) {
      const std::string text = "Overlay başlatma hatası (" + detail::error_type_name(e) + "): " + e.what();
      ignoring_failure(kOwnStep, [&] { _on_error(text); });
    }
    _ready.set();
  } catch (...) {
    if (_on_error) ignoring_failure(kOwnStep, [&] { _on_error("Overlay başlatma hatası (Exception): "); });
    _ready.set();
  }
  toast.reset();
  panel.reset();
  _cleanup();
  toolkit_.reset();
}

// Menu, toast, panel: each field is cleared, then its window destroyed. The menu's destroy
// releases its global key hooks too, so none outlives its window.
void OverlayHostWorker::_destroy_panes() {
  if (auto menu = std::move(_callout_popup)) ignoring_failure(kOwnStep, [&] { menu->destroy(); });
  if (auto toast = std::move(_toast)) ignoring_failure(kOwnStep, [&] { toast->destroy(); });
  if (auto panel = std::move(_panel)) ignoring_failure(kOwnStep, [&] { panel->destroy(); });
}

void OverlayHostWorker::_cleanup() {
  {
    std::lock_guard lock(_queue_mu);
    _wake = nullptr;
    _resting = false;
  }
  _destroy_panes();
  OverlayToolkit* root = _root.exchange(nullptr);
  if (root && !root_destroyed_) ignoring_failure(kOwnStep, [&] { root->destroy_root(); });
  retired_menus_.clear();
}

void OverlayHostWorker::_drain_queue() {
  retired_menus_.clear();
  while (auto entry = _take()) {
    if (std::holds_alternative<ShutdownMarker>(*entry) || _stop.load()) {
      _teardown();
      return;
    }
    try {
      std::get<std::function<void()>>(*entry)();
    } catch (...) {
      // A failing command is skipped without a trace; the rest of the tick goes on.
    }
  }
  if (_stop.load()) {
    _teardown();
    return;
  }
  if (_rest_if_idle()) return;
  OverlayToolkit* root = _root.load();
  if (root) ignoring_failure(kOwnStep, [&] { root->after(kTickMs, [this] { _drain_queue(); }); });
}

// A tick that leaves nothing queued and nothing to release arms no timer while the toolkit can
// be woken: the thread sleeps until a command comes.
bool OverlayHostWorker::_rest_if_idle() {
  if (!retired_menus_.empty()) return false;
  std::lock_guard lock(_queue_mu);
  if (!_wake || !_cmd_queue.empty()) return false;
  _resting = true;
  _rested_at = std::chrono::steady_clock::now();
  return true;
}

// On the overlay thread, for the first command after a rest: the tick runs on the grid the
// 25 ms ticks would have kept, so a command waits as long as it would have.
void OverlayHostWorker::_resume_ticks() {
  OverlayToolkit* root = _root.load();
  if (!root || root_destroyed_) return;
  const auto tick = std::chrono::milliseconds(kTickMs);
  const auto now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point next;
  {
    std::lock_guard lock(_queue_mu);
    next = _rested_at + tick;
  }
  if (next < now) next += ((now - next) / tick + 1) * tick;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  ignoring_failure(kOwnStep, [&] { root->after(static_cast<int>(wait.count()), [this] { _drain_queue(); }); });
}

void OverlayHostWorker::_teardown() {
  _destroy_panes();
  OverlayToolkit* root = _root.load();
  if (!root) return;
  ignoring_failure(kOwnStep, [&] { root->quit(); });
  ignoring_failure(kOwnStep, [&] { root->destroy_root(); });
  root_destroyed_ = true;
}

}  // namespace qv::main_shell
