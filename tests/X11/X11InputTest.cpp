// The X11 backend of global input against a private X server; the other clients
// (a drag source, a file manager, a clipboard owner) are played by the test's own
// connection.
#include "Platform/VirtualKeys.h"
#include "Platform/x11/X11GlobalInput.h"
#include "XServer.h"

#include "support/Installed.h"
#include "support/QtPrint.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>

using namespace tovi;
using tovi::test::XServer;

namespace {

constexpr std::uint32_t shiftL = 0xffe1, controlL = 0xffe3, altL = 0xffe9, numLock = 0xff7f;

// Windows of the test's connection that own selections and answer requests.
class FakeClients
{
public:
    explicit FakeClients(XServer &x)
        : m_x(x)
        , c(x.connection())
    {
        m_symbols = xcb_key_symbols_alloc(c);
    }
    ~FakeClients() { xcb_key_symbols_free(m_symbols); }

    std::uint32_t window(const QByteArray &wmClass = {}, bool keys = false)
    {
        const std::uint32_t w = xcb_generate_id(c);
        const std::uint32_t mask = keys ? XCB_EVENT_MASK_KEY_PRESS : 0;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, m_x.root(), 10, 10, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        if (!wmClass.isEmpty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                std::uint32_t(wmClass.size()), wmClass.constData());
        xcb_flush(c);
        return w;
    }
    // `owner` takes `selection` and will answer with `targets` (name → bytes); a
    // null answer refuses.
    void own(std::uint32_t owner, const char *selection, QMap<QByteArray, QByteArray> targets)
    {
        m_answers[owner] = std::move(targets);
        xcb_set_selection_owner(c, owner, m_x.atom(selection), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    // What `window` puts on the clipboard when it receives Ctrl+C.
    void onCopy(std::uint32_t window, QMap<QByteArray, QByteArray> targets)
    {
        if (targets.isEmpty())
            m_onCopy.remove(window);
        else
            m_onCopy[window] = std::move(targets);
    }
    int copies = 0;

    // Reads a selection into our own window; pumps until the answer comes.
    std::optional<QByteArray> read(const char *selection, const char *target)
    {
        const std::uint32_t me = window();
        const std::uint32_t property = m_x.atom("TEST_READ");
        m_notified.reset();
        xcb_convert_selection(c, me, m_x.atom(selection), m_x.atom(target), property, XCB_CURRENT_TIME);
        xcb_flush(c);
        if (!XServer::waitFor([&] {
                pump();
                return m_notified.has_value();
            }))
            return std::nullopt;
        if (*m_notified == XCB_ATOM_NONE)
            return std::nullopt;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 1, me, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        QByteArray data(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return data;
    }

    // Answers what the other clients ask.
    void pump()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
            else if (type == XCB_SELECTION_NOTIFY)
                m_notified = reinterpret_cast<xcb_selection_notify_event_t *>(event)->property;
            else if (type == XCB_KEY_PRESS)
                keyPress(*reinterpret_cast<xcb_key_press_event_t *>(event));
            std::free(event);
        }
    }

private:
    void keyPress(const xcb_key_press_event_t &e)
    {
        const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_symbols, e.detail, 0);
        if (sym != 'c' || !(e.state & XCB_MOD_MASK_CONTROL) || !m_onCopy.contains(e.event))
            return;
        ++copies;
        own(e.event, "CLIPBOARD", m_onCopy[e.event]);
    }
    void answer(const xcb_selection_request_event_t &r)
    {
        std::uint32_t property = r.property;
        const QMap<QByteArray, QByteArray> targets = m_answers.value(r.owner);
        if (r.target == m_x.atom("TARGETS")) {
            std::vector<std::uint32_t> atoms{m_x.atom("TARGETS")};
            for (const QByteArray &name : targets.keys())
                atoms.push_back(m_x.atom(name.constData()));
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32,
                                std::uint32_t(atoms.size()), atoms.data());
        } else {
            property = XCB_ATOM_NONE;
            for (auto it = targets.begin(); it != targets.end(); ++it) {
                if (m_x.atom(it.key().constData()) == r.target && !it.value().isNull()) {
                    property = r.property;
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, property, r.target, 8,
                                        std::uint32_t(it.value().size()), it.value().constData());
                }
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.requestor = r.requestor;
        notify.selection = r.selection;
        notify.target = r.target;
        notify.property = property;
        notify.time = r.time;
        xcb_send_event(c, 0, r.requestor, 0, reinterpret_cast<const char *>(&notify));
        xcb_flush(c);
    }

