/*
 * Holds the split rules and works out from them what the window shows and what a split will
 * produce. Page counts and locks are read once in the constructor; after that, groups() turns a
 * file's rule into a plan of zero-based pages or a range error. Counts, summary and jobs are
 * computed from that plan at each call, not cached, so they cannot lag behind a rule. A change of
 * state emits changed(), which tells the view to read everything again. split() copies the plans
 * into jobs and holds m_working until the finishing callback clears it.
 */
#include "ToolWindows/PDF/PDFSplitModel.h"

#include "Foundation/Localized.h"
#include "ToolWindows/PDF/Background.h"

#include <algorithm>

namespace tovi {

std::variant<PDFTools::SplitPlan, PDFTools::RangeError> PDFSplitRule::groups(qint64 pageCount, qint64 rangeLimit) const
{
    switch (mode) {
    case Mode::everyPage:
        return PDFTools::everyPage(pageCount);
    case Mode::chunks:
        return PDFTools::chunks(pageCount, chunkSize);
    case Mode::ranges:
        break;
    }
    // A bound below the file's own page count is ignored, so a file can always use all its pages.
    const qint64 limit = rangeLimit <= 0 || rangeLimit < pageCount ? pageCount : rangeLimit;
    auto parsed = PDFTools::ranges(rangesText, limit);
    if (auto *error = std::get_if<PDFTools::RangeError>(&parsed))
        return *error;
    PDFTools::SplitPlan plan;
    // Drops the pages this file lacks, then the groups left empty. For a file of 3 pages with a
    // bound of 10, "1-2, 3-5, 8" parses to pages 0-1, 2-4 and 7; what remains is 0-1 and 2, so two
    // PDFs. The plan can end up empty, which is not an error.
    for (const PDFTools::PageGroup &group : std::get<PDFTools::SplitPlan>(parsed)) {
        PDFTools::PageGroup kept;
        for (int page : group) {
            if (page < pageCount)
                kept.push_back(page);
        }
        if (!kept.empty())
            plan.push_back(std::move(kept));
    }
    return plan;
}

PDFSplitModel::PDFSplitModel(QStringList urls, QObject *parent)
    : QObject(parent)
    , m_urls(std::move(urls))
    , m_rules(std::size_t(std::max<qsizetype>(1, m_urls.size())))
{
    // Each pass appends one entry to every list, failed or not, so the same index means the same
    // file in all of them. A file that throws keeps a count of 0.
    for (const QString &url : m_urls) {
        int pages = 0;
        bool locked = false;
        QString loadError;
        try {
            pages = int(PDFTools::pageCount(url));
        } catch (const PDFToolError &error) {
            // A lock is kept as a flag and not as an error text, because summary() has its own
            // sentence and symbol for it.
            locked = error.kind() == PDFToolError::Kind::Locked;
            if (!locked)
                loadError = error.description();
        } catch (const Error &error) {
            loadError = error.description();
        } catch (const std::exception &) {
            loadError = PDFToolError::unreadable(url).description();
        }
        m_pageCounts.append(pages);
        m_locked.append(locked);
        m_loadErrors.append(loadError);
        m_thumbnails.append(QImage());
    }
    if (severalFiles()) {
        for (int i = 0; i < m_urls.size(); ++i) {
            // The job gets its own copy of the path and does not read the model while it runs. The
            // index i stays valid because the list of files never changes.
            PDFWindows::inBackground<QImage>(
                this,
                [url = m_urls[i]](const CancelToken &cancel) { return PDFTools::firstPageThumbnail(url, 160, cancel); },
                [this, i](PDFWindows::Outcome<QImage> outcome) {
                    m_thumbnails[i] = outcome.value;
                    Q_EMIT thumbnailReady(i);
                });
        }
    }
}

void PDFSplitModel::setIndex(int index)
{
    // An index outside the list, such as -1 for no selection, is ignored. So is the current one,
    // which stops a view that echoes the selection back from looping.
    if (index < 0 || index >= m_urls.size() || index == m_index)
        return;
    m_index = index;
    Q_EMIT changed();
}

void PDFSplitModel::setSameForAll(bool on)
{
    if (on == m_sameForAll)
        return;
    // Set before setRule(), which reads the flag: turning it on spreads the current file's rule
    // over all the others and their own rules are lost. Turning it off leaves the rules as they
    // are, equal until one is changed.
    m_sameForAll = on;
    if (on)
        setRule(rule());
    Q_EMIT changed();
}

void PDFSplitModel::setRule(const PDFSplitRule &rule)
{
    if (severalFiles() && m_sameForAll)
        std::fill(m_rules.begin(), m_rules.end(), rule);
    else
        m_rules[std::size_t(m_index)] = rule;
    Q_EMIT changed();
}

void PDFSplitModel::reset()
{
    // Goes through setRule(), so with several files and one rule for all, every file returns to
    // the defaults; otherwise just the current one does.
    setRule(PDFSplitRule());
}

int PDFSplitModel::pageLimit() const
{
    if (severalFiles() && m_sameForAll)
        return *std::max_element(m_pageCounts.begin(), m_pageCounts.end());
    return pageCount(m_index);
}

std::variant<PDFTools::SplitPlan, PDFTools::RangeError> PDFSplitModel::groups(int file) const
{
    // With several files the bound is the largest page count among them, whether or not they share
    // a rule, so a range past the end of a shorter file is trimmed instead of refused. With one
    // file, 0 leaves its own count as the bound.
    const qint64 limit = severalFiles() ? *std::max_element(m_pageCounts.begin(), m_pageCounts.end()) : 0;
    return m_rules[std::size_t(file)].groups(pageCount(file), limit);
}

namespace {

// True when the plan is a single group holding all the pages in their order, which would only
// reproduce the file: 5 pages in chunks of 5, for instance. The same pages in another order do not
// count as whole.
bool isWhole(const PDFTools::SplitPlan &plan, int pages)
{
    if (plan.size() != 1 || plan.front().size() != std::size_t(pages))
        return false;
    for (int i = 0; i < pages; ++i) {
        if (plan.front()[std::size_t(i)] != i)
            return false;
    }
    return true;
}

} // namespace

std::vector<bool> PDFSplitModel::edited() const
{
    std::vector<bool> flags;
    for (int i = 0; i < m_urls.size(); ++i) {
        const auto plan = groups(i);
        const auto *groups = std::get_if<PDFTools::SplitPlan>(&plan);
        // The pointer is null on a range error, so it is tested before the plan is looked at.
        flags.push_back(!isLocked(i) && groups && !groups->empty() && !isWhole(*groups, pageCount(i)));
    }
    return flags;
}

int PDFSplitModel::editedCount() const
{
    const auto flags = edited();
    return int(std::count(flags.begin(), flags.end(), true));
}

int PDFSplitModel::totalFileCount() const
{
    const auto flags = edited();
    int total = 0;
    for (int i = 0; i < m_urls.size(); ++i) {
        // A set flag means groups() gave a plan, so std::get cannot throw here. Files of 1, 4 and
        // 6 pages in chunks of 2 add 0, 2 and 3: 5 in all.
        if (flags[std::size_t(i)])
            total += int(std::get<PDFTools::SplitPlan>(groups(i)).size());
    }
    return total;
}

QString PDFSplitModel::windowTitle() const
{
    return severalFiles() ? tovi::tr("Split PDFs") : tovi::tr("Split PDF");
}

QString PDFSplitModel::primaryTitle() const
{
    return PDFWindows::primaryTitle({"Splitting…", "Split", "Split 1 PDF", "Split %1 PDFs", "Split PDFs"}, m_working,
                                    severalFiles(), editedCount());
}

bool PDFSplitModel::isPrimaryEnabled() const
{
    if (m_working)
        return false;
    if (severalFiles())
        return editedCount() >= 1;
    // A single file may be saved even when its plan is the whole file, unlike one among several,
    // which must really be cut to count.
    const auto plan = groups(0);
    const auto *groups = std::get_if<PDFTools::SplitPlan>(&plan);
    return !isLocked(0) && groups && !groups->empty();
}

namespace {

QString pagesText(int count)
{
    return count == 1 ? tovi::tr("1 page") : tovi::tr("%1 pages", count);
}

} // namespace

QString PDFSplitModel::headerDetail() const
{
    return pagesText(pageCount(0));
}

PDFSplitModel::Summary PDFSplitModel::summary() const
{
    // The order matters: a file that failed to open or is locked has 0 pages, so anything said
    // about its ranges would hide the real cause.
    if (!loadError(m_index).isEmpty())
        return {loadError(m_index), QStringLiteral("exclamationmark.triangle"), Tone::warning};
    if (isLocked(m_index))
        return {tovi::tr("This PDF is password-protected."), QStringLiteral("lock"), Tone::warning};
    const auto plan = groups(m_index);
    if (const auto *error = std::get_if<PDFTools::RangeError>(&plan)) {
        // An empty field gets a neutral hint, since nothing wrong has been typed yet; the warning
        // is for text that does not parse.
        if (!rule().rangesText.isEmpty())
            return {error->message, QStringLiteral("exclamationmark.triangle"), Tone::warning};
        return {tovi::tr("Enter the pages for each new PDF, separated by commas."), QStringLiteral("info.circle"),
                Tone::secondary};
    }
    const auto &groups = std::get<PDFTools::SplitPlan>(plan);
    const auto creates = [&] {
        const Summary s{groups.size() == 1 ? tovi::tr("Creates 1 PDF")
                                           : tovi::tr("Creates %1 PDFs", qint64(groups.size())),
                        QStringLiteral("doc.on.doc"), Tone::primary};
        return s;
    };
    // One file always reports what it creates, even 1 PDF from a whole plan, matching
    // isPrimaryEnabled(). Among several, an empty or whole plan falls through to the "Not split"
    // text.
    if (!severalFiles() || (!groups.empty() && !isWhole(groups, pageCount(m_index))))
        return creates();
    const int pages = pageCount(m_index);
    return {pages == 1 ? tovi::tr("Not split: it has 1 page") : tovi::tr("Not split: it has %1 pages", pages),
            QStringLiteral("equal.circle"), Tone::secondary};
}

QString PDFSplitModel::trailingText() const
{
    if (!severalFiles())
        return {};
    const int total = totalFileCount();
    return total == 1 ? tovi::tr("1 PDF in all") : tovi::tr("%1 PDFs in all", total);
}

QString PDFSplitModel::rangesPlaceholder() const
{
    // The floor of 5 keeps the last example range from running backwards: 12 pages give "5-12", 3
    // pages give "5-5" and not "5-3".
    return tovi::tr("e.g. 1-3, 4, 5-%1", std::max(5, pageLimit()));
}

void PDFSplitModel::split(const EditorActions &actions)
{
    if (m_working || !isPrimaryEnabled())
        return;
    std::vector<PDFTools::SplitJob> jobs;
    if (!severalFiles()) {
        const auto plan = groups(0);
        const auto *groups = std::get_if<PDFTools::SplitPlan>(&plan);
        if (!groups || groups->empty())
            return;
        jobs.push_back({m_urls[0], *groups});
    } else {
        const auto flags = edited();
        for (int i = 0; i < m_urls.size(); ++i) {
            const auto plan = groups(i);
            // A file that is not cut still gets a job, with an empty plan. The flag is checked
            // first because std::get would throw on a plan that holds a range error.
            jobs.push_back(
                {m_urls[i], flags[std::size_t(i)] ? std::get<PDFTools::SplitPlan>(plan) : PDFTools::SplitPlan{}});
        }
    }
    m_working = true;
    Q_EMIT changed();
    // Both functions carry their own copy of the jobs, so a rule changed during the work does not
    // affect it. The first handles several files; the second takes the single job, which is there
    // because an unusable plan returned earlier.
    PDFWindows::saveInBackground(
        this, FileTool::splitPDF, severalFiles(),
        [jobs](const CancelToken &cancel) { return PDFTools::split(jobs, cancel); },
        [jobs](const CancelToken &cancel) { return PDFTools::split(jobs.front().path, jobs.front().groups, cancel); },
        [this] {
            m_working = false;
            Q_EMIT changed();
        },
        actions);
}

} // namespace tovi
