#!/usr/bin/env bash
# The main job: builds umdmux64.dll and the simulator and runs the default
# scenario, a hybrid laptop, under Wine (scripts/sim.sh for the others).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/sim.sh "$@"
