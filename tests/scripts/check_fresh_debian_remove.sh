#!/usr/bin/env bash
# scripts/check-fresh-debian --remove DIR on a chroot left as a run leaves it
# when its clean-up was cut short: DIR itself is no mount point, and proc,
# a recursive bind of a folder that stands for the machine's /dev (with a
# file of its own and a mount inside it) and sysfs-like tmpfs are still
# mounted below it.  The removal must unmount them all and delete DIR, and
# leave the bound folder and its file alone.  Runs in a mount namespace of
# its own (PRIVATE_MOUNTS, zt_private_mounts, as root: in a chroot into a
# plain folder too; else in a user namespace), so no mount of the machine is
# touched; exits 77 (skipped) where no namespace can be made, 1 in CI
# (CI=true), where a run never passes on what it did not check.
#   check_fresh_debian_remove.sh SCRIPT PRIVATE_MOUNTS
set -uo pipefail
script="$1"
private_mounts="$2"
if [[ "${ZT_IN_MOUNT_NS:-}" != 1 ]]; then
  if [[ $(id -u) -eq 0 ]] && "$private_mounts" true 2>/dev/null; then
    exec env ZT_IN_MOUNT_NS=1 "$private_mounts" "$0" "$@"
  elif unshare -rm true 2>/dev/null; then
    exec env ZT_IN_MOUNT_NS=1 unshare -rm --propagation private "$0" "$@"
  fi
  why=$("$private_mounts" true 2>&1)
  if [[ "${CI:-}" != "" && "${CI:-}" != 0 && "${CI:-}" != false ]]; then
    echo "no mount namespace can be made here ($why): in CI that fails the run"
    exit 1
  fi
  echo "no mount namespace can be made here ($why); skipped"
  exit 77
fi

fail() { echo "FAILED: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'umount -R "$scratch/machine dev/pts" 2>/dev/null; rm -rf --one-file-system "$scratch" 2>/dev/null' EXIT
# The machine's /dev as the chroot sees it: a folder with a file and a
# mount of its own below it, bound recursively into the chroot.
machine_dev="$scratch/machine dev"
mkdir -p "$machine_dev/pts"
echo keep >"$machine_dev/precious"
mount -t tmpfs devpts-stand-in "$machine_dev/pts" || fail "mount tmpfs"
echo keep >"$machine_dev/pts/ptmx"

root="$scratch/the chroot"   # a blank, as mountinfo escapes it
mkdir -p "$root/etc" "$root/proc" "$root/dev" "$root/sys" "$root/root/zeft"
echo 13.0 >"$root/etc/debian_version"
mount -t proc proc "$root/proc" || fail "mount proc"
mount --rbind "$machine_dev" "$root/dev" || fail "rbind"
mount -t tmpfs sys-stand-in "$root/sys" || fail "mount tmpfs on sys"
[[ -e "$root/dev/precious" && -e "$root/dev/pts/ptmx" ]] || fail "the bind shows nothing"

# A folder that holds no Debian system is refused and left as it is.
mkdir -p "$scratch/other/keep"
if "$script" --remove "$scratch/other" >"$scratch/out" 2>&1; then fail "removed a non-chroot folder"; fi
[[ -d "$scratch/other/keep" ]] || fail "a refused folder was touched"

status=0
"$script" --remove "$root" >"$scratch/out" 2>&1 || status=$?
[[ $status -eq 0 ]] || { cat "$scratch/out"; fail "--remove answered $status"; }
[[ ! -e "$root" ]] || fail "$root is still there"
[[ -e "$machine_dev/precious" ]] || fail "deleted a file through the bind of /dev"
[[ -e "$machine_dev/pts/ptmx" ]] || fail "deleted a file in a mount below the bind of /dev"
escaped="${root// /\\040}"   # as mountinfo writes it
if grep -qF -e " $escaped/" -e " $escaped " /proc/self/mountinfo; then
  fail "still mounted below $root"
fi
echo "ok: $(cat "$scratch/out")"
