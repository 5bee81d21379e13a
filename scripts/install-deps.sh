#!/usr/bin/env bash
# Installs the Debian packages that a build ("build"), running the window
# ("run": the build's and a CJK font for its Chinese texts) or a test run
# ("test") needs, skipping those already installed. Run as root on Debian 12.
set -euo pipefail

build_packages=(g++ cmake make pkgconf qt6-base-dev libgl-dev libcurl4-openssl-dev libsodium-dev
                libsystemd-dev libnftables-dev)
test_packages=(libgtest-dev libgmock-dev iproute2 nftables iputils-ping dsniff procps util-linux libcap2-bin
               libz-mingw-w64 libimage-exiftool-perl minisign xvfb xdotool libqt6opengl6 libegl-mesa0
               twm trayer x11-utils libx11-dev imagemagick fonts-wqy-microhei xfce4-panel xfconf
               python3-pyatspi weston qt6-wayland
               systemd systemd-container dbus libnss-systemd appstream desktop-file-utils scdoc man-db clang-format clangd
               mmdebstrap build-essential debhelper dpkg-dev radvd)
run_packages=(fonts-wqy-microhei)
bench_packages=(libbenchmark-dev hyperfine curl)
package_packages=(build-essential debhelper dpkg-dev lintian scdoc appstream)
screenshot_packages=(xvfb fonts-wqy-microhei trayer twm imagemagick iproute2)

case "${1:-build}" in
    build) wanted=("${build_packages[@]}") ;;
    run) wanted=("${build_packages[@]}" "${run_packages[@]}") ;;
    test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
    bench) wanted=("${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
    package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
    screenshot) wanted=("${build_packages[@]}" "${screenshot_packages[@]}") ;;
    *) echo "usage: $0 [build|run|test|bench|package|screenshot]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}; run this as root to install them." >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
