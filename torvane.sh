#!/usr/bin/env bash
# Builds and runs Torvane on a fresh Debian 12 machine.
#   ./torvane.sh run    install what is missing, build, start on the demo catalogue
#   ./torvane.sh test   install what is missing, build, run every test
#   ./torvane.sh build  install what is missing, build
#   ./torvane.sh sanitize  build the store, tvd and the fuzz replays with
#                       AddressSanitizer and UBSan (own build dir, no GUI), run their tests
#   ./torvane.sh package   build the Debian package into build-package/ (prints its path)
#   ./torvane.sh package-check  build it and check it (lintian, AppStream, desktop entry, unpacked)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${TORVANE_BUILD_DIR:-$ROOT/build}
SANITIZE_BUILD=${TORVANE_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-webengine-dev
  libgsf-1-dev libmspack-dev libicu-dev libjpeg-dev libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils fp-utils python3-olefile lazarus-doc-2.2
  fonts-dejavu-core qt6-translations-l10n poppler-utils
  libxapian-dev libzstd-dev
  dpkg-dev lintian appstream desktop-file-utils shared-mime-info libxml2-utils
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "torvane.sh: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

build() {
  install_packages
  # CI (TORVANE_CI=1) treats warnings as errors and builds the benchmarks too.
  local ci=OFF
  [ "${TORVANE_CI:-0}" = 1 ] && ci=ON
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTORVANE_WERROR=$ci -DTORVANE_BUILD_BENCH=$ci
  fi
  cmake --build "$BUILD" -j "$(nproc)"
}

# Chromium inside QtWebEngine refuses to start as root without this.
root_env() {
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
}

case "${1:-}" in
  build)
    build
    ;;
  run)
    build
    WORK=${TORVANE_DEMO_DIR:-$ROOT/.work/demo}
    # A first run gets a copy of the demo; later runs keep what the user did
    # (an added pack stays added).
    if [ ! -f "$WORK/Main.tvd" ]; then
      mkdir -p "$WORK"
      cp -r "$BUILD/demo/catalogue/." "$WORK/"
    fi
    cd "$WORK"
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      echo "torvane.sh: no display; starting under xvfb-run"
      exec xvfb-run -a "$BUILD/torvane"
    fi
    exec "$BUILD/torvane"
    ;;
  test)
    build
    root_env
    cd "$BUILD"
    # Each GUI test starts an X server of its own (tests/own-display.sh).
    ctest --output-on-failure -j "${TORVANE_TEST_JOBS:-$(nproc)}"
    ;;
  sanitize)
    install_packages
    werror=OFF
    [ "${TORVANE_CI:-0}" = 1 ] && werror=ON
    if [ ! -f "$SANITIZE_BUILD/build.ninja" ]; then
      cmake -S "$ROOT" -B "$SANITIZE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTORVANE_BUILD_GUI=OFF -DTORVANE_BUILD_BENCH=OFF -DTORVANE_WERROR=$werror \
        "-DTORVANE_SANITIZE=address;undefined"
    fi
    cmake --build "$SANITIZE_BUILD" -j "$(nproc)"
    cd "$SANITIZE_BUILD"
    export UBSAN_OPTIONS=print_stacktrace=1
    ctest --output-on-failure -j "${TORVANE_TEST_JOBS:-$(nproc)}"
    ;;
  package|package-check)
    install_packages
    PACKAGE_BUILD=${TORVANE_PACKAGE_BUILD_DIR:-$ROOT/build-package}
    deb=$(packaging/make-deb.sh "$ROOT" "$PACKAGE_BUILD" "$PACKAGE_BUILD/out" | tail -n 1)
    echo "$deb"
    if [ "$1" = package-check ]; then packaging/check-deb.sh "$deb"; fi
    ;;
  *)
    echo "usage: $0 run|test|build|sanitize|package|package-check" >&2
    exit 2
    ;;
esac
