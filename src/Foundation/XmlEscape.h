#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace tovi {

// Text for XML content or attribute values: & < > " become entities; every
// code point outside XML 1.0 Char is dropped (controls other than tab, LF, CR;
// U+FFFE, U+FFFF; lone surrogates).
QString xmlEscaped(const QString &text);

// The same, appended to `out`.
void appendXmlEscaped(QString &out, QStringView text);

// The same for UTF-8 bytes; invalid sequences become U+FFFD.
QString xmlEscaped(const QByteArray &utf8);

} // namespace tovi
