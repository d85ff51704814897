#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

namespace tovi {

// Work of an image tool's model off the GUI thread. Each job runs on a thread
// of its own and returns what to do with its result; that runs on the GUI
// thread, unless the owner is gone by then. Destroying the owner stops every
// job it started (they end within a tile or an encode step) without waiting.
class ImageToolWork
{
public:
    using Delivery = std::function<void()>;
    using Job = std::function<Delivery(std::stop_token)>;

    ImageToolWork();
    ~ImageToolWork();
    ImageToolWork(const ImageToolWork &) = delete;
    ImageToolWork &operator=(const ImageToolWork &) = delete;

    // Starts a job; returns its stop source.
    std::stop_source start(Job job);
    // Asks every job started so far to stop.
    void stopAll();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// A fraction reported from a worker thread, posted to the GUI thread at most
// once at a time (the latest value wins).
class CoalescedProgress
{
public:
    explicit CoalescedProgress(std::function<void(double)> onGuiThread);
    ~CoalescedProgress();
    std::function<void(double)> reporter() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tovi