    XServer &m_x;
    xcb_connection_t *c;
    xcb_key_symbols_t *m_symbols = nullptr;
    QMap<std::uint32_t, QMap<QByteArray, QByteArray>> m_answers;
    QMap<std::uint32_t, QMap<QByteArray, QByteArray>> m_onCopy;
    std::optional<std::uint32_t> m_notified;
};

#define START(windowManager)                                                                                           \
    start(windowManager);                                                                                              \
    if (HasFatalFailure() || IsSkipped())                                                                              \
    return

class X11InputTest : public testing::Test
{
protected:
    // Call through START, which ends the case when the server did not start.
    void start(bool windowManager)
    {
        ASSERT_TRUE(test::installed({QStringLiteral("Xvfb")}));
        if (windowManager) {
            ASSERT_TRUE(test::installed({QStringLiteral("openbox")}));
        }
        x = std::make_unique<XServer>(windowManager);
        if (!x->problem().isEmpty())
            FAIL() << "the X server did not start: " << x->problem().toStdString();
        input = X11GlobalInput::connect(x->display());
        ASSERT_TRUE(input) << "the server has XInput 2.2, XFixes and XTest";
        clients = std::make_unique<FakeClients>(*x);
    }
    bool waitFor(const std::function<bool()> &done, int ms = 5000)
    {
        return XServer::waitFor(
            [&] {
                clients->pump();
                return done();
            },
            ms);
    }

