#pragma once

#include <functional>

// Small helpers shared by the benchmarks and the tests that drive other processes. Each reading has a
// Windows and a Unix branch, so that the benchmarks build and report the same figures on both.

// Peak resident set (working set on Windows) of this process in MiB, or -1 where it cannot be read.
double peakRssMiB();

// User plus system CPU time of this process so far, in seconds, or -1 where it cannot be read.
double cpuSeconds();

// Whether the process that started this one has ended. The first call remembers the parent; a helper
// process polls it so that it stops by itself when the benchmark or test that started it has gone.
bool parentHasGone();

// Runs the event loop in 10 ms steps until `done` holds or `limitMs` of real time have passed; returns
// whether it holds. For waits on other processes, which the virtual clock cannot move.
bool waitForRealTime(const std::function<bool()> &done, int limitMs);
