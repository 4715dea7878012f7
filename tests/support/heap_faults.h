// Heap failures on demand, for the unit suites: this program's operator new
// can be told to fail its nth allocation from now on, as a heap that is
// exhausted would. Allocations of the fake driver manager are not counted:
// a real driver manager answers SQL_ERROR rather than throw.
#pragma once

namespace heap_faults {

// Starts counting allocations; the nth one (from 1) fails; 0 only counts.
void arm(long nth);
// Stops counting and failing.
void disarm();
// Allocations counted since arm, and whether the failure happened.
long counted();
bool failed();

// While an object lives, allocations of this thread are not counted.
class Uncounted {
  public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted &) = delete;
    Uncounted &operator=(const Uncounted &) = delete;
};

} // namespace heap_faults
