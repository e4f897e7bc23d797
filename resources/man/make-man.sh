#!/bin/sh
# Makes a manual page from the help text a program prints, so the two never
# differ:  make-man.sh PROGRAM NAME "SUMMARY" VERSION OUT
# The first "usage:" line becomes the synopsis, the rest the description, set
# as printed. For tvd each command's own help follows under COMMANDS.
set -eu
program=$1 name=$2 summary=$3 version=$4 out=$5

# Backslashes doubled; a line starting with "." or "'" gets a zero-width
# escape so roff does not read it as a request.
escape() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/-/\\-/g'; }

help=$("$program" --help)
usage=$(printf '%s\n' "$help" | sed -n '1s/^[Uu]sage: *//p')
rest=$(printf '%s\n' "$help" | sed '1d')
{
  printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$(printf '%s' "$name" | tr a-z A-Z)" "$name" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
  printf '.SH SYNOPSIS\n.B %s\n' "$(printf '%s' "$usage" | escape)"
  printf '.SH DESCRIPTION\n.nf\n'
  printf '%s\n' "$rest" | escape
  printf '.fi\n'
  if [ "$name" = tvd ]; then
    printf '.SH COMMANDS\n'
    for command in $(printf '%s\n' "$help" | sed -n 's/^  tvd \([a-z][a-z]*\).*/\1/p'); do
      printf '.SS %s\n.nf\n' "$command"
      "$program" "$command" --help 2>&1 | escape
      printf '.fi\n'
    done
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
