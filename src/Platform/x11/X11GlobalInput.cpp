/*
 * Watches the keys, left mouse button, drags and clipboard of an X display over its own
 * connection, holds a global shortcut, and copies another program's selection with a synthetic
 * Ctrl+C. Socket activity and posted drains lead to readEvents(), which passes each event to
 * handle(); from there the key state, the selection transfers and the copy stages move on.
 * Transfers are keyed by the property their answer lands in. connect() must succeed first, and a
 * running event loop is needed for the notifier, the timers and the queued calls. Code that waits
 * for a reply must see that a drain is scheduled.
 */
#include "Platform/x11/X11GlobalInput.h"

#include "Foundation/Localized.h"
#include "Platform/VirtualKeys.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace tovi {

namespace {

// Owns one malloc'ed xcb reply and frees it at the end of the scope, since xcb leaves that to the
// caller. Copying is deleted because two owners would free the same reply twice. A null pointer is
// allowed: the bool test reports it and free() accepts it, but `->` must not be used then.
template <typename T> struct Freed
{
    T *p = nullptr;
    explicit Freed(T *pointer)
        : p(pointer)
    {}
    ~Freed() { std::free(p); }
    Freed(const Freed &) = delete;
    Freed &operator=(const Freed &) = delete;
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

constexpr std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t controlMask = XCB_MOD_MASK_CONTROL;

// Clipboard contents kept for putting back: no more targets or bytes than these.
constexpr std::size_t maxSnapshotTargets = 32;
// Limits the snapshot as a whole and also any single incremental answer, as handlePropertyNotify()
// tests against the same number.
constexpr qsizetype maxSnapshotBytes = 64 * 1024 * 1024;
// Larger answers go out in pieces (the INCR protocol).
constexpr qsizetype incrementalThreshold = 256 * 1024;

// Each transfer limit covers one step, not the whole copy: this one starts anew with every target,
// so a slow owner of ten targets can take ten times 500 ms.
constexpr int snapshotTimeoutMs = 500;
constexpr int ownerChangeTimeoutMs = 1000;
constexpr int readTimeoutMs = 1000;
constexpr int keysUpTimeoutMs = 1500;
constexpr int dragReadTimeoutMs = 500;

} // namespace

// Filled by setUp() through pointers to members. The server hands out atom numbers at run time, so
// they can't be compiled in; 0 equals XCB_ATOM_NONE until then.
struct X11GlobalInput::Atoms
{
    std::uint32_t xdndSelection = 0, xdndTypeList = 0, uriList = 0, gnomeCopiedFiles = 0, clipboard = 0, targets = 0,
                  timestamp = 0, multiple = 0, incr = 0, activeWindow = 0, supportingWmCheck = 0, dragProperty = 0,
                  clipProperty = 0, saveTargets = 0, deleteAtom = 0, utf8String = 0;
};

// One selection conversion we asked for, kept in m_transfers under the property its answer lands
// in. Data, refusal and timeout all end it through finishTransfer(), which calls `done`;
// destroying the X11GlobalInput drops it without that call.
struct X11GlobalInput::Transfer
{
    std::uint32_t selection = 0;
    std::uint32_t target = 0;
    // Set once the owner has answered with INCR. From then on property changes drive the transfer,
    // not selection notifies.
    bool incremental = false;
    // Pieces gathered so far, for incremental answers only; a direct answer goes straight to
    // finishTransfer().
    QByteArray data;
    std::uint32_t type = 0;
    std::uint8_t format = 8;
    QTimer *timer = nullptr;
    int timeoutMs = 0;
    std::function<void(std::optional<QByteArray>, std::uint32_t, std::uint8_t)> done;
};

// A large answer on its way to another client, kept in m_outgoing by requestor window and
// property. It holds its own QByteArray, so it outlives a change of m_served while the pieces go
// out.
struct X11GlobalInput::OutgoingIncr
{
    QByteArray data;
    // Bytes already written. Reaching data.size() is not yet the end: one more, empty piece has to
    // follow.
    qsizetype sent = 0;
    std::uint32_t type = 0;
    std::uint8_t format = 8;
};

// xcb_connect() returns an object even when it fails, and that object must still be disconnected.
// Once the X11GlobalInput exists it owns the connection, so the destructor cleans up after a
// failed setUp(). An empty `display` falls back to the DISPLAY variable.
std::unique_ptr<X11GlobalInput> X11GlobalInput::connect(const QByteArray &display)
{
    int screen = 0;
    xcb_connection_t *c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<X11GlobalInput> input(new X11GlobalInput(c, screen));
    if (!input->setUp())
        return nullptr;
    return input;
}

X11GlobalInput::X11GlobalInput(xcb_connection_t *connection, int screen)
    : m_connection(connection)
    , m_screen(screen)
    , m_atoms(std::make_unique<Atoms>())
{}

// Drops pending transfers without calling their callbacks, which would otherwise reach into an
// object being destroyed. The notifier goes before the connection, because disconnecting closes
// the socket it watches.
X11GlobalInput::~X11GlobalInput()
{
    for (auto &[property, transfer] : m_transfers)
        delete transfer->timer;
    m_transfers.clear();
    delete m_notifier;
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Waits for a round trip and returns XCB_ATOM_NONE if it fails. The wait can pull events into
// xcb's queue, which the caller must see drained.
std::uint32_t X11GlobalInput::atom(const char *name) const
{
    Freed reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

// Called by connect() right after construction. The required extensions are checked first, then
// come the atoms, the window, the event selections, and last the key state and the notifier. After
// false the object is only partly built and fit for nothing but destruction.
bool X11GlobalInput::setUp()
{
    xcb_connection_t *c = m_connection;
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Walks to the screen that xcb_connect() chose: for display :0.1 that is index 1, one step.
    for (int i = 0; i < m_screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    m_root = it.data->root;

    // XInput 2.2: with an older announced version no raw key events arrive during grabs.
    const xcb_query_extension_reply_t *xi = xcb_get_extension_data(c, &xcb_input_id);
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(c, &xcb_test_id);
    if (!xi || !xi->present || !xfixes || !xfixes->present || !xtest || !xtest->present)
        return false;
    m_xiOpcode = xi->major_opcode;
    // The server assigns extension numbers at run time. handle() adds the notify offset to this
    // base, while handleRaw() compares the opcode.
    m_xfixesEvent = xfixes->first_event;
    {
        Freed version(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
            return false;
    }
    {
        Freed version(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (!version)
            return false;
    }

    // Atoms, asked for at once.
    struct Name
    {
        const char *name;
        std::uint32_t Atoms::*field;
    };
    const std::array names{
        Name{"XdndSelection", &Atoms::xdndSelection},
        Name{"XdndTypeList", &Atoms::xdndTypeList},
        Name{"text/uri-list", &Atoms::uriList},
        Name{"x-special/gnome-copied-files", &Atoms::gnomeCopiedFiles},
        Name{"CLIPBOARD", &Atoms::clipboard},
        Name{"TARGETS", &Atoms::targets},
        Name{"TIMESTAMP", &Atoms::timestamp},
        Name{"MULTIPLE", &Atoms::multiple},
        Name{"INCR", &Atoms::incr},
        Name{"_NET_ACTIVE_WINDOW", &Atoms::activeWindow},
        Name{"_NET_SUPPORTING_WM_CHECK", &Atoms::supportingWmCheck},
        Name{"_TOVI_DRAG", &Atoms::dragProperty},
        Name{"_TOVI_CLIPBOARD", &Atoms::clipProperty},
        Name{"SAVE_TARGETS", &Atoms::saveTargets},
        Name{"DELETE", &Atoms::deleteAtom},
        Name{"UTF8_STRING", &Atoms::utf8String},
    };
    // All requests go out before the first wait, so 16 atoms cost about one round trip instead of
    // 16. cookies[i] belongs to names[i], so both lists must keep the same order.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const Name &n : names)
        cookies.push_back(xcb_intern_atom(c, 0, std::uint16_t(std::strlen(n.name)), n.name));
    for (std::size_t i = 0; i < names.size(); ++i) {
        Freed reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        if (!reply)
            return false;
        (*m_atoms).*(names[i].field) = reply->atom;
    }

    // An unmapped window that receives selections and property changes.
    m_window = xcb_generate_id(c);
    // The values follow the order of the mask bits: override-redirect first, which keeps window
    // managers away from the window, then the event mask. Without the property events, the pieces
    // of an incremental answer would go unnoticed.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    static const char title[] = "Tovi Convert input";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(title) - 1,
                        title);

    // The request expects a header followed directly by as many mask words as it announces, here
    // one; the struct gives that layout. Raw events are selected on the root window and arrive
    // whichever window has the focus.
    struct
    {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE
               | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    xcb_input_xi_select_events(c, m_root, 1, &mask.head);
    // Both selections report their owner changes to our window, whoever the owner is. A new
    // XdndSelection owner marks a drag, a new CLIPBOARD owner the answer to a synthetic Ctrl+C.
    xcb_xfixes_select_selection_input(c, m_window, m_atoms->xdndSelection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_xfixes_select_selection_input(c, m_window, m_atoms->clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);

    // The order counts: readModifierMapping() looks keysyms up in this table. syncState() then
    // picks up keys that were already held before the events were selected.
    m_keySymbols = xcb_key_symbols_alloc(c);
    readModifierMapping();
    syncState();
    xcb_flush(c);
    if (xcb_connection_has_error(c))
        return false;

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    // The round trips above may have queued events already.
    scheduleDrain();
    m_copyTimer = new QTimer(this);
    m_copyTimer->setSingleShot(true);
    // One timer serves two stages, so what a timeout means depends on the stage at that moment.
    // The stages in between are timed by their transfers' own timers.
    QObject::connect(m_copyTimer, &QTimer::timeout, this, [this] {
        switch (m_copyStage) {
        case CopyStage::keysUp:
            // Nothing to restore: the snapshot is not taken until the keys are up.
            finishCopy(
                {SelectionCopy::Result::failed, {}, tovi::tr("Let go of the shortcut’s keys to read the selection.")},
                false);
            break;
        case CopyStage::ownerChange:
            // Nothing was copied: the clipboard stays as it is.
            finishCopy({SelectionCopy::Result::nothing, {}, {}}, false);
            break;
        default:
            break;
        }
    });
    return true;
}

// Rebuilds the key sets and masks from the server's table of 8 rows: Shift, Lock, Control and Mod1
// to Mod5. Shift and Control have fixed rows, while Alt, Super and Num Lock may sit on any of Mod1
// to Mod5 and are found by their keysyms. Everything is cleared first, so a failed reply leaves no
// modifiers rather than stale ones.
void X11GlobalInput::readModifierMapping()
{
    m_shiftKeys.reset();
    m_controlKeys.reset();
    m_altKeys.reset();
    m_superKeys.reset();
    m_altMask = m_superMask = m_numLockMask = 0;
    Freed reply(xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    if (!reply)
        return;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.p);
    const int per = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < per; ++i) {
            // With 4 keycodes per row, the second key of Mod1 (row 3) is at index 3 * 4 + 1 = 13.
            // Unused places hold 0.
            const xcb_keycode_t code = codes[modifier * per + i];
            if (code == 0)
                continue;
            if (modifier == 0)
                m_shiftKeys.set(code);
            else if (modifier == 2)
                m_controlKeys.set(code);
            if (modifier < 3)
                continue;
            // The row number is also the bit's position in an event's state: row 3, Mod1, gives 1
            // << 3 = 8.
            const std::uint16_t bit = std::uint16_t(1u << modifier);
            // A key may carry Meta only on a shifted level, so the first column alone would miss
            // it.
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_keySymbols, code, column);
                if (sym == 0xffe9 || sym == 0xffea || sym == 0xffe7 || sym == 0xffe8) { // Alt, Meta
                    m_altKeys.set(code);
                    // The first matching row sets the mask. Later rows still add their keys to the
                    // set but leave the mask alone, as below for Super.
                    m_altMask = m_altMask ? m_altMask : bit;
                } else if (sym == 0xffeb || sym == 0xffec || sym == 0xffed || sym == 0xffee) { // Super, Hyper
                    m_superKeys.set(code);
                    m_superMask = m_superMask ? m_superMask : bit;
                } else if (sym == 0xff7f) { // Num_Lock
                    m_numLockMask = bit;
                }
            }
        }
    }
}

// Takes the key and button state straight from the server as the starting point that events then
// update. Both requests are sent before the first wait. If a reply fails, its part of the state
// stays as it was.
void X11GlobalInput::syncState()
{
    xcb_connection_t *c = m_connection;
    const xcb_query_keymap_cookie_t keymap = xcb_query_keymap(c);
    const xcb_query_pointer_cookie_t pointer = xcb_query_pointer(c, m_root);
    if (Freed reply(xcb_query_keymap_reply(c, keymap, nullptr)); reply) {
        m_keysDown.reset();
        for (int i = 0; i < 256; ++i) {
            // Keycode i is bit i % 8 of byte i / 8: keycode 38 is bit 6 of byte 4.
            if (reply->keys[i / 8] & (1u << (i % 8)))
                m_keysDown.set(std::size_t(i));
        }
    }
    if (Freed reply(xcb_query_pointer_reply(c, pointer, nullptr)); reply)
        m_buttonDown = reply->mask & XCB_KEY_BUT_MASK_BUTTON_1;
}

// MARK: Events

void X11GlobalInput::readEvents()
{
    // Cleared before any handler runs, so a round trip made by a handler can post a new drain.
    m_drainPosted = false;
    for (;;) {
        // Reads the socket without waiting. The event is freed right after handle(), so no handler
        // may keep the pointer.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            handle(event);
            std::free(event);
        }
        // Sending what the handlers asked for can read more events into the queue.
        xcb_flush(m_connection);
        // Looks only at the queue, not at the socket. One event found there restarts the whole
        // loop, since its handler may have sent requests of its own.
        xcb_generic_event_t *event = xcb_poll_for_queued_event(m_connection);
        if (!event)
            break;
        handle(event);
        std::free(event);
    }
}

void X11GlobalInput::flush()
{
    xcb_flush(m_connection);
    scheduleDrain();
}

void X11GlobalInput::scheduleDrain()
{
    // A round trip, or a flush (xcb reads while it writes), may have queued events
    // without the socket turning readable again.
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    // Runs from the event loop and not from here: no handler is entered in the middle of the code
    // that asked for the drain. Further calls until then share this one post.
    QMetaObject::invokeMethod(
        this, [this] { readEvents(); }, Qt::QueuedConnection);
}

void X11GlobalInput::handle(const void *raw)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(raw);
    // The top bit marks events another client sent with SendEvent. Selection answers arrive that
    // way and would match no case if it stayed on.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        handleRaw(event);
        return;
    }
    // Can't be a case of the switch below, as the number is known only at run time.
    if (type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto *e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
        // The time the owner took the selection is preferred, because startDragRead() passes it on
        // in its conversion request. Zero falls back to the time of the event.
        handleSelectionOwner(e->selection, e->owner, e->selection_timestamp ? e->selection_timestamp : e->timestamp);
        return;
    }
    switch (type) {
    case XCB_SELECTION_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        handleSelectionNotify(e->selection, e->target, e->property);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        handlePropertyNotify(e->window, e->atom, e->state == XCB_PROPERTY_DELETE);
        break;
    }
    case XCB_SELECTION_REQUEST: {
        const auto *e = reinterpret_cast<const xcb_selection_request_event_t *>(event);
        handleSelectionRequest(e->requestor, e->selection, e->target, e->property, e->time);
        break;
    }
    case XCB_SELECTION_CLEAR: {
        const auto *e = reinterpret_cast<const xcb_selection_clear_event_t *>(event);
        // Another client owns the clipboard now, so requests for it no longer come to us.
        if (e->selection == m_atoms->clipboard)
            m_served.reset();
        break;
    }
    case XCB_KEY_PRESS: {
        const auto *e = reinterpret_cast<const xcb_key_press_event_t *>(event);
        handleKeyPress(e->detail, e->state, e->time);
        break;
    }
    case XCB_KEY_RELEASE: {
        const auto *e = reinterpret_cast<const xcb_key_release_event_t *>(event);
        handleKeyRelease(e->detail, e->time);
        break;
    }
    case XCB_MAPPING_NOTIFY: {
        // Copied because xcb takes a non-const pointer. The refresh must come first: the keycode
        // cache and the modifier masks are both derived from the mapping and would otherwise be
        // rebuilt from the old one.
        xcb_mapping_notify_event_t copy = *reinterpret_cast<const xcb_mapping_notify_event_t *>(event);
        xcb_refresh_keyboard_mapping(m_keySymbols, &copy);
        m_keycodesByCode.clear();
        readModifierMapping();
        scheduleDrain();
        break;
    }
    default:
        break;
    }
}

