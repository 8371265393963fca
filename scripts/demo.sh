#!/usr/bin/env bash
# Builds the Linux modules and modhost, then runs the demo into out/demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh linux
cmake --preset linux >/dev/null
cmake --build --preset linux
build/linux/host/modhost demo -o "${1:-out/demo}"
