# Sourced by scripts/test and scripts/bench: starts the test services in a private run folder
# (Xvfb, Xvfb with openbox, PulseAudio with null sinks, a session bus with an unlocked
# gnome-keyring), exports their variables, and on exit stops exactly the processes it started.
# The user's own files, keyring and sound are never touched.

RUN=$(mktemp -d "${TMPDIR:-/tmp}/qv-test.XXXXXX")
chmod 700 "$RUN"
pids=()

stop_services() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 30); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [[ $alive -eq 0 ]] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap stop_services EXIT

# Runs "$@" until it succeeds, at most 15 s; a service that never answers fails the run.
# Each try is cut off after 5 s (a probe of a half-started service can block for good) and
# the whole wait after about 30 s.
wait_for() {
  local what=$1; shift
  local end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    if timeout 5 "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "test services: $what did not come up; its log:" >&2
  cat "$RUN/$what.log" >&2 2>/dev/null || true
  exit 1
}


# Tests never touch the user's files, keyring or sound.
export HOME="$RUN/home" XDG_RUNTIME_DIR="$RUN/xdg"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QV_REQUIRE_SERVICES=1
unset LOCALAPPDATA QV_SERVER_URL QV_QA_LOG_FILE QV_QA_SAVE_AUDIO_DIR

# x11: the plain display; x11wm: a second display managed by openbox.
# Xvfb picks a free display number itself (-displayfd), so two runs on one machine never collide.
# -noreset: by default Xvfb resets whenever its last client leaves (a probe, a test's last
# window) and drops the connections that come in meanwhile; a desktop's server, never without
# clients, does not.
# Sets xvfb_display to the number the new server took (this shell keeps its pid).
start_xvfb() {
  local name=$1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$RUN/$name.display" >"$RUN/$name.log" 2>&1 &
  pids+=($!)
  wait_for "$name" test -s "$RUN/$name.display"
  xvfb_display=$(tr -dc '0-9' <"$RUN/$name.display")
  wait_for "$name" xdpyinfo -display ":$xvfb_display"
}

start_xvfb xvfb
export DISPLAY=":$xvfb_display"

start_xvfb xvfb-wm
d2=$xvfb_display
DISPLAY=":$d2" openbox --sm-disable >"$RUN/openbox.log" 2>&1 &
pids+=($!)
wait_for openbox sh -c "xprop -display :$d2 -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
export QV_WM_DISPLAY=":$d2"

# audio: null sinks in fixed roles, and a microphone (a remapped source of qv_mic_feed's monitor)
# as the default source. The client finds them as on a user's desktop: no ALSA file routes them.
cat >"$RUN/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$RUN/pulse.sock
load-module module-null-sink sink_name=qv_game sink_properties=device.description=qv_game
load-module module-null-sink sink_name=qv_cable sink_properties=device.description=qv_cable
load-module module-null-sink sink_name=qv_headphones sink_properties=device.description=qv_headphones
load-module module-null-sink sink_name=qv_mic_feed sink_properties=device.description=qv_mic_feed
load-module module-remap-source master=qv_mic_feed.monitor source_name=qv_mic source_properties=device.description=qv_mic
set-default-sink qv_headphones
set-default-source qv_mic
PA
pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --disallow-module-loading=no \
  -F "$RUN/pulse.pa" >"$RUN/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$RUN/pulse.sock"
wait_for pulse pactl info

# keyring: a private session bus with an unlocked gnome-keyring on it.
dbus-daemon --session --nofork --address="unix:path=$RUN/bus" >"$RUN/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/bus"
wait_for dbus test -S "$RUN/bus"
gnome-keyring-daemon --foreground --unlock --components=secrets >"$RUN/keyring.log" 2>&1 < <(printf 'qv-test-keyring')&
pids+=($!)
# Probe only once our daemon owns the name: a call to the name before that would have the bus
# start a second, locked daemon of its own, and ours would then give up ("another secret service
# is running"). Asking who owns a name starts nothing.
wait_for keyring sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"'
wait_for keyring sh -c 'printf probe | secret-tool store --label=qv-probe qv-probe 1 && secret-tool lookup qv-probe 1 | grep -q probe && secret-tool clear qv-probe 1'

# web: WebKitGTK on the plain display, software GL, no accessibility bus.
export NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1

