/*
 * Shares out helper threads from one atomic counter. acquire() subtracts what it can get, and the
 * Lease adds it back when it is destroyed or overwritten, so a lease must outlive the threads it
 * pays for. The total is read once, at first use.
 */
#include "Foundation/ThreadBudget.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include <sched.h>

namespace tovi::ThreadBudget {

namespace {

int readSize()
{
    bool ok = false;
    const int forced = qEnvironmentVariableIntValue("TOVI_THREADS", &ok);
    if (ok && forced > 0)
        return std::min(forced, 1024);
    // The processors this process may run on (taskset, cgroup cpusets), not all the machine's.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

std::atomic<int> &freeHelpers()
{
    // One thread is the caller's own: a size of 8 leaves 7 helpers, a size of 1 none.
    static std::atomic<int> free{size() - 1};
    return free;
}

} // namespace

int size()
{
    static const int threads = readSize();
    return threads;
}

Lease acquire(int wanted)
{
    if (wanted <= 0)
        return Lease();
    std::atomic<int> &free = freeHelpers();
    int now = free.load(std::memory_order_relaxed);
    int taken = 0;
    // A failed exchange reloads now, so the share is worked out again: with 7 free and two callers
    // wanting 5, one gets 5 and the other 2.
    do {
        taken = std::min(wanted, std::max(now, 0));
        if (taken == 0)
            return Lease();
    } while (!free.compare_exchange_weak(now, now - taken, std::memory_order_acq_rel, std::memory_order_relaxed));
    return Lease(taken);
}

int available()
{
    return freeHelpers().load(std::memory_order_relaxed);
}

Lease::~Lease()
{
    release();
}

Lease::Lease(Lease &&other) noexcept
    : m_count(std::exchange(other.m_count, 0))
{}

Lease &Lease::operator=(Lease &&other) noexcept
{
    // Without this test, self-assignment would end the lease early.
    if (this != &other) {
        release();
        m_count = std::exchange(other.m_count, 0);
    }
    return *this;
}

void Lease::release() noexcept
{
    if (m_count > 0)
        freeHelpers().fetch_add(std::exchange(m_count, 0), std::memory_order_acq_rel);
}

} // namespace tovi::ThreadBudget
