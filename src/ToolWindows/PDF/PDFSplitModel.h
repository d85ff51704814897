#pragma once

#include "Foundation/SaveError.h"
#include "PDF/PDFTools.h"

#include <QImage>
#include <QObject>
#include <QStringList>

#include <variant>
#include <vector>

namespace tovi {

// How one file of the Split window is cut. Switching modes keeps the other fields.
struct PDFSplitRule
{
    enum class Mode { everyPage, chunks, ranges };
    Mode mode = Mode::everyPage;
    int chunkSize = 2;
    QString rangesText;

    bool operator==(const PDFSplitRule &) const = default;
    // The plan for a file of `pageCount` pages. `rangeLimit` (0: none) bounds
    // typed ranges when one text serves several files; each file keeps the
    // pages it has.
    std::variant<PDFTools::SplitPlan, PDFTools::RangeError> groups(qint64 pageCount, qint64 rangeLimit = 0) const;
};

// The Split window's state: a rule per file (or one for all), the live count
// of files that will come out, and the split. GUI thread only.
class PDFSplitModel : public QObject
{
    Q_OBJECT
public:
    // Opens every file once for its page count and lock; with several files
    // the first-page thumbnails come in the background (thumbnailReady).
    explicit PDFSplitModel(QStringList urls, QObject *parent = nullptr);

    const QStringList &urls() const { return m_urls; }
    bool severalFiles() const { return m_urls.size() > 1; }
    int index() const { return m_index; }
    void setIndex(int index);
    bool sameForAll() const { return m_sameForAll; }
    void setSameForAll(bool on);
    bool isWorking() const { return m_working; }
    int pageCount(int file) const { return m_pageCounts.value(file); }
    bool isLocked(int file) const { return m_locked.value(file); }
    // Why a file could not be opened when the window opened; empty: it was.
    QString loadError(int file) const { return m_loadErrors.value(file); }
    QImage thumbnail(int file) const { return m_thumbnails.value(file); }

    // The current file's rule; setting it follows "Same for all".
    const PDFSplitRule &rule() const { return m_rules[std::size_t(m_index)]; }
    void setRule(const PDFSplitRule &rule);
    void reset();

    // The largest page count with several files and "Same for all", else the current file's.
    int pageLimit() const;
    std::variant<PDFTools::SplitPlan, PDFTools::RangeError> groups(int file) const;
    // Files that a split will actually cut.
    std::vector<bool> edited() const;
    int editedCount() const;
    int totalFileCount() const;

    QString windowTitle() const;
    QString primaryTitle() const;
    bool isPrimaryEnabled() const;
    // "3 pages" for the one-file header.
    QString headerDetail() const;
    // The summary's label about the current file (first of all, why it
    // could not be opened).
    enum class Tone { primary, secondary, warning };
    struct Summary
    {
        QString text;
        QString symbol;
        Tone tone = Tone::primary;
    };
    Summary summary() const;
    // "4 PDFs in all" with several files; empty with one.
    QString trailingText() const;
    // The ranges field's placeholder.
    QString rangesPlaceholder() const;

    // Cuts the files as the rules say and reports through the actions.
    void split(const EditorActions &actions);

Q_SIGNALS:
    void changed();
    void thumbnailReady(int file);

private:
    QStringList m_urls;
    QList<int> m_pageCounts;
    QList<bool> m_locked;
    QStringList m_loadErrors;
    QList<QImage> m_thumbnails;
    std::vector<PDFSplitRule> m_rules;
    int m_index = 0;
    bool m_sameForAll = true;
    bool m_working = false;
};

} // namespace tovi
