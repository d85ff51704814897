#pragma once

#include "Foundation/ModifierFlags.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace tovi {

// What a drag owned by another application offers, as far as a third party can
// learn it before the drag reaches one of our windows.
struct DragOffer
{
    enum class Files {
        unknown, // the source answers only its drop target (Qt sources)
        none,    // the drag carries no file list
        some,    // `paths` holds the local files (may be empty for remote URLs only)
    };
    Files files = Files::unknown;
    QStringList paths;

    bool operator==(const DragOffer &) const = default;
};

// What came of copying the active file manager's selection.
struct SelectionCopy
{
    enum class Result {
        files,   // `paths` holds the selection
        nothing, // the file manager copied nothing (no selection)
        failed,  // `failure` says why
    };
    Result result = Result::nothing;
    QStringList paths;
    QString failure;
};

// Input seen across the whole desktop, whichever application has the focus: the
// mouse button and keys during another application's drag, the drag's files, one
// global shortcut, the active window and its selection. GUI thread only; every
// handler is called on the GUI thread. Key codes are in the stored encoding
// (Platform/VirtualKeys.h).
class GlobalInput
{
public:
    virtual ~GlobalInput() = default;

    // The left button went down anywhere.
    std::function<void()> onLeftButtonPressed;
    // A key went down or up, or a drag began: the drag monitor samples at once.
    std::function<void()> onInputChanged;
    // The global shortcut was pressed (once per press, not on auto-repeat).
    std::function<void()> onHotKey;

    virtual bool leftButtonDown() const = 0;
    // The chord keys held now.
    virtual ModifierFlags modifiers() const = 0;
    virtual bool isKeyDown(std::uint32_t code) const = 0;
    // The keys that went down since the last call (quick taps between two samples).
    virtual QSet<std::uint32_t> takeKeysPressed() = 0;

    // Counts the drags begun since start (each new owner of the drag selection).
    virtual std::uint64_t dragSerial() const = 0;
    // What the latest drag offers.
    virtual DragOffer dragOffer() const = 0;

    // Grabs the key with exactly these chord keys (Caps Lock and Num Lock ignored),
    // replacing any earlier grab. False when another program holds it or the key
    // has no key on this keyboard; nothing stays grabbed then.
    virtual bool grabHotKey(std::uint32_t code, ModifierFlags modifiers) = 0;
    virtual void ungrabHotKey() = 0;

    // The instance and class names of the active window (WM_CLASS); empty when none.
    virtual QStringList activeWindowClass() const = 0;
    // Copies the active window's selection with Ctrl+C once the shortcut's keys are
    // up, reads the files from the clipboard and puts the previous clipboard back.
    // `done` is called once, later, never from inside this call.
    virtual void copySelection(std::function<void(const SelectionCopy &)> done) = 0;

    // One synthetic pointer motion of +1 px, so a drag source notices a window that
    // appeared under the still pointer.
    virtual void nudgePointer() = 0;
};

} // namespace tovi
