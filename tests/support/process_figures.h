#pragma once

#include <functional>

// Small helpers shared by the benchmarks and the tests that drive other processes.

// Peak resident set size of this process in MiB (VmHWM of /proc/self/status), or -1 where /proc is missing.
double peakRssMiB();

// Runs the event loop in 10 ms steps until `done` holds or `limitMs` of real time have passed; returns
// whether it holds. For waits on other processes, which the virtual clock cannot move.
bool waitForRealTime(const std::function<bool()> &done, int limitMs);