    std::unique_ptr<XServer> x;
    std::unique_ptr<X11GlobalInput> input;
    std::unique_ptr<FakeClients> clients;
};

TEST_F(X11InputTest, RawEventsTrackKeysAndTheButton)
{
    START(false);
    int presses = 0;
    input->onLeftButtonPressed = [&] { ++presses; };
    x->key(shiftL, true);
    ASSERT_TRUE(waitFor([&] { return input->modifiers() == ModifierBits::shift; }));
    x->key(controlL, true);
    x->key(altL, true);
    ASSERT_TRUE(waitFor(
        [&] { return input->modifiers() == (ModifierBits::shift | ModifierBits::control | ModifierBits::option); }));
    for (std::uint32_t k : {shiftL, controlL, altL})
        x->key(k, false);
    ASSERT_TRUE(waitFor([&] { return input->modifiers() == 0; }));

    // A tap between two samples is remembered until taken.
    input->takeKeysPressed();
    x->key(0xff0d, true);
    x->key(0xff0d, false);
    x->key(0xff1b, true);
    ASSERT_TRUE(waitFor([&] { return input->isKeyDown(VirtualKeys::escape); }));
    EXPECT_FALSE(input->isKeyDown(VirtualKeys::returnKey));
    EXPECT_EQ(input->takeKeysPressed(), QSet<std::uint32_t>({VirtualKeys::returnKey, VirtualKeys::escape}));
    EXPECT_TRUE(input->takeKeysPressed().isEmpty());
    x->key(0xff1b, false);

    x->button(true);
    ASSERT_TRUE(waitFor([&] { return input->leftButtonDown() && presses == 1; }));
    x->button(false);
    ASSERT_TRUE(waitFor([&] { return !input->leftButtonDown(); }));
    // Other buttons are not the drag's.
    x->button(true, 3);
    x->button(false, 3);
    x->sync();
    EXPECT_FALSE(waitFor([&] { return presses > 1; }, 200));
}

// Sending a request reads whatever input is waiting on the socket into xcb's queue,
// where the socket's readability no longer announces it: those events count all the
// same, without waiting for further input.
TEST_F(X11InputTest, EventsReadWhileSendingARequestAreHandled)
{
    START(false);
    QCoreApplication::processEvents();
    for (const bool down : {true, false}) {
        x->key(0xff53, down);
        // The server has written the raw event to the input's connection by now.
        x->sync();
        input->nudgePointer();
        EXPECT_TRUE(waitFor([&] { return input->isKeyDown(VirtualKeys::rightArrow) == down; })) << down;
    }
}

TEST_F(X11InputTest, TheShortcutIsGrabbedWithLockVariantsAndRefusedWhenTaken)
{
    START(false);
    int presses = 0;
    input->onHotKey = [&] { ++presses; };
    ASSERT_TRUE(input->grabHotKey(VirtualKeys::space, ModifierBits::control | ModifierBits::option));
    const auto chord = [&] {
        x->key(controlL, true);
        x->key(altL, true);
        x->key(' ', true);
        x->key(' ', false);
        x->key(altL, false);
        x->key(controlL, false);
    };
    chord();
    ASSERT_TRUE(waitFor([&] { return presses == 1; }));
    // With Num Lock on it is the same shortcut.
    x->key(numLock, true);
    x->key(numLock, false);
    chord();
    ASSERT_TRUE(waitFor([&] { return presses == 2; }));
    x->key(numLock, true);
    x->key(numLock, false);
    // Without Alt it is not.
    x->key(controlL, true);
    x->key(' ', true);
    x->key(' ', false);
    x->key(controlL, false);
    EXPECT_FALSE(waitFor([&] { return presses > 2; }, 300));

    // Another program holds Ctrl+Alt+F5: the grab is refused and nothing stays.
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(x->connection());
    xcb_keycode_t *f5 = xcb_key_symbols_get_keycode(symbols, 0xffc2);
    ASSERT_TRUE(f5 && *f5);
    const std::uint16_t alt = XCB_MOD_MASK_1;
    ASSERT_EQ(xcb_request_check(x->connection(),
                                xcb_grab_key_checked(x->connection(), 1, x->root(), XCB_MOD_MASK_CONTROL | alt, *f5,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
              nullptr);
    std::free(f5);
    xcb_key_symbols_free(symbols);
    EXPECT_FALSE(input->grabHotKey(96, ModifierBits::control | ModifierBits::option));
    chord();
    EXPECT_FALSE(waitFor([&] { return presses > 2; }, 300)) << "the old shortcut was released";
    // Keys the keyboard lacks cannot be grabbed.
    EXPECT_FALSE(input->grabHotKey(9999, ModifierBits::control));
}

TEST_F(X11InputTest, ANewDragSelectionOwnerIsADragWhoseFilesAreAskedFor)
{
    START(false);
    int changes = 0;
    input->onInputChanged = [&] { ++changes; };
    const std::uint64_t before = input->dragSerial();

    // A GTK-like source answers a third party with its files.
    const std::uint32_t gtk = clients->window();
    clients->own(gtk, "XdndSelection",
                 {{"text/uri-list", "file:///tmp/a%20b.md\r\nfile:///tmp/c.png\r\nhttps://example.com/x\r\n"}});
    ASSERT_TRUE(waitFor([&] { return input->dragOffer().files == DragOffer::Files::some; }));
    EXPECT_EQ(input->dragSerial(), before + 1);
    EXPECT_EQ(input->dragOffer().paths, QStringList({"/tmp/a b.md", "/tmp/c.png"}));
    EXPECT_GE(changes, 2);

    // A Qt-like source answers only its drop target: the files stay unknown.
    const std::uint32_t qt = clients->window();
    clients->own(qt, "XdndSelection", {{"text/uri-list", QByteArray()}});
    ASSERT_TRUE(waitFor([&] { return input->dragSerial() == before + 2; }));
    EXPECT_FALSE(waitFor([&] { return input->dragOffer().files != DragOffer::Files::unknown; }, 700));

    // A source that lists its types without a file list is no file drag.
    const std::uint32_t text = clients->window();
    const std::uint32_t types[] = {x->atom("text/plain"), x->atom("UTF8_STRING"), x->atom("TEXT"), x->atom("STRING")};
    xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, text, x->atom("XdndTypeList"), XCB_ATOM_ATOM, 32, 4,
                        types);
    clients->own(text, "XdndSelection", {{"text/plain", "hello"}});
    ASSERT_TRUE(waitFor([&] { return input->dragSerial() == before + 3; }));
    EXPECT_EQ(input->dragOffer().files, DragOffer::Files::none);
}

TEST_F(X11InputTest, TheActiveWindowsClassComesFromTheWindowManagerOrTheFocus)
{
    START(true);
    const std::uint32_t fm = clients->window(QByteArray("nautilus\0Nautilus\0", 18));
    const char title[] = "files";
    xcb_change_property(x->connection(), XCB_PROP_MODE_REPLACE, fm, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, title);
    xcb_map_window(x->connection(), fm);
    xcb_flush(x->connection());
    ASSERT_TRUE(waitFor([&] { return x->findWindow("files").has_value(); }));
    // Activation goes through the window manager, as the keyboard wheel's does.
    input->activate(fm);
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == fm; }));
    EXPECT_EQ(input->activeWindowClass(), QStringList({"nautilus", "Nautilus"}));
}