// The four raw events share one layout, so a single cast serves them all. Key events go on to
// onInputChanged at the bottom, while button events return early after their own callback.
void X11GlobalInput::handleRaw(const void *event)
{
    const auto *ge = static_cast<const xcb_ge_generic_event_t *>(event);
    if (ge->extension != m_xiOpcode)
        return;
    const auto *raw = static_cast<const xcb_input_raw_key_press_event_t *>(event);
    const std::uint32_t detail = raw->detail;
    switch (ge->event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
        if (detail < 256) {
            // Auto-repeat sends more presses while the key is held; only the first one is recorded
            // in m_keysPressed.
            const bool repeat = m_keysDown.test(detail);
            m_keysDown.set(detail);
            if (!repeat) {
                // Column 0 is the unshifted symbol, so the recorded key doesn't depend on the
                // modifiers held with it.
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_keySymbols, xcb_keycode_t(detail), 0);
                if (const auto code = VirtualKeys::fromKeysym(sym))
                    m_keysPressed.insert(*code);
            }
        }
        break;
    case XCB_INPUT_RAW_KEY_RELEASE:
        if (detail < 256)
            m_keysDown.reset(detail);
        // Any release may be the last one a waiting copy needs; copyStep() checks whether other
        // keys are still down.
        if (m_copyStage == CopyStage::keysUp)
            copyStep();
        break;
    case XCB_INPUT_RAW_BUTTON_PRESS:
        if (detail == 1) {
            m_buttonDown = true;
            if (onLeftButtonPressed)
                onLeftButtonPressed();
        }
        return;
    case XCB_INPUT_RAW_BUTTON_RELEASE:
        if (detail == 1) {
            m_buttonDown = false;
            if (onInputChanged)
                onInputChanged();
        }
        return;
    default:
        return;
    }
    if (onInputChanged)
        onInputChanged();
}

