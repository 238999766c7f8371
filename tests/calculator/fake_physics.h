// Controls of the stand-in physics (fake_physics.cpp) for the grid-mode
// tests.
#pragma once

#include <chrono>
#include <set>
#include <thread>

// From now on, the first call made on a thread other than this one waits
// until fake_release (30 s at most); calls on this thread, until that wait
// has begun, wait for it to begin (30 s at most), so that it surely does.
void fake_hold_one_worker();

// Whether a call is waiting now.
bool fake_holding();

// Ends the wait, and the holding.
void fake_release();

// From now on, records every thread that makes a call, and makes each call
// take `per_call` longer (so that every thread of a grid has points to take).
void fake_count_threads(std::chrono::microseconds per_call);

// The threads that made calls since fake_count_threads; stops the counting.
std::set<std::thread::id> fake_counted_threads();
