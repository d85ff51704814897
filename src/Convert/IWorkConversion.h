#pragma once

#include "Convert/IWorkFormat.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

namespace tovi {

// Pages, Numbers and Keynote documents converted through their preview.
namespace IWorkConversion {

// The largest preview read out of a document.
inline constexpr qint64 maximumPreviewBytes = 512LL << 20;

// Reads `preview` out of the document at `source` (a package folder or a
// single ZIP file; links resolved for reading only) and writes `target` next
// to `source`, named after it. A PDF preview gives a byte copy for pdf and the
// page images of PDFConversion (named "<name> <pageLabel> <n>") otherwise; a
// JPEG preview gives a byte copy for jpg and a re-encoded picture without
// metadata for other image targets. Returns the paths written, in order.
//
// Throws ConversionError::failed "The preview inside “<name>” couldn’t be
// read." (source missing, preview absent, unreadable, empty or too large),
// ConversionError::unsupported "<display name> to <LABEL>" (a JPEG preview to
// a target that is not a picture), and what PDFConversion and the image
// writers throw; Cancelled.
QStringList convert(const QString &source, IWorkFormat format, const IWorkPreview &preview, OutputFormat target,
                    const OutputSettings &settings, const Progress &progress, const CancelToken &cancel);

} // namespace IWorkConversion
} // namespace tovi