// Derived from the keys held and not from an event's state, so Caps Lock and Num Lock have no part
// in it. One key of a set is enough. `option` covers Alt and Meta, `command` covers Super and
// Hyper.
ModifierFlags X11GlobalInput::modifiers() const
{
    ModifierFlags flags = 0;
    if ((m_keysDown & m_shiftKeys).any())
        flags |= ModifierBits::shift;
    if ((m_keysDown & m_controlKeys).any())
        flags |= ModifierBits::control;
    if ((m_keysDown & m_altKeys).any())
        flags |= ModifierBits::option;
    if ((m_keysDown & m_superKeys).any())
        flags |= ModifierBits::command;
    return flags;
}

// A symbol can sit on several keys, so all of them are returned, and an empty list if there is
// none. The list xcb hands over ends with XCB_NO_SYMBOL and must be freed here.
std::vector<std::uint8_t> X11GlobalInput::keycodes(std::uint32_t keysym) const
{
    std::vector<std::uint8_t> codes;
    xcb_keycode_t *list = xcb_key_symbols_get_keycode(m_keySymbols, keysym);
    for (xcb_keycode_t *k = list; k && *k != XCB_NO_SYMBOL; ++k)
        codes.push_back(*k);
    std::free(list);
    return codes;
}

// Keys without a symbol or keycode are cached as well, as an empty list. Don't keep the returned
// reference past a mapping change, which clears the cache.
const std::vector<std::uint8_t> &X11GlobalInput::keycodesOf(std::uint32_t code) const
{
    const auto found = m_keycodesByCode.find(code);
    if (found != m_keycodesByCode.end())
        return found->second;
    // The lookup scans the whole keyboard mapping: once per key until the mapping changes.
    const std::optional<std::uint32_t> sym = VirtualKeys::keysym(code);
    return m_keycodesByCode.emplace(code, sym ? keycodes(*sym) : std::vector<std::uint8_t>()).first->second;
}

