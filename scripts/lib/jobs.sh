# Sourced by the build scripts: build_jobs <kib per compile> prints $QV_JOBS when set, else every
# core, or fewer when the available memory would not hold that many compiles at once.
build_jobs() {
  if [[ -n "${QV_JOBS:-}" ]]; then
    echo "$QV_JOBS"
    return
  fi
  local avail jobs by_memory
  avail=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  jobs=$(nproc)
  by_memory=$((avail / $1))
  ((by_memory < jobs)) && jobs=$by_memory
  ((jobs < 1)) && jobs=1
  echo "$jobs"
}
