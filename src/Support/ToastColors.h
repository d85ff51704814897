#pragma once

#include <QColor>
#include <QString>

namespace tovi {

// The toast's colours for one appearance. Titles and subtitles keep 4.5:1 over
// the material whatever lies behind a translucent panel; the symbol's disc says
// what happened (the accent for results and notices, red for failures, grey for
// a cancellation) and keeps 3:1 under its white symbol.
struct ToastColors
{
    QColor material;
    QColor primary;
    QColor secondary;
    QColor cancelDisc; // the progress card's Cancel button
    QColor cancelSymbol;
    QColor track; // the progress bar's track
    QColor bar;

    static ToastColors of(bool dark, bool translucent, const QColor &accent);
    // The disc behind a pill's symbol.
    static QColor symbolDisc(const QString &systemImage, const QColor &accent);
};

} // namespace tovi
