#!/usr/bin/env bash
# Renders the bundle icons from the product's logo into native/config/icons/:
# 32 × 32, 128 × 128 and 128 × 128 @2x (256 × 256) PNGs with transparency.
# The PNGs are kept in the repository; run this again when the logo changes.
#   scripts/make-icons.sh
set -euo pipefail
cd "$(dirname "$0")/.."
logo=frontend/src/assets/logo.svg
out=native/config/icons
mkdir -p "$out"
render() {  # size file
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png "$logo" --output "$out/$2"
}
render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png
