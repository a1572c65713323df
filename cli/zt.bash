# bash completion of zt: subcommands, their options and job ids.  zt
# itself answers (zt __complete), from its own table of subcommands and
# the farm's list of the user's jobs; where it offers nothing (an option's
# value, a file), bash offers file names.
_zt() {
  local IFS=$'\n'
  COMPREPLY=($("${COMP_WORDS[0]}" __complete "$COMP_CWORD" -- "${COMP_WORDS[@]}" 2>/dev/null))
}
complete -o bashdefault -o default -F _zt zt
