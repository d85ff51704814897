#pragma once

#include "Foundation/KeyCombo.h"
#include "Foundation/ToastSink.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

// The result of one press of the global shortcut (or of "Open Wheel for Selection").
struct SelectionOutcome
{
    enum class Kind {
        files,              // the selection, never empty
        failed,             // reading the selection failed; `failure` says why
        nothingSelected,    // a file manager is active but nothing is selected
        noFileManagerActive // another window, or none, is active
    };
    Kind kind = Kind::nothingSelected;
    QStringList paths;
    QString failure;

    static SelectionOutcome files(const QStringList &paths) { return {Kind::files, paths, {}}; }
    static SelectionOutcome failed(const QString &text) { return {Kind::failed, {}, text}; }
    bool isEmptyPress() const { return kind == Kind::nothingSelected || kind == Kind::noFileManagerActive; }
};

namespace FileManagerSelection {

// Whether a window of this WM_CLASS (instance, class) is a file manager whose
// selection the shortcut reads: Nautilus, Nemo, Thunar or Dolphin.
bool isFileManager(const QStringList &windowClass);

// The toast of an outcome; none for files. `shortcut` is the current shortcut, none when off.
std::optional<Toast> toast(const SelectionOutcome &outcome, const std::optional<KeyCombo> &shortcut);

} // namespace FileManagerSelection
} // namespace tovi
