#!/usr/bin/env bash
# The main job: builds umdmux64.dll and runs the two-GPU scenario under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake --preset windows >/dev/null
cmake --build --preset windows --target umdmux64 umdmux_scenario
bash tests/wine/run.sh build/windows scenario
