# SPDX-License-Identifier: MIT
# Shared by ./run and ./test: the Debian packages the project needs, how they
# are installed, and how the build folder is configured. Sourced, not run.

# To build the viewer: compiler, build tools, Qt, zlib (PNG, and the
# clipboard's PNG), libxcb (another program's clipboard, read over a
# connection of our own), ICU (the names' collation keys), the extra picture
# decoders, the libraries of our own decoders (JPEG, ISA-L's inflater for
# PNG, WebP, TIFF, JPEG XL, camera raw; libtiff also writes the tests' raw
# files; HEIF and AVIF through libde265, dav1d, libavif and libheif) and the
# Japanese face that stands in for the designed fonts.
RUKANTA_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev zlib1g-dev libxcb1-dev libicu-dev qt6-image-formats-plugins
    libjpeg62-turbo-dev libisal-dev libwebp-dev libjxl-dev libraw-dev libtiff-dev libheif-dev libde265-dev libavif-dev
    libdav1d-dev fonts-ipafont-gothic)
# To show the real window with no display and to drive it: a virtual X
# server and the X tools.
RUKANTA_X_PACKAGES=(xvfb dbus-daemon x11-utils xdotool)
# To run in a Wayland session as well as under X.
RUKANTA_RUN_PACKAGES=(qt6-wayland)
# For the tests: the desktop entry's and the AppStream metainfo's checkers,
# shlibdeps, Debian's package checker and the hardening check (devscripts)
# for the install test, another program on the clipboard, the X libraries of
# the tool that times the real window, the JPEG XL encoder that makes the
# tests' pictures, the HEIF and AVIF encoders and decoders (the tests'
# pictures, the benchmarks' baselines), a window manager for the real-window
# test of full screen, and libvips's `vips`, which makes pictures far larger
# than the budget quickly.
RUKANTA_TEST_PACKAGES=(desktop-file-utils appstream dpkg-dev lintian devscripts xclip libx11-dev libxtst-dev libjxl-tools
    libheif-examples libavif-bin openbox libvips-tools webp)
# To check the sources beyond the compiler's warnings (scripts/lint.sh).
RUKANTA_LINT_PACKAGES=(clang-tidy cppcheck)

RUKANTA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

rukanta_missing_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || echo "$package"
    done
}

# Installs those of the given packages that are missing, as root or through
# sudo; says which packages to install by hand when neither works.
rukanta_install_packages() {
    if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
        echo "This is not a Debian-like system; install the equivalents of: $*" >&2
        return 1
    fi
    local missing
    mapfile -t missing < <(rukanta_missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing packages: ${missing[*]}" >&2
            echo "Not root and no sudo; install them with: apt-get install ${missing[*]}" >&2
            return 1
        fi
        as_root=(sudo)
    fi
    echo "Installing ${missing[*]}"
    if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q \
        || ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q "${missing[@]}" </dev/null; then
        echo "Could not install: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
}

# Configures a build folder of the repository (Release unless the extra
# CMake arguments say otherwise): rukanta_configure FOLDER [ARGS...].
rukanta_configure() {
    local folder=$1
    shift
    cmake -S "$RUKANTA_ROOT" -B "$RUKANTA_ROOT/$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
}
