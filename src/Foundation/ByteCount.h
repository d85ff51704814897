#pragma once

#include <QLocale>
#include <QString>

namespace tovi {

// A byte count as the file manager shows it, in decimal units: "Zero KB",
// "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB" (KB without decimals, MB
// with one, larger units with two, trailing zeros dropped). Every size the
// program shows goes through it.
QString formattedByteCount(qint64 bytes, const QLocale &locale = QLocale());

} // namespace tovi
