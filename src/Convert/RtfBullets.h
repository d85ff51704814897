#pragma once

#include <QByteArray>

namespace tovi {

// List bullets in RTF that LibreOffice writes as private-use characters of a
// symbol font (U+F0B7 in Symbol, U+F0A7 in Wingdings…), which show as boxes
// wherever that font is missing: made into Unicode bullets in the body font.
namespace RtfBullets {

// The Unicode character a symbol-font bullet (U+F000…U+F0FF, or its low byte)
// shows: • for the round ones, ▪ ■ □ ❑ ◆ ❖ ➢ ✓ – … for the others; • for any
// other code of that range.
char32_t textBullet(char32_t symbol);

// The RTF with every private-use \u inside a list level's text or a list
// paragraph's marker (\listtext) replaced by textBullet(), and the symbol
// fonts (\fcharset2, or named Symbol, Wingdings, Webdings) those groups
// choose with \f or \af replaced by the default font (\deff). Anything else,
// damaged or unbalanced groups included, stays as it is.
QByteArray textBullets(const QByteArray &rtf);

} // namespace RtfBullets
} // namespace tovi
