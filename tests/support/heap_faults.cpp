// The replaceable allocation functions of the unit test program, with a
// failure switch. They allocate with malloc, so that the sanitizers still see
// every block.
#include "heap_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace heap_faults {

namespace {
std::atomic<bool> armed{false};
std::atomic<long> failing{0};
std::atomic<long> count{0};
std::atomic<bool> happened{false};
thread_local int uncountedDepth = 0;
} // namespace

void arm(long nth) {
    count = 0;
    happened = false;
    failing = nth;
    armed = true;
}

void disarm() { armed = false; }
long counted() { return count.load(); }
bool failed() { return happened.load(); }

Uncounted::Uncounted() { ++uncountedDepth; }
Uncounted::~Uncounted() { --uncountedDepth; }

// True when this allocation is the one to fail.
static bool failsNow() {
    if (!armed.load(std::memory_order_relaxed) || uncountedDepth > 0) return false;
    long number = ++count;
    if (number != failing.load()) return false;
    happened = true;
    return true;
}

} // namespace heap_faults

static void *allocate(std::size_t size) {
    if (heap_faults::failsNow()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void *operator new(std::size_t size) {
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
