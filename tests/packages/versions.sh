#!/usr/bin/env bash
# Every program of the tree tells the tree's one version (project() in
# CMakeLists.txt), as its --version prints it, exit status 0:
#   tests/packages/versions.sh VERSION zt=PROGRAM ztfarm=PROGRAM kip=PROGRAM
# A program given as "-" (not built) is skipped.
set -uo pipefail
version=$1
shift
declare -A want=([zt]="zt $version" [ztfarm]="ztfarm $version" [kip]="Kipstone $version")
failed=0
for arg in "$@"; do
  name=${arg%%=*} program=${arg#*=}
  [[ "$program" == - ]] && continue
  # A program that ignored --version would run on: ten seconds at most.
  out=$(timeout 10 "$program" --version 2>&1 </dev/null)
  status=$?
  if [[ $status -ne 0 || "$out" != "${want[$name]}" ]]; then
    echo "$name --version: exit $status, printed '$out'; want '${want[$name]}', exit 0" >&2
    failed=1
  fi
done
exit $failed
