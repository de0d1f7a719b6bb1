#!/usr/bin/env bash
# Installs what is missing, builds the suite and shows what there is to run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo
echo "Built programs in build/bin:"
ls -1 build/bin
