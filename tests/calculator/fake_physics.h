// Controls of the stand-in physics (fake_physics.cpp) for the grid-mode
// tests.
#pragma once

// From now on, the first call made on a thread other than this one waits
// until fake_release (30 s at most); calls on this thread, until that wait
// has begun, wait for it to begin (30 s at most), so that it surely does.
void fake_hold_one_worker();

// Whether a call is waiting now.
bool fake_holding();

// Ends the wait, and the holding.
void fake_release();