bool X11GlobalInput::isKeyDown(std::uint32_t code) const
{
    for (std::uint8_t k : keycodesOf(code)) {
        if (m_keysDown.test(k))
            return true;
    }
    return false;
}

// Hands over the keys pressed since the last call and starts an empty set, so a short tap between
// two calls is not lost, but a second reader would find nothing. Presses that arrive through the
// shortcut's grab are not recorded.
QSet<std::uint32_t> X11GlobalInput::takeKeysPressed()
{
    return std::exchange(m_keysPressed, {});
}

// MARK: The drag

void X11GlobalInput::handleSelectionOwner(std::uint32_t selection, std::uint32_t owner, std::uint32_t time)
{
    if (selection == m_atoms->clipboard) {
        ++m_clipboardSerial;
        // Our own takeover has come through. The server's time is kept because TIMESTAMP requests
        // are answered with it.
        if (owner == m_window)
            m_servedSince = time;
        // Only a foreign owner counts as the answer to Ctrl+C; an emptied clipboard or our own
        // takeover must not end the wait.
        if (m_copyStage == CopyStage::ownerChange && owner != XCB_WINDOW_NONE && owner != m_window)
            copyStep();
        return;
    }
    if (selection != m_atoms->xdndSelection || owner == XCB_WINDOW_NONE)
        return;
    // A new serial makes the callback of an earlier drag's read drop its late result.
    ++m_dragSerial;
    m_offer = DragOffer{};
    startDragRead(owner, time);
    if (onInputChanged)
        onInputChanged();
}

// Finds out what is dragged in two ways. A type list without text/uri-list settles it at once: no
// files, and no transfer is started. Otherwise the file list itself is requested with a short
// limit, and the offer keeps its initial state until an answer arrives.
void X11GlobalInput::startDragRead(std::uint32_t owner, std::uint32_t time)
{
    // The source lists its types on its window when it has more than three.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(m_connection, 0, owner, m_atoms->xdndTypeList, XCB_ATOM_ATOM, 0, 256);
    if (Freed reply(xcb_get_property_reply(m_connection, cookie, nullptr)); reply && reply->format == 32) {
        const int count = xcb_get_property_value_length(reply.p) / 4;
        const auto *types = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.p));
        bool hasFiles = false;
        for (int i = 0; i < count; ++i)
            hasFiles = hasFiles || types[i] == m_atoms->uriList;
        if (count > 0 && !hasFiles)
            m_offer.files = DragOffer::Files::none;
    }
    scheduleDrain();
    if (m_offer.files == DragOffer::Files::none)
        return;
    const std::uint64_t serial = m_dragSerial;
    transfer(m_atoms->xdndSelection, m_atoms->uriList, m_atoms->dragProperty, time, dragReadTimeoutMs,
             [this, serial](std::optional<QByteArray> data, std::uint32_t, std::uint8_t) {
                 // Qt sources answer only their drop target: the files stay unknown.
                 if (serial != m_dragSerial || !data)
                     return;
                 // Any answer counts as files, even if none of its entries is a local path;
                 // `paths` is then empty.
                 m_offer.files = DragOffer::Files::some;
                 m_offer.paths = pathsFromUriList(*data);
                 if (onInputChanged)
                     onInputChanged();
             });
}

