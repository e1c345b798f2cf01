#!/usr/bin/env bash
# The seeded campaign (tests/campaign): for each seed a world is drawn at random (devices,
# faults at random steps, the user's actions at random times), the whole program runs in it on
# the virtual clock, and the safety rules are checked after the run. A failing seed prints its
# world and the command that replays it.
#
#   bash scripts/campaign.sh --first-seed N --runs M    seeds N..N+M-1, on every processor
#   bash scripts/campaign.sh --seed S --verbose         one seed again, with the protocol trace
#   ... --jobs J       J processes (default: one per processor)
#   ... --repeat       every seed twice: both runs must take the same course
#   ... --table        what was drawn, also for fewer than 1000 runs
#
# Ends with "campaign: M runs, V violations, seeds N..N+M-1", exit status 1 when V > 0. Builds
# the campaign in build/tests first (RIRUD_CAMPAIGN_BUILD names another build folder).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${RIRUD_CAMPAIGN_BUILD:-build/tests}
if [ ! -f "${build}/CMakeCache.txt" ]; then
  cmake -S . -B "${build}" -DRIRUD_WERROR=ON -DRIRUD_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "${build}" --target campaign -j "$(nproc)" >/dev/null

args=("$@")
case " $* " in
  *" --jobs "*) ;;
  *) args+=(--jobs "$(nproc)") ;;
esac
exec "${build}/tests/campaign/campaign" "${args[@]}"