TEST_F(X11InputTest, TheCopiedSelectionIsReadAndTheClipboardPutBack)
{
    START(false);
    // What the clipboard held before: text owned by another program.
    const std::uint32_t editor = clients->window();
    clients->own(editor, "CLIPBOARD", {{"UTF8_STRING", "before"}, {"text/html", "<b>before</b>"}});
    // The file manager: focused, and Ctrl+C copies its selection.
    const std::uint32_t fm = clients->window(QByteArray("nemo\0Nemo\0", 10), true);
    xcb_map_window(x->connection(), fm);
    xcb_set_input_focus(x->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, fm, XCB_CURRENT_TIME);
    x->sync();
    EXPECT_EQ(input->activeWindowClass(), QStringList({"nemo", "Nemo"}));
    clients->onCopy(fm, {{"x-special/gnome-copied-files", "copy\nfile:///tmp/one.md\nfile:///tmp/two%0Alines.txt"}});

    // The shortcut's keys are still down: the copy waits for them.
    x->key(altL, true);
    std::optional<SelectionCopy> copy;
    input->copySelection([&](const SelectionCopy &c) { copy = c; });
    EXPECT_FALSE(waitFor([&] { return clients->copies > 0; }, 300));
    x->key(altL, false);
    ASSERT_TRUE(waitFor([&] { return copy.has_value(); }));
    EXPECT_EQ(copy->result, SelectionCopy::Result::files);
    EXPECT_EQ(copy->paths, QStringList({"/tmp/one.md", "/tmp/two\nlines.txt"}));
    // The clipboard holds what it held before, served by us now.
    EXPECT_EQ(clients->read("CLIPBOARD", "UTF8_STRING"), QByteArray("before"));
    EXPECT_EQ(clients->read("CLIPBOARD", "text/html"), QByteArray("<b>before</b>"));

    // Nothing selected: the copy changes nothing and ends after its time-out.
    clients->onCopy(fm, {});
    clients->own(editor, "CLIPBOARD", {{"UTF8_STRING", "kept"}});
    copy.reset();
    input->copySelection([&](const SelectionCopy &c) { copy = c; });
    ASSERT_TRUE(waitFor([&] { return copy.has_value(); }, 5000));
    EXPECT_EQ(copy->result, SelectionCopy::Result::nothing);
    EXPECT_EQ(x->selectionOwner("CLIPBOARD"), editor);
    EXPECT_EQ(clients->read("CLIPBOARD", "UTF8_STRING"), QByteArray("kept"));
}

} // namespace
