/*
 * Decides whether a window belongs to a supported file manager, and what to tell the user when a
 * press of the shortcut gave no files. Both functions depend only on their arguments.
 */
#include "App/FileManagerSelection.h"

#include "Foundation/Localized.h"

namespace tovi::FileManagerSelection {

bool isFileManager(const QStringList &windowClass)
{
    // Names are lowered before the lookup, so these must stay lower case: “Org.gnome.Nautilus”
    // matches the second one. The whole name has to match.
    static const QStringList known{QStringLiteral("nautilus"), QStringLiteral("org.gnome.nautilus"),
                                   QStringLiteral("nemo"),     QStringLiteral("thunar"),
                                   QStringLiteral("dolphin"),  QStringLiteral("org.kde.dolphin")};
    for (const QString &name : windowClass) {
        if (known.contains(name.toLower()))
            return true;
    }
    return false;
}

std::optional<Toast> toast(const SelectionOutcome &outcome, const std::optional<KeyCombo> &shortcut)
{
    switch (outcome.kind) {
    case SelectionOutcome::Kind::files:
        return std::nullopt;
    case SelectionOutcome::Kind::failed:
        return Toast{QStringLiteral("exclamationmark.triangle"),
                     tr("Couldn’t read the file manager’s selection"),
                     outcome.failure,
                     std::nullopt,
                     {}};
    case SelectionOutcome::Kind::nothingSelected:
    case SelectionOutcome::Kind::noFileManagerActive:
        // Both empty outcomes share this text. The hint about a second press appears only while a
        // shortcut is set, since it has to name the keys.
        return Toast{QStringLiteral("cursorarrow.click"),
                     tr("Select files in the file manager first"),
                     shortcut ? std::optional(tr("Press %1 again for Settings", shortcut->displayString()))
                              : std::nullopt,
                     std::nullopt,
                     {}};
    }
    return std::nullopt;
}

} // namespace tovi::FileManagerSelection
