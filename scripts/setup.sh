#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the client needs.
# Idempotent: packages already present are skipped and nothing is printed for them.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-format
  # the linker the build takes when it is there (about ten times faster than the default one)
  lld
  # scripts/tidy.sh (clang-tidy and its parallel runner, run-clang-tidy)
  clang-tidy
  # Qt 6 and the libraries the client links
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev
  qt6-httpserver-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libqt6svg6 qt6-qpa-plugins
  qcoro-qt6-dev qtkeychain-qt6-dev nlohmann-json3-dev libzxing-dev libicu-dev
  # WebP images; PDF checks in the fax tests
  qt6-image-formats-plugins poppler-utils
  # Qt's own texts in Japanese
  qt6-translations-l10n
  # fonts for Japanese text
  fonts-noto-cjk
  # colour emoji for stickers and reactions; Unicode's emoji list for the emoji picker's table,
  # and CLDR's annotations for the emoji's Japanese names (read at run time)
  fonts-noto-color-emoji unicode-data unicode-cldr-core
  # session bus for the desktop-notification tests
  dbus dbus-x11
  # native SIP agent and its real peers in tests
  liblinphone-dev kamailio kamailio-tls-modules baresip-core sip-tester sox openssl
  # the agent's own PulseAudio streams (one connection to the sound server per stream)
  libpulse-dev
  # a sound server of the agent's tests' own (null sinks, a virtual microphone), and its clients
  # that record and play through it
  pulseaudio pulseaudio-utils
  # AES for the SRTP the tests' RTP peer speaks
  libssl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# kamailio's package enables a system service; tests start their own instances on loopback.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled kamailio >/dev/null 2>&1; then
  systemctl disable --now kamailio >/dev/null 2>&1 || true
fi
exit 0
