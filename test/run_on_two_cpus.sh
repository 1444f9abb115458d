#!/usr/bin/env bash
# Runs a command on the first two CPUs this process may use, with real-time
# thread priorities allowed (NORVANE_NO_THREAD_PRIORITIES cleared): a small
# machine where every platform thread asks for SCHED_FIFO, as a process with
# the right to it (root) gets it.
#
#   test/run_on_two_cpus.sh build/norvane_pc_..._unittests --gtest_filter=...
#
# With fewer than two CPUs allowed it runs on those there are.
set -euo pipefail
allowed=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)
cpus=()
IFS=, read -ra ranges <<< "$allowed"
for range in "${ranges[@]}"; do
  first=${range%-*}
  last=${range#*-}
  for ((cpu = first; cpu <= last && ${#cpus[@]} < 2; ++cpu)); do cpus+=("$cpu"); done
done
list=$(IFS=,; echo "${cpus[*]}")
if [ "$(id -u)" != 0 ]; then
  echo "note: not root, so threads may keep their inherited scheduling" >&2
fi
echo "running on CPUs $list with real-time priorities allowed" >&2
exec env -u NORVANE_NO_THREAD_PRIORITIES taskset -c "$list" "$@"
