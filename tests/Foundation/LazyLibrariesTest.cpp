#include "Foundation/LazyLibraries.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#if defined(__x86_64__)

extern "C" {
struct TripleProbe
{
    long a, b, c;
};
TripleProbe tovi_probe_triple(long a, long b, long c);
double tovi_probe_weigh(long i1, long i2, long i3, long i4, long i5, long i6, long i7, long i8, double d1, double d2,
                        double d3, double d4, double d5, double d6, double d7, double d8, double d9);
double tovi_probe_sum(int count, ...);
int tovi_absent_function(int);
int tovi_not_in_zlib(int);
}

#define PROBE_FUNCTIONS(F) F(tovi_probe_triple) F(tovi_probe_weigh) F(tovi_probe_sum)
TOVI_LAZY_LIBRARIES(probe, "probe", PROBE_FUNCTIONS, TOVI_LAZY_PROBE);

namespace {

bool probeMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libtovi_lazy_probe") != std::string::npos)
            return true;
    }
    return false;
}

bool rightTriple()
{
    const TripleProbe t = tovi_probe_triple(-7, 1L << 40, 3);
    return t.a == -7 && t.b == 1L << 40 && t.c == 3;
}

bool rightWeight()
{
    // 1..8 weighed 1..8 is 204; 0.5..4.5 weighed 1..9 is 142.5.
    return tovi_probe_weigh(1, 2, 3, 4, 5, 6, 7, 8, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5) == 204 + 142.5;
}

bool rightSum()
{
    return tovi_probe_sum(9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.25) == 45.25;
}

// Eight threads make their first call at once: each gets its own answer.
bool rightFromManyThreads()
{
    std::latch ready(8);
    std::array<bool, 8> right{};
    std::array<std::thread, 8> threads;
    for (int i = 0; i < 8; ++i) {
        threads[std::size_t(i)] = std::thread([&, i] {
            ready.arrive_and_wait();
            const TripleProbe t = tovi_probe_triple(i, i * 10, i * 100);
            right[std::size_t(i)] = t.a == i && t.b == i * 10 && t.c == i * 100;
        });
    }
    bool all = true;
    for (int i = 0; i < 8; ++i) {
        threads[std::size_t(i)].join();
        all = all && right[std::size_t(i)];
    }
    return all;
}

} // namespace

// Each call is the first of a fresh process (the death-test child re-executes
// the binary), so it goes through the binding with its arguments in flight.
TEST(LazyLibraries, TheFirstCallOpensTheLibraryAndArrivesWithItsArguments)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char *, std::function<bool()>> cases[] = {
        {"a structure returned through a hidden pointer", rightTriple},
        {"integers and doubles on the stack", rightWeight},
        {"a variadic call", rightSum},
        {"eight threads at once", rightFromManyThreads},
    };
    for (const auto &[name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(std::exit((probeMapped() ? 1 : 0) | (call() ? 0 : 2) | (probeMapped() ? 0 : 4)),
                    ::testing::ExitedWithCode(0), "");
    }
}

#define ABSENT_FUNCTIONS(F) F(tovi_absent_function)
TOVI_LAZY_LIBRARIES(absent, "absent", ABSENT_FUNCTIONS, "libtovi-absent.so.0");

#define ZLIB_FUNCTIONS(F) F(tovi_not_in_zlib)
TOVI_LAZY_LIBRARIES(zlib, "zlib", ZLIB_FUNCTIONS, "libz.so.1");

// A library that is not there, or that lacks a function: open() says which,
// and a call ends the process with the same words instead of jumping nowhere.
TEST(LazyLibraries, WhatCannotBeOpenedIsNamedAndItsCallsStopWithTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        tovi::lazy::Group &group;
        int (*call)(int);
        const char *named;
        const char *death;
    };
    const Case cases[] = {
        {TOVI_LAZY_GROUP(absent), tovi_absent_function, "libtovi-absent.so.0",
         "the absent libraries could not be loaded: .*libtovi-absent\\.so\\.0"},
        {TOVI_LAZY_GROUP(zlib), tovi_not_in_zlib, "tovi_not_in_zlib is missing",
         "the zlib libraries could not be loaded: tovi_not_in_zlib is missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_DEATH(c.call(1), c.death);
        const std::optional<QString> problem = tovi::lazy::open(c.group);
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->contains(QString::fromUtf8(c.named))) << problem->toStdString();
        // Asked again: the same answer, nothing retried.
        EXPECT_EQ(tovi::lazy::open(c.group), problem);
    }
}

#endif
