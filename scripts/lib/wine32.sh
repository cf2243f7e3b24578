# The 32-bit lane: the 32-bit programs under 32-bit Wine. A kernel without
# 32-bit support runs 32-bit Wine only through qemu's user-mode emulation:
# a binfmt handler for i386 ELF programs is then registered for the run and
# removed at its end. Sourced after deps.sh and wine.sh.

TESSEL_BINFMT_DIR=/proc/sys/fs/binfmt_misc
TESSEL_BINFMT_NAME=""      # the handler this run registered, if any
TESSEL_BINFMT_MOUNTED=0    # whether this run mounted binfmt_misc
# i386 ELF, executables and position-independent ones (the type's low bit
# is masked), as qemu's own registration has it.
TESSEL_I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
TESSEL_I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# True when a 32-bit Linux program starts here.
tessel_i386_runs() {
  /usr/lib/wine/wine --version >/dev/null 2>&1 </dev/null
}

# An enabled handler for i386 ELF that this run did not register.
tessel_binfmt_other_i386() {
  local entry
  for entry in "$TESSEL_BINFMT_DIR"/*; do
    [ "$(basename "$entry")" = "$TESSEL_BINFMT_NAME" ] && continue
    grep -qx enabled "$entry" 2>/dev/null &&
      grep -q '^magic 7f454c46010101000000000000000000020003' "$entry" 2>/dev/null &&
      return 0
  done
  return 1
}

# Makes 32-bit Linux programs start: natively when the kernel can, else
# through an i386 handler already registered, else through one of this
# run's own (tessel_binfmt_remove takes it away). TESSEL_LANE32_EMULATE=1
# takes the emulator even where the kernel runs 32-bit programs itself.
# Sets TESSEL_LANE32_EMULATED to 1 when 32-bit code runs under qemu.
tessel_binfmt_setup() {
  TESSEL_LANE32_EMULATED=0
  if [ "${TESSEL_LANE32_EMULATE:-0}" != 1 ] && [ ! -e "$TESSEL_BINFMT_DIR/register" ] &&
     tessel_i386_runs; then
    return 0
  fi
  if [ ! -e "$TESSEL_BINFMT_DIR/register" ]; then
    tessel_as_root mount -t binfmt_misc binfmt_misc "$TESSEL_BINFMT_DIR" || {
      echo "cannot mount binfmt_misc: 32-bit programs cannot run" >&2; return 1; }
    TESSEL_BINFMT_MOUNTED=1
  fi
  # binfmt_misc comes before the kernel's own loader: with a handler in
  # place, 32-bit programs run under it even on a kernel that could run them.
  if tessel_binfmt_other_i386; then
    TESSEL_LANE32_EMULATED=1
  elif [ "${TESSEL_LANE32_EMULATE:-0}" = 1 ] || ! tessel_i386_runs; then
    # One name per run: runs side by side each remove only their own.
    TESSEL_BINFMT_NAME=tessel-i386-$$
    printf ':%s:M::%s:%s:/usr/bin/qemu-i386-static:F\n' "$TESSEL_BINFMT_NAME" \
      "$TESSEL_I386_MAGIC" "$TESSEL_I386_MASK" |
      tessel_as_root tee "$TESSEL_BINFMT_DIR/register" >/dev/null || {
        echo "cannot register the i386 handler" >&2; TESSEL_BINFMT_NAME=""; return 1; }
    TESSEL_LANE32_EMULATED=1
  fi
  tessel_i386_runs || { echo "32-bit Wine does not start, not even under qemu" >&2; return 1; }
}

tessel_binfmt_remove() {
  if [ -n "$TESSEL_BINFMT_NAME" ] && [ -e "$TESSEL_BINFMT_DIR/$TESSEL_BINFMT_NAME" ]; then
    echo -1 | tessel_as_root tee "$TESSEL_BINFMT_DIR/$TESSEL_BINFMT_NAME" >/dev/null
  fi
  TESSEL_BINFMT_NAME=""
  # Unmounted only when this run mounted it and nothing else is registered.
  if [ "$TESSEL_BINFMT_MOUNTED" = 1 ] &&
     [ -z "$(ls "$TESSEL_BINFMT_DIR" 2>/dev/null | grep -v -x -e register -e status)" ]; then
    tessel_as_root umount "$TESSEL_BINFMT_DIR" 2>/dev/null
  fi
  TESSEL_BINFMT_MOUNTED=0
  return 0
}

# The lane's prefix: a WoW64 prefix (the 64-bit server, 32-bit programs)
# with the settings of tessel_wine_prefix_create in both registry views.
# The values reach the prefix's files only when the server saves them, so
# the server is left to end by itself.
tessel_wine32_prefix_create() {  # tessel_wine32_prefix_create <dir>
  (
    export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINESERVER=$WINESERVER64
    mkdir -p "$WINEPREFIX" && "$WINE64" wineboot --init </dev/null || exit 1
    for view in 64 32; do
      tessel_wine_settings /reg:$view || exit 1
    done </dev/null
    "$WINESERVER64" -w
  )
}

# ---- the lane, alone (scripts/test32) or within scripts/test ---------------

TESSEL_LANE32_PREFIX_JOB=""

# Makes 32-bit programs start and begins the lane's prefix in the
# background: minutes under the emulator, so it overlaps the builds.
tessel_lane32_prepare() {  # tessel_lane32_prepare <prefix dir>
  tessel_binfmt_setup || return 1
  export TESSEL_LANE32_PREFIX=$1 TESSEL_LANE32_EMULATED
  local how="natively"
  if [ "$TESSEL_LANE32_EMULATED" = 1 ]; then
    # Without it qemu does not honour Wine's fixed-address reservations.
    export QEMU_RESERVED_VA=0xffff0000
    how="under qemu's emulation"
  fi
  echo "== making the 32-bit lane's Wine prefix in $1 (32-bit code runs $how)"
  tessel_wine32_prefix_create "$1" >"$1.log" 2>&1 &
  TESSEL_LANE32_PREFIX_JOB=$!
}

# Builds the lane's test tree (<build>/i686-tests) beside the deliverables
# (<build>/i686) and the 64-bit build (<build>/x64), whose e2e32_tests.exe
# drives the roads. After tessel_lane32_prepare: the tests chosen depend on
# whether 32-bit code runs under the emulator.
tessel_lane32_build() {  # tessel_lane32_build <root> <build dir>
  local root=$1 build=$2 emulated=OFF
  [ "${TESSEL_LANE32_EMULATED:-0}" = 1 ] && emulated=ON
  cmake -S "$root" -B "$build/i686-tests" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-tests.cmake" \
    -DTESSEL_LANE32_PROGRAMS="$build/i686/bin" \
    -DTESSEL_LANE32_DRIVER="$build/x64/bin/e2e32_tests.exe" \
    -DTESSEL_LANE32_EMULATED=$emulated >/dev/null || return 1
  cmake --build "$build/i686-tests" --target lane32
}

# Waits for the prefix, then runs the lane's tests side by side; extra
# arguments go to ctest.
tessel_lane32_run() {  # tessel_lane32_run <build dir> [ctest argument...]
  local build=$1; shift
  local job=$TESSEL_LANE32_PREFIX_JOB
  TESSEL_LANE32_PREFIX_JOB=""
  if ! wait "$job"; then
    echo "the 32-bit lane's Wine prefix failed:" >&2
    tail -n 20 "$TESSEL_LANE32_PREFIX.log" >&2
    return 1
  fi
  (
    unset WINEPREFIX
    export WINESERVER=$WINESERVER64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    ctest --test-dir "$build/i686-tests" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
  )
}

tessel_lane32_cleanup() {
  if [ -n "$TESSEL_LANE32_PREFIX_JOB" ]; then
    kill "$TESSEL_LANE32_PREFIX_JOB" 2>/dev/null
    wait "$TESSEL_LANE32_PREFIX_JOB" 2>/dev/null
    TESSEL_LANE32_PREFIX_JOB=""
  fi
  if [ -n "${TESSEL_LANE32_PREFIX:-}" ]; then
    WINEPREFIX=$TESSEL_LANE32_PREFIX "$WINESERVER64" -k >/dev/null 2>&1
    rm -rf "$TESSEL_LANE32_PREFIX" "$TESSEL_LANE32_PREFIX".*
  fi
  tessel_binfmt_remove
}
