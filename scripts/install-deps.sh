#!/bin/sh
# Installs the Debian packages the build and the tests need, when they are missing.
set -e
packages="cmake g++ make pkg-config googletest libgtest-dev
  libusb-1.0-0-dev libhidapi-dev libcurl4-openssl-dev zlib1g-dev
  libcpp-httplib-dev nlohmann-json3-dev umockdev libumockdev-dev iproute2 util-linux
  imx-usb-loader lpc21isp
  clang clang-format-14 libclang-rt-14-dev libssl-dev openssl ccache
  dpkg-dev file groff-base ansible-core"
missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
