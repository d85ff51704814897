#pragma once

namespace tovi {

// The one budget of worker threads of the process. Work that fans out (the zip
// writer's deflate, libvips, FFmpeg's codecs) asks for a lease of helper threads
// beside its own and gets what is free, possibly none; the leases together never
// exceed size() - 1, so two jobs at once share the cores instead of doubling
// the threads. The conversion queue runs one job at a time, which then has the
// whole budget, unless its jobs keep to one thread each: then it leases helpers
// to run that many more jobs at once. Thread-safe.
namespace ThreadBudget {

// Processors this process may use, read once (TOVI_THREADS overrides it; at least 1).
int size();

// Helper threads held until the lease ends.
class Lease
{
public:
    Lease() = default;
    ~Lease();
    Lease(Lease &&other) noexcept;
    Lease &operator=(Lease &&other) noexcept;
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    // Threads the holder may start beside its own.
    int count() const { return m_count; }

private:
    friend Lease acquire(int wanted);
    explicit Lease(int count)
        : m_count(count)
    {}
    void release() noexcept;

    int m_count = 0;
};

// Up to `wanted` helper threads, as many as are free now; never waits.
Lease acquire(int wanted);

// Helper threads free now (tests and diagnostics).
int available();

} // namespace ThreadBudget
} // namespace tovi
