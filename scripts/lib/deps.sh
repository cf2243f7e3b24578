# Installs what the build and the tests need, when it is missing.
# Sourced by scripts/test and scripts/run.

TESSEL_PACKAGES="g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  libboost-dev googletest wine wine64 cmake ninja-build clang libclang-rt-14-dev
  locales python3"

tessel_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "need root rights for: $*" >&2; return 1
  fi
}

tessel_install_packages() {
  local missing=""
  for p in $TESSEL_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  tessel_as_root apt-get update -q &&
    tessel_as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends $missing
}

# Wine converts command-line arguments with the Linux locale's charset, so
# the Chinese locale must exist for tests that pass Chinese text.
tessel_generate_locales() {
  local need=0
  locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' || need=1
  locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$' || need=1
  [ $need = 0 ] && return 0
  tessel_as_root sed -i -E 's/^# *(zh_CN\.UTF-8 UTF-8)/\1/; s/^# *(en_US\.UTF-8 UTF-8)/\1/' /etc/locale.gen &&
    { grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | tessel_as_root tee -a /etc/locale.gen >/dev/null; } &&
    { grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen || echo 'en_US.UTF-8 UTF-8' | tessel_as_root tee -a /etc/locale.gen >/dev/null; } &&
    tessel_as_root locale-gen >/dev/null
}

tessel_build() {  # tessel_build <root> <arch: i686|x86_64> <build dir> [target...]
  local root=$1 arch=$2 dir=$3
  shift 3
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" >/dev/null || return 1
  fi
  cmake --build "$dir" ${1:+--target "$@"}
}

# The 32-bit lane: 32-bit Wine, and qemu's user-mode emulation of i386 Linux
# programs for kernels that do not run them.
TESSEL_LANE32_PACKAGES="qemu-user-static wine32:i386"

tessel_install_lane32_packages() {
  local missing="" update=0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    tessel_as_root dpkg --add-architecture i386 || return 1
    update=1
  fi
  for p in $TESSEL_LANE32_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && [ $update = 0 ] && return 0
  echo "installing:$missing"
  tessel_as_root apt-get update -q &&
    tessel_as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends $missing
}
