/*
 * Builds wheel item lists of a requested length, so tests can fill a wheel with as many wedges as
 * they need. Both builders walk a fixed source by index modulo its length, so a count above that
 * length repeats entries from the start, and zero or a negative count gives an empty list. Convert
 * items carry no symbol, while tool items do.
 */
#pragma once

#include "Wheel/WheelItem.h"

#include <QList>
#include <QString>

namespace tovi::test {

// Convert-wheel items for the first n formats, titled by their labels.
inline QList<WheelItem> formatItems(int n)
{
    QList<WheelItem> items;
    for (int i = 0; i < n; ++i) {
        // The modulo keeps the index in range: i equal to Formats::count starts again at the first
        // format.
        const OutputFormat format = Formats::all()[std::size_t(i % Formats::count)];
        items.append(WheelItem{WheelCommand::convert(format), Formats::label(format), std::nullopt});
    }
    return items;
}

// Tools-wheel items: a tool command, a title and a symbol.
inline QList<WheelItem> toolItems(int n)
{
    // The three arrays are parallel: one index picks tool, title and symbol, so an insertion or
    // reorder must touch all of them and the 12 below.
    static const FileTool tools[] = {
        FileTool::compress,      FileTool::crop, FileTool::resize,        FileTool::removeBackground,
        FileTool::metadata,      FileTool::ocr,  FileTool::combinePDF,    FileTool::trim,
        FileTool::compressVideo, FileTool::mute, FileTool::organizePages, FileTool::splitPDF};
    static const char *const titles[] = {"Compress", "Crop", "Resize",   "Remove BG", "Metadata", "OCR",
                                         "Combine",  "Trim", "Compress", "Mute",      "Pages",    "Split"};
    static const char *const symbols[] = {"arrow.down.right.and.arrow.up.left",
                                          "crop",
                                          "arrow.up.left.and.arrow.down.right",
                                          "person.crop.rectangle",
                                          "tag",
                                          "text.viewfinder",
                                          "doc.on.doc",
                                          "timeline.selection",
                                          "arrow.down.right.and.arrow.up.left",
                                          "speaker.slash",
                                          "square.grid.2x2",
                                          "scissors"};
    QList<WheelItem> items;
    // Index 13 gives 13 % 12 = 1, Crop again.
    for (int i = 0; i < n; ++i)
        items.append(WheelItem{WheelCommand::tool(tools[i % 12]), QString::fromUtf8(titles[i % 12]),
                               QString::fromUtf8(symbols[i % 12])});
    return items;
}

} // namespace tovi::test
