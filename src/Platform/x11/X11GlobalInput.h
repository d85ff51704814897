#pragma once

#include "Platform/GlobalInput.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace tovi {

// Global input on an X11 display, through a connection of its own (Qt's stays
// untouched): XInput 2.2 raw key and button events on the root window (they arrive
// during another client's grab), XFixes notices of new owners of the drag and
// clipboard selections, a passive key grab for the shortcut, XTest for the copy
// keystroke and the pointer nudge. Events are read when the connection's socket is
// readable: no timer runs while nothing happens.
class X11GlobalInput final : public QObject, public GlobalInput
{
    Q_OBJECT
public:
    // Connects to the display; none when it lacks XInput 2.2, XFixes or XTest.
    static std::unique_ptr<X11GlobalInput> connect(const QByteArray &display = {});
    ~X11GlobalInput() override;

    bool leftButtonDown() const override { return m_buttonDown; }
    ModifierFlags modifiers() const override;
    bool isKeyDown(std::uint32_t code) const override;
    QSet<std::uint32_t> takeKeysPressed() override;
    std::uint64_t dragSerial() const override { return m_dragSerial; }
    DragOffer dragOffer() const override { return m_offer; }
    bool grabHotKey(std::uint32_t code, ModifierFlags modifiers) override;
    void ungrabHotKey() override;
    QStringList activeWindowClass() const override;
    void copySelection(std::function<void(const SelectionCopy &)> done) override;
    void nudgePointer() override;

    // Gives the input focus to a top-level window of this display, through the
    // window manager when one runs.
    void activate(std::uint32_t window);

    // The file paths of a text/uri-list or x-special/gnome-copied-files text.
    static QStringList pathsFromUriList(const QByteArray &text);

private:
    struct Atoms;
    struct Transfer;
    struct Snapshot
    {
        bool hadOwner = false;
        std::vector<std::pair<std::uint32_t, QByteArray>> targets;             // target atom → data
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint8_t>> types; // target → type, format
    };
    struct OutgoingIncr;
    enum class CopyStage { idle, keysUp, snapshotTargets, snapshotData, ownerChange, reading };

    X11GlobalInput(xcb_connection_t *connection, int screen);
    bool setUp();
    void readEvents();
    void scheduleDrain();
    // Sends the queued requests and drains what xcb read meanwhile.
    void flush();
    void handle(const void *event);
    void handleRaw(const void *event);
    void handleSelectionOwner(std::uint32_t selection, std::uint32_t owner, std::uint32_t time);
    void handleSelectionNotify(std::uint32_t selection, std::uint32_t target, std::uint32_t property);
    void handlePropertyNotify(std::uint32_t window, std::uint32_t atom, bool deleted);
    void handleSelectionRequest(std::uint32_t requestor, std::uint32_t selection, std::uint32_t target,
                                std::uint32_t property, std::uint32_t time);
    void handleKeyPress(std::uint8_t keycode, std::uint16_t state, std::uint32_t time);
    void handleKeyRelease(std::uint8_t keycode, std::uint32_t time);
    void readModifierMapping();
    void syncState();

    // Reads a selection into one of our properties; `done` gets the data, or none
    // when the owner refused or did not answer in time.
    void transfer(std::uint32_t selection, std::uint32_t target, std::uint32_t property, std::uint32_t time,
                  int timeoutMs,
                  std::function<void(std::optional<QByteArray>, std::uint32_t type, std::uint8_t format)> done);
    void finishTransfer(std::uint32_t property, std::optional<QByteArray> data);
    std::optional<QByteArray> readProperty(std::uint32_t property, std::uint32_t *type, std::uint8_t *format);

    void startDragRead(std::uint32_t owner, std::uint32_t time);
    void copyStep();
    void snapshotNext();
    void injectCopy();
    void readCopiedFiles(bool gnomeFormat);
    void finishCopy(const SelectionCopy &copy, bool restore);
    void restoreClipboard();
    void sendProperty(std::uint32_t requestor, std::uint32_t property, std::uint32_t type, std::uint8_t format,
                      const QByteArray &data);
    void sendNotify(std::uint32_t requestor, std::uint32_t selection, std::uint32_t target, std::uint32_t property,
                    std::uint32_t time);
    std::vector<std::uint8_t> keycodes(std::uint32_t keysym) const;
    // The key codes of a key in the stored encoding, looked up once per keyboard mapping.
    const std::vector<std::uint8_t> &keycodesOf(std::uint32_t code) const;
    std::uint32_t atom(const char *name) const;

    xcb_connection_t *m_connection = nullptr;
    int m_screen = 0;
    std::uint32_t m_root = 0;
    std::uint32_t m_window = 0;
    std::unique_ptr<Atoms> m_atoms;
    _XCBKeySymbols *m_keySymbols = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    bool m_drainPosted = false;
    std::uint8_t m_xiOpcode = 0;
    std::uint8_t m_xfixesEvent = 0;

    // Key and button state from raw events.
    std::bitset<256> m_keysDown;
    QSet<std::uint32_t> m_keysPressed;
    bool m_buttonDown = false;
    std::bitset<256> m_shiftKeys, m_controlKeys, m_altKeys, m_superKeys;
    std::uint16_t m_altMask = 0, m_superMask = 0, m_numLockMask = 0;
    mutable std::map<std::uint32_t, std::vector<std::uint8_t>> m_keycodesByCode;

    // The drag.
    std::uint64_t m_dragSerial = 0;
    DragOffer m_offer;

    // The shortcut.
    std::vector<std::uint8_t> m_hotKeyCodes;
    std::uint16_t m_hotKeyMask = 0;
    bool m_hotKeyArmed = true;
    std::uint32_t m_lastHotKeyRelease = 0;

    // Selection transfers by property.
    std::map<std::uint32_t, std::unique_ptr<Transfer>> m_transfers;

    // The copy sequence.
    CopyStage m_copyStage = CopyStage::idle;
    QList<std::function<void(const SelectionCopy &)>> m_copyWaiters;
    QTimer *m_copyTimer = nullptr;
    Snapshot m_pending;
    std::vector<std::uint32_t> m_snapshotQueue;
    qsizetype m_snapshotBytes = 0;
    std::uint64_t m_clipboardSerial = 0;
    std::uint64_t m_clipboardSerialAtCopy = 0;

    // The clipboard we serve after putting it back.
    std::optional<Snapshot> m_served;
    std::uint32_t m_servedSince = 0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<OutgoingIncr>> m_outgoing;
};

} // namespace tovi
