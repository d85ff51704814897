/*
 * Checks that leases on helper threads never exceed the budget, which is size() minus one, and
 * give their share back when destroyed, on one thread and with eight competing. Both tests expect
 * the full budget at the start, so nothing else may hold a lease meanwhile.
 */
#include "Foundation/ThreadBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace tovi;

TEST(ThreadBudget, LeasesNeverExceedTheBudgetAndComeBack)
{
    const int helpers = ThreadBudget::size() - 1;
    ASSERT_EQ(ThreadBudget::available(), helpers);
    {
        ThreadBudget::Lease first = ThreadBudget::acquire(helpers + 5);
        EXPECT_EQ(first.count(), helpers);
        // With nothing left, acquire returns an empty lease instead of waiting.
        EXPECT_EQ(ThreadBudget::acquire(1).count(), 0);
        ThreadBudget::Lease moved = std::move(first);
        EXPECT_EQ(first.count(), 0);
        EXPECT_EQ(moved.count(), helpers);
        EXPECT_EQ(ThreadBudget::available(), 0);
    }
    EXPECT_EQ(ThreadBudget::available(), helpers);
    EXPECT_EQ(ThreadBudget::acquire(0).count(), 0);
    EXPECT_EQ(ThreadBudget::acquire(-3).count(), 0);
}

TEST(ThreadBudget, ConcurrentLeasesShareTheBudget)
{
    const int helpers = ThreadBudget::size() - 1;
    std::atomic<int> held{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const ThreadBudget::Lease lease = ThreadBudget::acquire(2);
                const int now = held += lease.count();
                int seen = most.load();
                // A failed exchange reloads seen, so the loop ends once this value is stored or a
                // higher one is found.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Must come before the lease ends with the iteration; otherwise another thread
                // could take the returned share while held still counted it, and most could pass
                // the limit.
                held -= lease.count();
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_LE(most.load(), helpers);
    EXPECT_EQ(ThreadBudget::available(), helpers);
}
