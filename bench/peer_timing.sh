# Shared timing step of the peer scripts (sourced, not run).
# lx_best CMD...: "WALL CPU" in milliseconds for the run with the shortest
# wall time of RUNS runs (default 3); CPU is user + system time of the
# process, the fairer figure on a loaded machine.
lx_best() {
  local b="" bc="" w u sy t c tf
  tf=$(mktemp)
  for _ in $(seq "${RUNS:-3}"); do
    /usr/bin/time -f '%e %U %S' -o "$tf" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; rm -f "$tf"; return 1; }
    read -r w u sy <"$tf"
    t=$(echo "$w * 1000 / 1" | bc)
    c=$(echo "($u + $sy) * 1000 / 1" | bc)
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; bc=$c; fi
  done
  rm -f "$tf"
  echo "$b $bc"
}
