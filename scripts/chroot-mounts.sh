# Sourced by scripts/check-fresh-debian and scripts/ci-rounds: the mounts
# in and below a chroot's folder, unmounted and the folder removed safely.
# Never judge by findmnt -R DIR: it shows nothing when DIR itself is not a
# mount point, even with /proc, /dev and /sys mounted below it, and rm -rf
# would then delete through /dev into the machine's own.

# The mount points at and below ROOT, deepest first, one a line, as the
# kernel lists them in /proc/self/mountinfo (its octal escapes of blanks and
# backslashes undone).
mounts_below() {
  awk -v r="$1" '
    function unescape(s,   out, i, c) {
      out = ""
      for (i = 1; i <= length(s); ++i) {
        c = substr(s, i, 1)
        if (c == "\\" && substr(s, i + 1, 3) ~ /^[0-7][0-7][0-7]$/) {
          out = out sprintf("%c", (substr(s, i + 1, 1) * 64) + (substr(s, i + 2, 1) * 8) + substr(s, i + 3, 1))
          i += 3
        } else {
          out = out c
        }
      }
      return out
    }
    { m = unescape($5); if (m == r || index(m, r "/") == 1) print m }' /proc/self/mountinfo | sort -r
}

# Unmounts everything below (and at) ROOT, deepest first.
unmount_all() {
  local pass target targets
  for pass in 1 2 3; do
    mapfile -t targets < <(mounts_below "$1")
    [[ ${#targets[@]} -eq 0 ]] && return 0
    for target in "${targets[@]}"; do
      if [[ $pass -lt 3 ]]; then umount "$target" 2>/dev/null || true
      else umount -l "$target" 2>/dev/null || true; fi
    done
  done
}

# Unmounts what is left mounted in ROOT (a Debian chroot) and deletes it,
# only once nothing at all is mounted at or below it; says why not and
# answers 1 otherwise.
remove_root() {
  local root left
  root=$(realpath -e -- "$1") || { echo "$1 does not exist" >&2; return 1; }
  [[ "$root" != / ]] || { echo "will not remove /" >&2; return 1; }
  if [[ ! -f "$root/etc/debian_version" ]]; then
    echo "$root holds no Debian system (no etc/debian_version); not removing it" >&2
    return 1
  fi
  unmount_all "$root"
  left=$(mounts_below "$root")
  if [[ -n "$left" ]]; then
    sed 's/^/  /' <<<"$left" >&2
    echo "still mounted below $root (above); nothing removed" >&2
    return 1
  fi
  # --one-file-system: should anything be mounted there after all, rm leaves
  # it alone rather than deleting into it.
  rm -rf --one-file-system -- "$root"
  [[ ! -e "$root" ]] || { echo "$root could not be removed entirely" >&2; return 1; }
}