// Keeps local file URLs without a host name, in their order, and skips everything else without
// failing the rest. A local URL with the path /tmp/a%20b gives "/tmp/a b". GNOME's format puts
// `copy` or `cut` on a line before the URLs, so skipping those words lets one parser serve both
// formats.
QStringList X11GlobalInput::pathsFromUriList(const QByteArray &text)
{
    QStringList paths;
    for (QByteArray line : text.split('\n')) {
        // URI lists end their lines with CR LF. Splitting at LF leaves the CR, which this removes.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line == "copy" || line == "cut")
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
            continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

// MARK: Selection transfers

void X11GlobalInput::transfer(std::uint32_t selection, std::uint32_t target, std::uint32_t property, std::uint32_t time,
                              int timeoutMs,
                              std::function<void(std::optional<QByteArray>, std::uint32_t, std::uint8_t)> done)
{
    // A property can carry one transfer at a time, so a new one ends the old, whose callback is
    // told there is no data.
    if (auto old = m_transfers.find(property); old != m_transfers.end())
        finishTransfer(property, std::nullopt);
    auto t = std::make_unique<Transfer>();
    t->selection = selection;
    t->target = target;
    t->done = std::move(done);
    t->timeoutMs = timeoutMs;
    t->timer = new QTimer(this);
    t->timer->setSingleShot(true);
    QObject::connect(t->timer, &QTimer::timeout, this, [this, property] { finishTransfer(property, std::nullopt); });
    t->timer->start(timeoutMs);
    // A value left over from an earlier transfer must not be taken for the new answer.
    xcb_delete_property(m_connection, m_window, property);
    xcb_convert_selection(m_connection, m_window, selection, target, property, time);
    flush();
    // Storing it after flush() is early enough: flush() only posts the drain, so no answer is
    // handled before this function returns.
    m_transfers[property] = std::move(t);
}

// The single exit of a transfer. The entry leaves the map before `done` runs, because the callback
// may start the next transfer under the same property, as snapshotNext() does. Empty `data` stands
// for refused, timed out, too large, unreadable or replaced.
void X11GlobalInput::finishTransfer(std::uint32_t property, std::optional<QByteArray> data)
{
    const auto found = m_transfers.find(property);
    if (found == m_transfers.end())
        return;
    std::unique_ptr<Transfer> t = std::move(found->second);
    m_transfers.erase(found);
    t->timer->stop();
    // Not deleted at once, as this may be running inside the timer's own timeout signal.
    t->timer->deleteLater();
    if (t->done)
        t->done(std::move(data), t->type, t->format);
}

// Reads the value and deletes the property in one request. For an incremental answer that deletion
// is what asks the owner for the next piece. A missing property gives nullopt and an empty one
// gives an empty array; handlePropertyNotify() relies on the difference.
std::optional<QByteArray> X11GlobalInput::readProperty(std::uint32_t property, std::uint32_t *type,
                                                       std::uint8_t *format)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff);
    Freed reply(xcb_get_property_reply(m_connection, cookie, nullptr));
    scheduleDrain();
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    *type = reply->type;
    *format = reply->format;
    const int length = xcb_get_property_value_length(reply.p);
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.p)), length);
}

void X11GlobalInput::handleSelectionNotify(std::uint32_t selection, std::uint32_t target, std::uint32_t property)
{
    // Matched by selection and target, because a refusal names no property. Incremental transfers
    // are passed over, as their notify has already come.
    for (auto &[key, t] : m_transfers) {
        if (t->selection != selection || t->target != target || t->incremental)
            continue;
        // Copied because finishTransfer() erases the entry `key` refers to. For the same reason
        // the loop must be left after each such call.
        const std::uint32_t ours = key;
        if (property == XCB_ATOM_NONE) {
            finishTransfer(ours, std::nullopt);
            return;
        }
        std::uint32_t type = 0;
        std::uint8_t format = 8;
        std::optional<QByteArray> data = readProperty(ours, &type, &format);
        if (!data) {
            finishTransfer(ours, std::nullopt);
            return;
        }
        if (type == m_atoms->incr) {
            // Reading deleted the property: the owner now sends pieces.
            t->incremental = true;
            // The limit now counts for each piece, so a long transfer goes on as long as pieces
            // keep arriving.
            t->timer->start(t->timeoutMs);
            return;
        }
        t->type = type;
        t->format = format;
        finishTransfer(ours, std::move(data));
        return;
    }
}

void X11GlobalInput::handlePropertyNotify(std::uint32_t window, std::uint32_t atom, bool deleted)
{
    if (window == m_window) {
        // On our own window a new value is the owner's next piece. Deletions come from our own
        // reads and clearing, and are ignored.
        const auto found = m_transfers.find(atom);
        if (found == m_transfers.end() || !found->second->incremental || deleted)
            return;
        Transfer &t = *found->second;
        std::uint32_t type = 0;
        std::uint8_t format = 8;
        std::optional<QByteArray> piece = readProperty(atom, &type, &format);
        if (!piece) {
            finishTransfer(atom, std::nullopt);
            return;
        }
        // An empty piece ends the transfer. Type and format stay those of the last piece that held
        // data.
        if (piece->isEmpty()) {
            finishTransfer(atom, std::move(t.data));
            return;
        }
        // Gives up rather than grow past 64 MiB; the callback then gets no data at all, not a
        // cut-off part.
        if (t.data.size() + piece->size() > maxSnapshotBytes) {
            finishTransfer(atom, std::nullopt);
            return;
        }
        t.type = type;
        t.format = format;
        t.data += *piece;
        t.timer->start(t.timeoutMs);
        return;
    }
    // A requestor took a piece of what we serve: send the next.
    if (!deleted)
        return;
    const auto found = m_outgoing.find({window, atom});
    if (found == m_outgoing.end())
        return;
    OutgoingIncr &out = *found->second;
    // At most 256 KiB at a time: 600 KiB go out as 256, 256, 88 and finally 0, the empty piece
    // that tells the requestor it has everything.
    const qsizetype size = std::min(incrementalThreshold, out.data.size() - out.sent);
    // The request counts items, not bytes: 262144 bytes in format 32 are 65536 items.
    const int unit = out.format / 8;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom, out.type, out.format,
                        std::uint32_t(size / unit), out.data.constData() + out.sent);
    out.sent += size;
    if (size == 0) {
        // The exchange is over, so the property events that sendProperty() selected on the foreign
        // window are switched off again.
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &none);
        m_outgoing.erase(found);
    }
    flush();
}

// MARK: Serving the clipboard we put back

