#!/usr/bin/env bash
# Checks a built package as a user's system would take it:
#   packaging/check-deb.sh PACKAGE.deb
# lintian finds no error and no warning (overrides carry their reasons);
# the AppStream record and the desktop entry validate; unpacked into a
# temporary root, the programs answer --help and the entry and the file type
# parse.
set -euo pipefail
deb=$1
lintian --fail-on error,warning --display-info "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
share=$root/usr/share

appstreamcli validate --no-net "$share/metainfo/org.quillfen.torvane.metainfo.xml"
desktop-file-validate "$share/applications/torvane.desktop"
grep -qx 'Exec=torvane --own %F' "$share/applications/torvane.desktop"
grep -q '^MimeType=application/vnd.ms-htmlhelp;application/x-chm;' "$share/applications/torvane.desktop"

"$root/usr/bin/tvd" --help | grep -q '^  tvd import '
"$root/usr/bin/torvane" --help | grep -q '^Usage: torvane'
for page in torvane tvd; do
  zcat "$share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1"
done

# The file type parses and names *.tvd once the database is built from it.
xmllint --noout "$share/mime/packages/torvane.xml"
update-mime-database "$share/mime"
grep -q 'application/x-torvane-catalogue:\*\.tvd' "$share/mime/globs2"
bash -n "$share/bash-completion/completions/tvd"
echo "package-check: $(basename "$deb") passes"
