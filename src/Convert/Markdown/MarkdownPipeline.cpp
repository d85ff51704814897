#include "Convert/Markdown/MarkdownPipeline.h"

#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tovi::MarkdownPipeline {

namespace {

// Hands blocks to the writer's thread in batches: waking a thread for every block would cost
// more than writing most blocks. The parser waits while the writer is a few batches behind,
// and each block is dropped once written.
class Feeder final : public MarkdownParser::Sink
{
public:
    Feeder(MarkdownParser::Listener &writer, CancelToken cancel)
        : m_writer(writer)
        , m_cancel(std::move(cancel))
    {}
    ~Feeder() override { close(); }
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    void title(const std::optional<QString> &title) override
    {
        m_title = title;
        // A Qt thread: rich-text layout starts timers, which need its event dispatcher.
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
    }

    void take(MarkdownBlock block) override
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_queue.size() < mostQueued || m_stopped; });
        if (m_stopped)
            return; // the writer failed or was stopped: finish() reports it
        m_queue.push_back(std::move(block));
        if (m_queue.size() >= batch && m_waiting) {
            lock.unlock();
            m_ready.notify_one();
        }
    }

    // Lets the writer take what is left and end on its thread while the parser waits.
    void end(const MarkdownDocument &document) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_end = &document;
        }
        close();
    }

    // Waits for the writer; rethrows what it threw.
    void finish()
    {
        close();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    static constexpr size_t batch = 32;
    static constexpr size_t mostQueued = 4 * batch;

    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_one();
        if (m_thread)
            m_thread->wait();
    }

    void run()
    {
        try {
            m_writer.title(m_title);
            std::vector<MarkdownBlock> taken;
            while (true) {
                {
                    std::unique_lock lock(m_mutex);
                    m_waiting = true;
                    m_ready.wait(lock, [&] { return m_closed || m_queue.size() >= batch; });
                    m_waiting = false;
                    taken.swap(m_queue);
                    if (taken.empty() && m_closed)
                        break;
                }
                m_room.notify_one();
                for (MarkdownBlock &block : taken) {
                    throwIfCancelled(m_cancel);
                    m_writer.block(block);
                    block = MarkdownBlock();
                }
                taken.clear();
            }
            const MarkdownDocument *end = nullptr;
            {
                const std::lock_guard lock(m_mutex);
                end = m_end;
            }
            if (!end) {
                m_writer.abandon(); // the parser failed or was stopped
                return;
            }
            throwIfCancelled(m_cancel);
            m_writer.end(*end);
        } catch (...) {
            try {
                m_writer.abandon();
            } catch (...) {
            }
            {
                const std::lock_guard lock(m_mutex);
                m_error = std::current_exception();
                m_stopped = true;
                m_queue.clear();
            }
            m_room.notify_one();
        }
    }

    MarkdownParser::Listener &m_writer;
    CancelToken m_cancel;
    std::optional<QString> m_title;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::vector<MarkdownBlock> m_queue;
    bool m_waiting = false;
    bool m_stopped = false;                  // the writer gave up
    const MarkdownDocument *m_end = nullptr; // the parse ended with it
    bool m_closed = false;
    std::exception_ptr m_error;
};

} // namespace

MarkdownDocument parse(QString text, MarkdownParser::Listener &writer, const CancelToken &cancel)
{
    Feeder feeder(writer, cancel);
    MarkdownDocument document = MarkdownParser::parse(std::move(text), feeder, cancel);
    feeder.finish();
    return document;
}

} // namespace tovi::MarkdownPipeline
