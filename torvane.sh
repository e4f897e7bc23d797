#!/usr/bin/env bash
# Builds and runs Torvane on a fresh Debian 12 machine.
#   ./torvane.sh run    install what is missing, build, start on the demo catalogue
#   ./torvane.sh test   install what is missing, build, run every test
#   ./torvane.sh build  install what is missing, build
#   ./torvane.sh sanitize  build the store, tvd and the fuzz replays with
#                       AddressSanitizer and UBSan (own build dir, no GUI), run their tests;
#                       then the threaded tests (base, store, CHM, search) under ThreadSanitizer
#   ./torvane.sh tidy   clang-tidy over our sources (.clang-tidy), on the build's compile commands
#   ./torvane.sh fuzz   build the fuzz targets with clang and libFuzzer (own build dir),
#                       replay their seeds, fuzz each target briefly
#   ./torvane.sh package   build the Debian package into build-package/ (prints its path)
#   ./torvane.sh package-check  build it and check it (lintian, AppStream, desktop entry, unpacked)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${TORVANE_BUILD_DIR:-$ROOT/build}
SANITIZE_BUILD=${TORVANE_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}
TSAN_BUILD=${TORVANE_TSAN_BUILD_DIR:-$ROOT/build-tsan}
FUZZ_BUILD=${TORVANE_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-webengine-dev
  libgsf-1-dev libmspack-dev libicu-dev libjpeg-dev libxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils fp-utils python3-olefile lazarus-doc-2.2
  fonts-dejavu-core qt6-translations-l10n poppler-utils
  libxapian-dev libzstd-dev
  libx11-dev libxext-dev libxdamage-dev
  dpkg-dev lintian appstream desktop-file-utils shared-mime-info libxml2-utils
  clang clang-tidy libclang-rt-14-dev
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

# CI (TORVANE_CI=1) treats warnings as errors and builds the benchmarks too.
ci_flag() { if [ "${TORVANE_CI:-0}" = 1 ]; then echo ON; else echo OFF; fi; }

# Configures DIR every time with the options given, so a later TORVANE_CI=1
# takes effect in a build dir made without it; an unchanged setup is quick.
configure() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

build() {
  install_packages
  local ci
  ci=$(ci_flag)
  configure "$BUILD" -DTORVANE_WERROR="$ci" -DTORVANE_BUILD_BENCH="$ci"
  cmake --build "$BUILD" -j "$(nproc)"
}

# Runs every fuzz target for SECONDS (0: none), as many at once as there are
# CPUs, over a scratch folder (what it finds stays in the build dir) and its
# seeds. An input that fails lands in $FUZZ_BUILD/crashes/ and fails the stage.
fuzz_briefly() {
  local seconds=$1 failed=0 corpus name
  [ "$seconds" -gt 0 ] || return 0
  mkdir -p "$FUZZ_BUILD/crashes" "$FUZZ_BUILD/fuzz-work"
  for corpus in "$ROOT"/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    mkdir -p "$FUZZ_BUILD/fuzz-work/$name"
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || failed=1; done
    ASAN_OPTIONS=detect_leaks=0 "$FUZZ_BUILD/fuzz/$name" -detect_leaks=0 -max_total_time="$seconds" \
      -artifact_prefix="$FUZZ_BUILD/crashes/$name-" "$FUZZ_BUILD/fuzz-work/$name" "$corpus" \
      >"$FUZZ_BUILD/fuzz-work/$name.log" 2>&1 &
  done
  while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || failed=1; done
  for name in "$FUZZ_BUILD"/fuzz-work/*.log; do
    if grep -q '^==[0-9]*==ERROR\|^SUMMARY: \|deadly signal' "$name"; then
      failed=1
      tail -n 60 "$name"
    else
      echo "torvane.sh: $(basename "$name" .log): $(grep -m1 '^Done' "$name" || tail -n 1 "$name")"
    fi
  done
  return "$failed"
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
    configure "$SANITIZE_BUILD" -DTORVANE_BUILD_GUI=OFF -DTORVANE_BUILD_BENCH=OFF \
      -DTORVANE_WERROR="$(ci_flag)" "-DTORVANE_SANITIZE=address;undefined"
    cmake --build "$SANITIZE_BUILD" -j "$(nproc)"
    (cd "$SANITIZE_BUILD" && UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "${TORVANE_TEST_JOBS:-$(nproc)}")
    # The tests whose code runs threads of ours: ParallelFor and Background,
    # the store's sorts and merge, the CHM cache, the search's index and session.
    configure "$TSAN_BUILD" -DTORVANE_BUILD_GUI=OFF -DTORVANE_BUILD_BENCH=OFF \
      -DTORVANE_WERROR="$(ci_flag)" -DTORVANE_SANITIZE=thread
    cmake --build "$TSAN_BUILD" -j "$(nproc)" --target base_tests store_tests chm_tests search_tests
    cd "$TSAN_BUILD"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    # Left out, being minutes under TSan: the collation tables against ICU
    # (one thread), and the two comparisons with the plain algorithms, whose
    # threaded paths the other store tests run too.
    ctest --output-on-failure -j "${TORVANE_TEST_JOBS:-$(nproc)}" -R '^(base|store|chm|search)\.' \
      -E 'CollationTablesTest\.|TextListTest\.(FastPathsMatchThePlainAlgorithms|SortOfALineListAppendedToItsPack)'
    ;;
  tidy)
    build
    # Our own sources and headers, not the generated ones (moc, uic, rcc) in
    # the build dir. The program's code by default; TORVANE_TIDY_ALL=1 adds
    # the tests and benchmarks (twice the time: a Qt test parses much).
    dirs="app|base|browser|chm|fuzz|html|import|launch|maintenance|search|store|text|tools"
    [ "${TORVANE_TIDY_ALL:-0}" = 1 ] && dirs="$dirs|bench|tests"
    run-clang-tidy -quiet -p "$BUILD" -j "$(nproc)" -header-filter "^$ROOT/($dirs)/" "^$ROOT/($dirs)/"
    ;;
  fuzz)
    install_packages
    # Debian's clang with libFuzzer; every library of ours gets its coverage,
    # ASan and UBSan. ctest replays the seeds, then each target fuzzes a while.
    CC=clang CXX=clang++ configure "$FUZZ_BUILD" -DTORVANE_LIBFUZZER=ON \
      -DTORVANE_BUILD_GUI=OFF -DTORVANE_BUILD_BENCH=OFF -DTORVANE_WERROR="$(ci_flag)"
    cmake --build "$FUZZ_BUILD" -j "$(nproc)" --target tv_fuzz_targets
    cd "$FUZZ_BUILD"
    ctest --output-on-failure -j "${TORVANE_TEST_JOBS:-$(nproc)}" -R '^fuzz\.'
    fuzz_briefly "${TORVANE_FUZZ_SECONDS:-20}"
    ;;
  package|package-check)
    install_packages
    PACKAGE_BUILD=${TORVANE_PACKAGE_BUILD_DIR:-$ROOT/build-package}
    deb=$(packaging/make-deb.sh "$ROOT" "$PACKAGE_BUILD" "$PACKAGE_BUILD/out" | tail -n 1)
    echo "$deb"
    if [ "$1" = package-check ]; then packaging/check-deb.sh "$deb"; fi
    ;;
  *)
    echo "usage: $0 run|test|build|sanitize|tidy|fuzz|package|package-check" >&2
    exit 2
    ;;
esac
