#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with.
# Works as root or through sudo; does nothing when everything is present.
set -euo pipefail

PKGS=(
  # build
  cmake g++ ninja-build pkg-config git
  # window code
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-translations-l10n libqt6svg6
  qt6-multimedia-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # screen
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-composite0-dev libxcb-damage0-dev
  libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-shape0-dev
  libxcb-util-dev libx11-xcb-dev
  # sound, MP4, colour conversion
  libpulse-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev libyuv-dev
  # image files, updater
  libstb-dev libdeflate-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev zlib1g-dev libarchive-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xserver-xorg-core xserver-xorg-video-dummy
  openbox pulseaudio pulseaudio-utils x11-xserver-utils x11-utils xdotool xclip ffmpeg imagemagick pngcheck
  desktop-file-utils appstream gstreamer1.0-plugins-base-apps
  # the GStreamer pipeline the Wayland recorder benchmark compares with (bench/recorder --wayland)
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-ugly
  fonts-noto-core fonts-noto-cjk fonts-dejavu-core gettext python3 sox
  # Korean typed through a real input method (tools/with-ibus.sh)
  ibus ibus-hangul dbus-daemon
  # and through fcitx5 (tools/with-fcitx5.sh)
  fcitx5 fcitx5-hangul fcitx5-frontend-qt6
  # Wayland sessions: Qt's own platform plugin, PipeWire for the portal's screen casts
  qt6-wayland libpipewire-0.3-dev
  # the headless Wayland test desktops (tools/wayland) and their clients
  sway xwayland pipewire pipewire-bin wireplumber pipewire-pulse xdg-desktop-portal xdg-desktop-portal-gtk
  xdg-desktop-portal-wlr grim wtype libglib2.0-bin kwin-wayland xdg-desktop-portal-kde qtwayland5 qml-module-org-kde-pipewire
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols python3-dbus python3-gi python3-pil
  wl-clipboard
  # building the test desktop's patched screen-cast portal (tools/wayland/wayland-env.sh)
  dpkg-dev meson libinih-dev libgbm-dev libdrm-dev libsystemd-dev
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