void X11GlobalInput::sendNotify(std::uint32_t requestor, std::uint32_t selection, std::uint32_t target,
                                std::uint32_t property, std::uint32_t time)
{
    // Property none in this answer means refused. Otherwise the property must be written before
    // the notify is sent, since the requestor may read it as soon as this arrives.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = time;
    notify.requestor = requestor;
    notify.selection = selection;
    notify.target = target;
    notify.property = property;
    xcb_send_event(m_connection, 0, requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    flush();
}

// Writes an answer onto the requestor's window: whole up to 256 KiB, above that as an INCR marker
// that holds the total size. The requestor deletes the marker to begin, and handlePropertyNotify()
// answers that deletion with the first piece.
void X11GlobalInput::sendProperty(std::uint32_t requestor, std::uint32_t property, std::uint32_t type,
                                  std::uint8_t format, const QByteArray &data)
{
    // X knows only these three formats. A format of 0 would make `unit` zero and the divisions by
    // it fail.
    if (format != 8 && format != 16 && format != 32)
        format = 8;
    const int unit = format / 8;
    if (data.size() <= incrementalThreshold) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type, format,
                            std::uint32_t(data.size() / unit), data.constData());
        return;
    }
    auto out = std::make_unique<OutgoingIncr>();
    out->data = data;
    out->type = type;
    out->format = format;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the marker is written, or the requestor's deletion of it could be missed.
    xcb_change_window_attributes(m_connection, requestor, XCB_CW_EVENT_MASK, &mask);
    const std::uint32_t size = std::uint32_t(data.size());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, m_atoms->incr, 32, 1, &size);
    m_outgoing[{requestor, property}] = std::move(out);
}

// Answers other clients from the snapshot in m_served. Every path ends in sendNotify(), because a
// requestor that hears nothing would go on waiting until its own timeout.
void X11GlobalInput::handleSelectionRequest(std::uint32_t requestor, std::uint32_t selection, std::uint32_t target,
                                            std::uint32_t property, std::uint32_t time)
{
    // Obsolete clients name no property; by convention the target's atom is used in its place.
    if (property == XCB_ATOM_NONE)
        property = target;
    if (selection != m_atoms->clipboard || !m_served) {
        sendNotify(requestor, selection, target, XCB_ATOM_NONE, time);
        return;
    }
    if (target == m_atoms->targets) {
        // We answer these two ourselves. The snapshot leaves them out, so neither is listed twice.
        std::vector<std::uint32_t> list{m_atoms->targets, m_atoms->timestamp};
        for (const auto &[t, data] : m_served->targets)
            list.push_back(t);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            std::uint32_t(list.size()), list.data());
        sendNotify(requestor, selection, target, property, time);
        return;
    }
    if (target == m_atoms->timestamp) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &m_servedSince);
        sendNotify(requestor, selection, target, property, time);
        return;
    }
    for (const auto &[t, data] : m_served->targets) {
        if (t != target)
            continue;
        // The type of the data can differ from the target it was asked as, so the saved one is
        // returned. Without a saved type, the target itself and format 8 are used.
        const auto typed = m_served->types.find(t);
        const std::uint32_t type = typed != m_served->types.end() ? typed->second.first : t;
        const std::uint8_t format = typed != m_served->types.end() ? typed->second.second : 8;
        sendProperty(requestor, property, type, format, data);
        sendNotify(requestor, selection, target, property, time);
        return;
    }
    sendNotify(requestor, selection, target, XCB_ATOM_NONE, time);
}

// MARK: The shortcut

bool X11GlobalInput::grabHotKey(std::uint32_t code, ModifierFlags flags)
{
    // All or nothing: if one combination is refused, the whole grab is undone. The old shortcut is
    // released first, so after a failure none is held, not even the previous one.
    ungrabHotKey();
    const std::optional<std::uint32_t> sym = VirtualKeys::keysym(code);
    if (!sym)
        return false;
    const std::vector<std::uint8_t> codes = keycodes(*sym);
    std::uint16_t mask = 0;
    if (flags & ModifierBits::shift)
        mask |= shiftMask;
    if (flags & ModifierBits::control)
        mask |= controlMask;
    if (flags & ModifierBits::option) {
        // No modifier row holds Alt. Grabbing without its mask would catch a different
        // combination, so the call fails, and likewise for Super below.
        if (!m_altMask)
            return false;
        mask |= m_altMask;
    }
    if (flags & ModifierBits::command) {
        if (!m_superMask)
            return false;
        mask |= m_superMask;
    }
    if (codes.empty())
        return false;
    // The same combination with Caps Lock and Num Lock on.
    std::vector<std::uint16_t> variants{0, lockMask};
    // A grab matches the exact modifier state, so the lock keys have to be spelled out. Ctrl with
    // Num Lock on Mod2 gives the four masks 0x04, 0x06, 0x14 and 0x16.
    if (m_numLockMask)
        variants.insert(variants.end(), {m_numLockMask, std::uint16_t(lockMask | m_numLockMask)});
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint8_t k : codes) {
        for (std::uint16_t variant : variants)
            cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, std::uint16_t(mask | variant), k,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool taken = false;
    // Goes through all cookies even after a failure, as each may hold an error of its own to free.
    // The typical one means that another client already has the combination.
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            taken = true;
            std::free(error);
        }
    }
    // Stored before `taken` is tested, because ungrabHotKey() releases what these fields name.
    m_hotKeyCodes = codes;
    m_hotKeyMask = mask;
    m_hotKeyArmed = true;
    scheduleDrain();
    if (taken) {
        ungrabHotKey();
        return false;
    }
    return true;
}

// Does nothing when no keycodes are stored, which lets grabHotKey() call it without asking. Its
// list of lock variants must match the one used for grabbing, or a grab would be left behind.
void X11GlobalInput::ungrabHotKey()
{
    if (m_hotKeyCodes.empty())
        return;
    std::vector<std::uint16_t> variants{0, lockMask};
    if (m_numLockMask)
        variants.insert(variants.end(), {m_numLockMask, std::uint16_t(lockMask | m_numLockMask)});
    for (std::uint8_t k : m_hotKeyCodes) {
        for (std::uint16_t variant : variants)
            xcb_ungrab_key(m_connection, k, m_root, std::uint16_t(m_hotKeyMask | variant));
    }
    flush();
    m_hotKeyCodes.clear();
    m_hotKeyMask = 0;
}

