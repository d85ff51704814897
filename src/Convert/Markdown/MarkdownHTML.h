#pragma once

#include "Convert/Markdown/MarkdownDocument.h"

#include <functional>
#include <set>

namespace tovi {

// A Markdown document as one self-contained HTML5 page with a built-in light/dark stylesheet.
// One value renders one document (it remembers which footnotes were referenced already).
class MarkdownHTML
{
public:
    using ImageSource = std::function<QString(const QString &)>;

    explicit MarkdownHTML(ImageSource imageSource = {});

    // The whole page; `fallbackTitle` names it when the document has no title.
    static QString page(const MarkdownDocument &document, const QString &fallbackTitle);

    // Whether a URL may be used as a link or image source: false for the javascript,
    // vbscript, data and file schemes, tested after removing control characters and white
    // space as browsers do. The one URL gate of every Markdown renderer.
    static bool isSafe(const QString &url);

    // The page written block by block as a parse hands them over: beginPage, pageBlock for
    // each top-level block, then endPage with the whole document (for its footnotes).
    void beginPage(QString &out, const std::optional<QString> &title, const QString &fallbackTitle);
    void pageBlock(QString &out, const MarkdownBlock &block);
    void endPage(QString &out, const MarkdownDocument &document);
    // Removes from `out` and returns the start of the page no later call changes (all of it
    // once two blocks are written, nothing before), for a caller writing the page as it grows.
    QString takeFinished(QString &out);
    // Hands `spill` the page written so far (then empties it) whenever the inlines of a block
    // make it this long, so that a long paragraph is never held whole.
    using Spill = std::function<void(const QString &)>;
    void spillInlines(Spill spill, qsizetype characters);

    QString body(const MarkdownDocument &document);
    QString blocks(const MarkdownBlocks &blocks, bool tight);
    QString block(const MarkdownBlock &block, bool tight);
    QString inlines(const MarkdownInlines &inlines);
    QString table(const MarkdownTable &table);
    QString image(const QString &source, const std::optional<QString> &title, const QString &alt);

private:
    void appendBody(QString &out, const MarkdownDocument &document);
    void beginBody(QString &out, const std::optional<QString> &title);
    void bodyBlock(QString &out, const MarkdownBlock &block);
    void endBody(QString &out, const MarkdownDocument &document);
    void appendBlocks(QString &out, const MarkdownBlocks &blocks, bool tight);
    void appendBlock(QString &out, const MarkdownBlock &block, bool tight);
    void appendInlines(QString &out, const MarkdownInlines &inlines);
    void appendInline(QString &out, const MarkdownInline &inline_);
    void appendTable(QString &out, const MarkdownTable &table);
    void appendImage(QString &out, const QString &source, const std::optional<QString> &title, const QString &alt);

    ImageSource m_imageSource;
    Spill m_spill;
    qsizetype m_spillCharacters = 0;
    const QString *m_page = nullptr; // the page while pageBlock writes it
    std::set<int> m_referencedFootnotes;
    qsizetype m_bodyStart = 0, m_beforeBlocks = 0, m_blocksStart = 0;
    qsizetype m_taken = 0; // characters taken out of the page by takeFinished
    size_t m_blockCount = 0;
};

} // namespace tovi
