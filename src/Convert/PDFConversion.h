#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

// PDF files to PNG or JPEG images of their pages, DOCX, plain text or Markdown.
namespace PDFConversion {

// Page images are rendered at this resolution…
inline constexpr double imageDpi = 300;
// …and the pictures of a DOCX of a PDF without text at this one.
inline constexpr double docxImageDpi = 150;
// JPEG quality when none is given.
inline constexpr double defaultQuality = 0.92;

// Converts the PDF at `source` to png, jpg, docx, txt or md next to
// `savingNextTo` (its folder and name stand in for the source's; none: the
// source). Several page images are named "<name> <pageLabel> <n>", a single
// one "<name>". Returns the paths written, in page order.
//
// Throws ConversionError: unreadable (not a PDF), failed "“<name>” is
// password-protected. Remove the password in a PDF viewer first." (before
// anything is named), failed "“<name>” has no text to extract (it looks like a
// scan)." (txt and md), unsupported "PDF to <LABEL>" for other targets; the
// writers' errors; Cancelled between pages (page images already published stay).
QStringList convert(const QString &source, OutputFormat target, const std::optional<QString> &savingNextTo,
                    const QString &pageLabel, std::optional<double> imageQuality, const Progress &progress,
                    const CancelToken &cancel);

} // namespace PDFConversion

// Paragraphs rebuilt from a page's text lines.
namespace PDFText {

// A page whose longest line has more than this many characters is flowed text.
inline constexpr int flowedLineLength = 59;
// A line shorter than this part of the longest line ends its paragraph.
inline constexpr double shortLineRatio = 0.6;

QStringList paragraphs(const QString &pageText);

} // namespace PDFText
} // namespace tovi
