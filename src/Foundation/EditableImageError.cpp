/*
 * Builds the sentence shown for an image error from its kind, naming only the last path component
 * so that the folder stays out of the text.
 */
#include "Foundation/EditableImageError.h"

#include "Foundation/Localized.h"

#include <QFileInfo>
#include <QLocale>

namespace tovi {

QString EditableImageError::description() const
{
    const QString name = QFileInfo(m_path).fileName();
    switch (m_kind) {
    case Kind::Unreadable:
        return tr("“%1” couldn’t be opened as an image.", name);
    case Kind::Unwritable:
        return tr("“%1” couldn’t be saved.", name);
    case Kind::TooLarge: {
        const QLocale locale;
        // Integer division drops the remainder of the limit: 50,999,999 pixels reads as 50
        // megapixels.
        return tr("“%1” is too large to open: %2 × %3 pixels, more than %4 megapixels.", name,
                  locale.toString(m_size.width()), locale.toString(m_size.height()),
                  locale.toString(m_maximumPixels / 1'000'000));
    }
    }
    return tr("“%1” couldn’t be saved.", name);
}

} // namespace tovi
