#pragma once

#include "PDF/PopplerDocument.h"

#include <QString>

#include <vector>

namespace tovi {

// Paragraphs and list items rebuilt from the lines of a PDF page, by where the
// lines stand: a line goes on the paragraph above it unless a gap, an indent,
// a change of size, a line that ended early, a bullet or a block's end says a
// new one starts.
namespace PDFParagraphs {

struct Paragraph
{
    std::vector<PopplerDocument::Run> runs; // lines joined by spaces (a hyphen at a line's end joins a word)
    QString text() const;
    // A list item: its marker ("•", "◦", "▪"), or none.
    QChar bullet;
    qreal indent = 0;          // points from the page's text edge (the marker's for an item)
    qreal firstLineIndent = 0; // more (or less) for the first line
    qreal itemIndent = 0;      // a list item's text, points from its marker
    qreal spaceBefore = 0;     // points above it beyond the page's usual line gap
    qreal size = 0;            // the font size most of it has
    qreal top = 0;             // of its first line on the page, points
    bool centered = false;
    bool rightToLeft = false;
    bool monospace = false;
};

// Whether a character stands for a list bullet at a line's start (•, ◦, ▪, ●,
// symbol-font bullets in the private use area…); dashes and asterisks count
// only where a new paragraph starts anyway.
bool isBullet(char32_t c);

std::vector<Paragraph> paragraphs(const std::vector<PopplerDocument::Line> &lines);

} // namespace PDFParagraphs
} // namespace tovi