// Core key events reach us only while our shortcut's grab holds the keyboard, when
// the raw events do not come to the grabbing client: they keep the key state.
void X11GlobalInput::handleKeyPress(std::uint8_t keycode, std::uint16_t state, std::uint32_t time)
{
    // Comes before the shortcut test, since other keys pressed while the grab lasts arrive here
    // too.
    m_keysDown.set(keycode);
    if (std::find(m_hotKeyCodes.begin(), m_hotKeyCodes.end(), keycode) == m_hotKeyCodes.end())
        return;
    // Removes the locks, and with the low 8 bits kept also the mouse buttons above them. With Num
    // Lock on Mod2, Ctrl arrives as 0x14, becomes 0x04 and matches.
    const std::uint16_t relevant = std::uint16_t(state & ~(lockMask | m_numLockMask) & 0xff);
    if (relevant != m_hotKeyMask)
        return;
    // Auto-repeat sends a release and a press with one timestamp.
    if (!m_hotKeyArmed || time == m_lastHotKeyRelease)
        return;
    // Stays off until the key is released, so holding it does not call onHotKey again.
    m_hotKeyArmed = false;
    if (onHotKey)
        onHotKey();
}

void X11GlobalInput::handleKeyRelease(std::uint8_t keycode, std::uint32_t time)
{
    m_keysDown.reset(keycode);
    if (m_copyStage == CopyStage::keysUp)
        copyStep();
    if (std::find(m_hotKeyCodes.begin(), m_hotKeyCodes.end(), keycode) == m_hotKeyCodes.end())
        return;
    // A repeat's release arms the shortcut as well. The time saved here lets handleKeyPress()
    // reject the press that belongs to it: after a release at 5000, a press at 5000 is a repeat,
    // one at 5120 is new.
    m_lastHotKeyRelease = time;
    m_hotKeyArmed = true;
}

// MARK: The active window

QStringList X11GlobalInput::activeWindowClass() const
{
    // Waits for several replies one after the other, so a call costs a few round trips. A failed
    // reply counts as no window or no class, and the result is then an empty list.
    xcb_connection_t *c = m_connection;
    std::uint32_t window = XCB_WINDOW_NONE;
    {
        Freed reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, m_root, m_atoms->activeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr));
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.p) >= 4)
            window = *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.p));
    }
    if (window == XCB_WINDOW_NONE) {
        // No window manager: the focus window.
        Freed focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // Focus 0 means none and 1 means PointerRoot; neither is a window.
        if (focus && focus->focus > 1)
            window = focus->focus;
    }
    // Posting before the last waits is enough, because the drain runs only after this method has
    // returned. The cast is needed as the method is const.
    const_cast<X11GlobalInput *>(this)->scheduleDrain();
    // The window may be a child without a class of its own, so its parents are tried up to the
    // root, at most 16 levels.
    for (int depth = 0; window != XCB_WINDOW_NONE && window != m_root && depth < 16; ++depth) {
        Freed reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
        if (reply && reply->format == 8 && xcb_get_property_value_length(reply.p) > 0) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply.p)),
                                   xcb_get_property_value_length(reply.p));
            QStringList names;
            // WM_CLASS holds two strings, each ended by a zero byte. `files` and `Files` therefore
            // split into three parts, the last one empty.
            for (const QByteArray &part : value.split('\0')) {
                if (!part.isEmpty())
                    names.append(QString::fromUtf8(part));
            }
            return names;
        }
        Freed tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            break;
        window = tree->parent;
    }
    return {};
}

// Asks the window manager if one announces itself on the root window, and sets the focus directly
// if not. When that property can't be read, the direct way is taken.
void X11GlobalInput::activate(std::uint32_t window)
{
    xcb_connection_t *c = m_connection;
    bool managed = false;
    {
        Freed reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, m_root, m_atoms->supportingWmCheck, XCB_ATOM_WINDOW, 0, 1), nullptr));
        managed = reply && xcb_get_property_value_length(reply.p) >= 4;
    }
    if (managed) {
        // Source 2 (a pager): window managers honour it without focus-stealing checks.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = m_atoms->activeWindow;
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the root window with the two substructure masks, which is how window managers
        // receive such requests.
        xcb_send_event(c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    flush();
}

void X11GlobalInput::nudgePointer()
{
    // Detail 1 makes the motion relative: one pixel to the right, none down.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 1, 0, 0);
    flush();
}

// MARK: Copying the file manager's selection

void X11GlobalInput::copySelection(std::function<void(const SelectionCopy &)> done)
{
    // Calls made while a copy is running only join the waiters and get its result. A new copy goes
    // through keysUp, snapshotTargets, snapshotData, ownerChange and reading back to idle, passing
    // over the snapshot stages when there is nothing to fetch.
    m_copyWaiters.append(std::move(done));
    if (m_copyStage != CopyStage::idle)
        return;
    m_copyStage = CopyStage::keysUp;
    m_copyTimer->start(keysUpTimeoutMs);
    // Checked after this call returns, as the interface promises.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A key release or the timeout may have moved the stage on before this runs.
            if (m_copyStage == CopyStage::keysUp)
                copyStep();
        },
        Qt::QueuedConnection);
}

