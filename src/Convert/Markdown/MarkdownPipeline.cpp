#include "Convert/Markdown/MarkdownPipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tovi::MarkdownPipeline {

namespace {

// Hands blocks to the writer's thread in batches: waking a thread for every block would cost
// more than writing most blocks.
class Feeder final : public MarkdownParser::Listener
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
        m_thread = std::thread([this] { run(); });
    }

    void block(const MarkdownBlock &block) override
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&block);
        if (m_queue.size() >= batch && m_waiting) {
            lock.unlock();
            m_ready.notify_one();
        }
    }

    // Lets the writer take what is left and waits for it; rethrows what it threw.
    void finish()
    {
        close();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    static constexpr size_t batch = 32;

    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void run()
    {
        try {
            m_writer.title(m_title);
            std::vector<const MarkdownBlock *> taken;
            while (true) {
                {
                    std::unique_lock lock(m_mutex);
                    m_waiting = true;
                    m_ready.wait(lock, [&] { return m_closed || m_queue.size() >= batch; });
                    m_waiting = false;
                    taken.swap(m_queue);
                    if (taken.empty() && m_closed)
                        return;
                }
                for (const MarkdownBlock *block : taken) {
                    throwIfCancelled(m_cancel);
                    m_writer.block(*block);
                }
                taken.clear();
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
        }
    }

    MarkdownParser::Listener &m_writer;
    CancelToken m_cancel;
    std::optional<QString> m_title;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<const MarkdownBlock *> m_queue;
    bool m_waiting = false;
    bool m_closed = false;
    std::exception_ptr m_error;
};

} // namespace

MarkdownDocument parse(const QString &text, MarkdownParser::Listener &writer, const CancelToken &cancel)
{
    Feeder feeder(writer, cancel);
    MarkdownDocument document = MarkdownParser::parse(text, feeder, cancel);
    feeder.finish();
    return document;
}

} // namespace tovi::MarkdownPipeline
