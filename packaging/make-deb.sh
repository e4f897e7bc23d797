#!/usr/bin/env bash
# Builds the Debian package: a release build with Debian's hardening flags
# in its own folder, `cmake --install` into a staging root, the Debian
# control files beside it, dpkg-deb. Prints the .deb's path last.
#   packaging/make-deb.sh SOURCE BUILD OUTDIR
set -euo pipefail
src=$1 build=$2 out=$3
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTORVANE_BUILD_TESTS=OFF -DTORVANE_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "${TORVANE_JOBS:-$(nproc)}"

version=$(sed -n 's/^project(Torvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
stage=$build/deb-root
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/usr/bin/torvane" "$stage/usr/bin/tvd"

doc=$stage/usr/share/doc/torvane
install -d -m 755 "$doc"
install -m 644 "$src/packaging/copyright" "$doc/copyright"
sed "s/@VERSION@/$version/" "$src/packaging/changelog" | gzip -9n > "$doc/changelog.gz"
gzip -9n "$stage"/usr/share/man/man1/*.1
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f ! -path "$stage/usr/bin/*" -exec chmod 644 {} +

# The libraries the programs link, as Debian's tools name them.
work=$build/deb-shlibs
rm -rf "$work"
mkdir -p "$work/debian"
printf 'Source: torvane\n\nPackage: torvane\nArchitecture: any\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O "$stage/usr/bin/torvane" "$stage/usr/bin/tvd" 2>/dev/null \
  | sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)

install -d -m 755 "$stage/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$src/packaging/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/torvane_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