// Advances the two stages that wait for events, keysUp and ownerChange; the others move on from
// transfer callbacks. In any other stage it does nothing, so a stray call is harmless.
void X11GlobalInput::copyStep()
{
    switch (m_copyStage) {
    case CopyStage::keysUp: {
        // Keys still held would mix with the synthetic ones: with Shift down, Ctrl+C would arrive
        // as Ctrl+Shift+C. The next release calls this again.
        if (m_keysDown.any())
            return;
        m_copyTimer->stop();
        // Keep what the clipboard holds now, to put it back afterwards.
        m_pending = Snapshot{};
        m_snapshotBytes = 0;
        Freed owner(xcb_get_selection_owner_reply(m_connection,
                                                  xcb_get_selection_owner(m_connection, m_atoms->clipboard), nullptr));
        scheduleDrain();
        const std::uint32_t current = owner ? owner->owner : std::uint32_t(XCB_WINDOW_NONE);
        // An empty clipboard needs no snapshot. hadOwner stays unset, and restoring then leaves
        // the clipboard without an owner again.
        if (current == XCB_WINDOW_NONE) {
            injectCopy();
            return;
        }
        m_pending.hadOwner = true;
        // The clipboard is still ours from an earlier copy, so its saved contents are taken over
        // without asking ourselves for them.
        if (current == m_window && m_served) {
            m_pending = *m_served;
            injectCopy();
            return;
        }
        m_copyStage = CopyStage::snapshotTargets;
        transfer(m_atoms->clipboard, m_atoms->targets, m_atoms->clipProperty, XCB_CURRENT_TIME, snapshotTimeoutMs,
                 [this](std::optional<QByteArray> data, std::uint32_t type, std::uint8_t format) {
                     // If the owner refuses or stays silent the queue remains empty, and the copy
                     // goes on with no contents saved.
                     m_snapshotQueue.clear();
                     if (data && format == 32 && type == XCB_ATOM_ATOM) {
                         const auto *atoms = reinterpret_cast<const std::uint32_t *>(data->constData());
                         for (qsizetype i = 0; i < data->size() / 4; ++i) {
                             const std::uint32_t a = atoms[i];
                             // These describe or steer the selection and are not contents to save;
                             // a request for DELETE would even make the owner act.
                             if (a == m_atoms->targets || a == m_atoms->timestamp || a == m_atoms->multiple
                                 || a == m_atoms->saveTargets || a == m_atoms->deleteAtom || a == XCB_ATOM_NONE)
                                 continue;
                             if (std::find(m_snapshotQueue.begin(), m_snapshotQueue.end(), a) == m_snapshotQueue.end())
                                 m_snapshotQueue.push_back(a);
                             if (m_snapshotQueue.size() >= maxSnapshotTargets)
                                 break;
                         }
                     }
                     m_copyStage = CopyStage::snapshotData;
                     snapshotNext();
                 });
        return;
    }
    case CopyStage::ownerChange:
        m_copyTimer->stop();
        readCopiedFiles(false);
        return;
    default:
        return;
    }
}

// Fetches one target at a time, since all of them land in the same property, and is called again
// from each answer until the queue or the byte budget is used up. A target that fails or doesn't
// fit is left out and the next one tried: with 60 MiB saved, 10 more are skipped but 2 still fit.
void X11GlobalInput::snapshotNext()
{
    if (m_snapshotQueue.empty() || m_snapshotBytes >= maxSnapshotBytes) {
        injectCopy();
        return;
    }
    const std::uint32_t target = m_snapshotQueue.front();
    m_snapshotQueue.erase(m_snapshotQueue.begin());
    transfer(m_atoms->clipboard, target, m_atoms->clipProperty, XCB_CURRENT_TIME, snapshotTimeoutMs,
             [this, target](std::optional<QByteArray> data, std::uint32_t type, std::uint8_t format) {
                 if (data && m_snapshotBytes + data->size() <= maxSnapshotBytes) {
                     m_snapshotBytes += data->size();
                     m_pending.targets.emplace_back(target, std::move(*data));
                     m_pending.types[target] = {type, format};
                 }
                 snapshotNext();
             });
}

void X11GlobalInput::injectCopy()
{
    const std::vector<std::uint8_t> control = keycodes(0xffe3); // Control_L
    // The keysym of a Latin letter is its character code, so 'c' can be passed as it is.
    const std::vector<std::uint8_t> c = keycodes('c');
    if (control.empty() || c.empty()) {
        // The clipboard has not been touched yet, so there is nothing to put back.
        finishCopy({SelectionCopy::Result::failed, {}, tovi::tr("This keyboard has no key for Ctrl+C.")}, false);
        return;
    }
    m_copyStage = CopyStage::ownerChange;
    m_clipboardSerialAtCopy = m_clipboardSerial;
    // XTEST events reach the focused program like real typing. Ctrl has to go down before C and
    // come up after it, or the program would see a plain C.
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, control.front(), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, c.front(), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, c.front(), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, control.front(), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    flush();
    m_copyTimer->start(ownerChangeTimeoutMs);
}

// Called with false first, for text/uri-list, and once more for GNOME's format if no data came.
// The second call can't lead to a third. An answer that merely holds no local files is final and
// isn't retried.
void X11GlobalInput::readCopiedFiles(bool gnomeFormat)
{
    m_copyStage = CopyStage::reading;
    const std::uint32_t target = gnomeFormat ? m_atoms->gnomeCopiedFiles : m_atoms->uriList;
    transfer(m_atoms->clipboard, target, m_atoms->clipProperty, XCB_CURRENT_TIME, readTimeoutMs,
             [this, gnomeFormat](std::optional<QByteArray> data, std::uint32_t, std::uint8_t) {
                 if (!data && !gnomeFormat) {
                     readCopiedFiles(true);
                     return;
                 }
                 const QStringList paths = data ? pathsFromUriList(*data) : QStringList();
                 // Something other than files was copied: as if nothing was selected.
                 finishCopy(paths.isEmpty() ? SelectionCopy{SelectionCopy::Result::nothing, {}, {}}
                                            : SelectionCopy{SelectionCopy::Result::files, paths, {}},
                            true);
             });
}

// The common end of a copy; `restore` is true only after the clipboard has changed hands. The
// stage is idle and the waiters are out of the list before any of them is called, so a callback
// may ask for another copy at once.
void X11GlobalInput::finishCopy(const SelectionCopy &copy, bool restore)
{
    m_copyTimer->stop();
    m_copyStage = CopyStage::idle;
    if (restore)
        restoreClipboard();
    const auto waiters = std::exchange(m_copyWaiters, {});
    for (const auto &done : waiters)
        done(copy);
}

// X stores no clipboard contents; the owner answers each request. Putting the contents back
// therefore means becoming the owner, with the snapshot in m_served for handleSelectionRequest()
// to serve. This lasts until another client takes the clipboard or our connection closes.
void X11GlobalInput::restoreClipboard()
{
    if (!m_pending.hadOwner) {
        m_served.reset();
        xcb_set_selection_owner(m_connection, XCB_WINDOW_NONE, m_atoms->clipboard, XCB_CURRENT_TIME);
    } else {
        m_served = std::move(m_pending);
        xcb_set_selection_owner(m_connection, m_window, m_atoms->clipboard, XCB_CURRENT_TIME);
    }
    m_pending = Snapshot{};
    flush();
}

} // namespace tovi
