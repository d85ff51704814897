/*
 * Runs one throwaway X display for a test and drives it over an xcb connection. Construction goes
 * in a fixed order: Xvfb, the connection, the tray host, then openbox, each awaited before the
 * next step. The first step that fails records a problem and ends construction, so the input and
 * query methods are only usable once that text has been found empty. Input goes out as XTest
 * requests followed by a round trip, while queries block on a reply and turn a missing one into an
 * empty or zero result. Destruction closes the connection and ends the child processes, the server
 * last.
 */
#include "XServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace tovi::test {

namespace {

// Owns a reply that xcb allocated with malloc and frees it at the end of the scope. Copies would
// free the same pointer twice, so keep it a local; a null pointer is fine and tests false.
template <typename T> struct Freed
{
    T *p;
    ~Freed() { std::free(p); }
    T *operator->() const { return p; }
    explicit operator bool() const { return p; }
};
template <typename T> Freed(T *) -> Freed<T>;

// Starts a program found through PATH with the current environment plus `extraEnv`, and returns
// its pid, or -1 when the spawn fails. The caller keeps ownership of `actions` and has to reap the
// child, which stop() does.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
            posix_spawn_file_actions_t *actions)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Compares up to and including the '=': for "DISPLAY=:5" the first 8 characters count, so
        // an inherited "DISPLAY=:0" is dropped but "DISPLAY_X=1" stays.
        for (const std::string &x : extraEnv)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    // Pointers are taken only after the last insertion, since a growing envStore would move its
    // strings.
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Asks politely, polls for up to 100 × 20 ms, about 2 s, then kills. Either way the child is
// reaped, so no zombie is left behind.
void stop(pid_t pid)
{
    // Covers children that were never started. It also matters for kill() itself, where 0 and -1
    // address whole groups of processes rather than one.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        QThread::msleep(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

XServer::XServer(bool windowManager, bool trayHost)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        m_problem = QStringLiteral("pipe failed");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closed first: in a fresh process the read end may be descriptor 3 itself.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Descriptor 3 is the number passed to -displayfd below; the two must agree.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    m_xvfb =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (m_xvfb <= 0) {
        ::close(fds[0]);
        m_problem = QStringLiteral("Xvfb could not be started");
        return;
    }
    // Xvfb writes its display number when it is ready.
    QByteArray number;
    const QDeadlineTimer deadline(15000);
    // Polls in slices of 100 ms so that the deadline is checked even while Xvfb stays silent. The
    // newline marks a complete number; without it a partial one could be taken for the display.
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char c;
            // End of file means that Xvfb exited. It can only be seen because the parent closed
            // its own copy of the write end above.
            if (::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        m_problem = QStringLiteral("Xvfb did not report a display");
        return;
    }
    // "99\n" becomes ":99".
    m_display = ':' + number.trimmed();
    m_connection = xcb_connect(m_display.constData(), nullptr);
    // xcb_connect returns an object even on failure, so the error has to be asked for; the
    // destructor disconnects it in this case too.
    if (xcb_connection_has_error(m_connection)) {
        m_problem = QStringLiteral("cannot connect to ") + QString::fromLatin1(m_display);
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    if (trayHost) {
        m_tray = spawn({TOVI_FAKE_TRAY}, {"DISPLAY=" + m_display.toStdString()}, &quiet);
        // The host counts as started once it owns the tray selection, not when its process exists.
        if (m_tray <= 0 || !waitFor([&] { return selectionOwner("_NET_SYSTEM_TRAY_S0") != 0; }, 15000)) {
            posix_spawn_file_actions_destroy(&quiet);
            m_problem = QStringLiteral("the tray host did not start");
            return;
        }
    }
    if (!windowManager) {
        // `quiet` serves both spawns, so each way out of the constructor has to destroy it exactly
        // once.
        posix_spawn_file_actions_destroy(&quiet);
        return;
    }
    m_openbox = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + m_display.toStdString()}, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    const std::uint32_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const bool managed = waitFor(
        [&] {
            Freed reply{xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, m_root, check, XCB_ATOM_WINDOW, 0, 1), nullptr)};
            // The length is in bytes: 4 is one window id, and an absent property gives 0.
            return reply && xcb_get_property_value_length(reply.p) >= 4;
        },
        15000);
    if (!managed) {
        m_problem = QStringLiteral("openbox did not start");
        return;
    }
    // The check window comes before openbox manages windows: map a probe until it is framed.
    const std::uint32_t probe = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, m_root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // A default-constructed timer has already expired, so the first pass maps the probe at once;
    // later passes repeat it every 200 ms.
    QDeadlineTimer remap;
    const bool framed = waitFor(
        [&] {
            if (remap.hasExpired()) {
                xcb_map_window(m_connection, probe);
                xcb_flush(m_connection);
                remap.setRemainingTime(200);
            }
            Freed tree{xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, probe), nullptr)};
            // A window manager frames a window by reparenting it, so a parent other than the root
            // shows that openbox has taken the probe.
            return tree && tree->parent != m_root;
        },
        15000);
    xcb_destroy_window(m_connection, probe);
    sync();
    if (!framed)
        m_problem = QStringLiteral("openbox does not manage windows");
}

XServer::~XServer()
{
    // The clients go before the server they depend on. stop() ignores the pids still at -1, so
    // this also works after a constructor that gave up early.
    if (m_connection)
        xcb_disconnect(m_connection);
    stop(m_tray);
    stop(m_openbox);
    stop(m_xvfb);
}

// The condition is tested before the deadline, so it is tried at least once even with `ms` at 0.
// It is called about every 5 ms or slower and should be cheap and repeatable.
bool XServer::waitFor(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

std::uint32_t XServer::atom(const char *name) const
{
    // The 0 asks the server to create an unknown atom, so a name can be looked up before any other
    // client has used it.
    Freed reply{xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr)};
    return reply ? reply->atom : 0;
}

void XServer::sync() const
{
    // The server handles one client's requests in order, so this reply proves that all earlier
    // ones were processed. The answer itself is not used.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XServer::movePointer(QPoint to)
{
    // Detail 0 makes the coordinates absolute within the root; 1 would make them relative.
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(to.x()),
                        std::int16_t(to.y()), 0);
    sync();
}

void XServer::glidePointer(QPoint from, QPoint to, int step)
{
    const QPoint delta = to - from;
    // The longer axis decides: from (0,0) to (18,6) with step 6 gives 18 / 6 = 3 motions, to
    // (6,2), (12,4) and (18,6). The inner max avoids division by zero, the outer one guarantees at
    // least one motion.
    const int steps = std::max(1, std::max(std::abs(delta.x()), std::abs(delta.y())) / std::max(1, step));
    // Starts at 1 because the pointer is taken to be at `from` already; no motion is sent to get
    // it there.
    for (int i = 1; i <= steps; ++i)
        movePointer(from + delta * i / steps);
}

QPoint XServer::pointer() const
{
    Freed reply{xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr)};
    // Without a reply the result is (0,0), which cannot be told from a real position in the
    // corner.
    return reply ? QPoint(reply->root_x, reply->root_y) : QPoint();
}

void XServer::button(bool down, int number)
{
    // Acts wherever the pointer is, so move it first. A press stays down until the matching
    // release is sent.
    xcb_test_fake_input(m_connection, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, std::uint8_t(number),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XServer::key(std::uint32_t keysym, bool down)
{
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    // Returns an allocated list ended by XCB_NO_SYMBOL, of which the first keycode is used. A
    // keysym missing from the keymap sends nothing. Modifiers are not added: a capital letter
    // needs Shift pressed separately.
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (codes && *codes != XCB_NO_SYMBOL)
        xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *codes, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    std::free(codes);
    xcb_key_symbols_free(symbols);
    sync();
}

std::optional<std::uint32_t> XServer::findWindow(const QString &title) const
{
    const std::uint32_t netName = atom("_NET_WM_NAME");
    std::vector<std::uint32_t> queue{m_root};
    while (!queue.empty()) {
        // Taking from the back makes this a depth-first walk. The server lists children from
        // bottom to top, so among siblings the topmost is visited first.
        const std::uint32_t w = queue.back();
        queue.pop_back();
        Freed tree{xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, w), nullptr)};
        // Windows can vanish between two requests; such a one is skipped.
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree.p);
        for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i)
            queue.push_back(children[i]);
        if (w == m_root)
            continue;
        Freed attributes{
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, w), nullptr)};
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The EWMH title is tried first, then the older WM_NAME, which covers clients that set
        // only that.
        for (const std::uint32_t property : {netName, std::uint32_t(XCB_ATOM_WM_NAME)}) {
            // The limit counts 4-byte units, so up to 1024 bytes of the title are read.
            Freed name{xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr)};
            if (name && xcb_get_property_value_length(name.p) > 0) {
                const QString text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.p)),
                                                       xcb_get_property_value_length(name.p));
                if (text.startsWith(title))
                    return w;
            }
        }
    }
    return std::nullopt;
}

QRect XServer::geometry(std::uint32_t window) const
{
    Freed geometry{xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)};
    // xcb_get_geometry gives a position relative to the parent, which is the frame once a window
    // manager has stepped in. Translating the window's own origin gives root coordinates: at
    // (1,20) inside a frame at (100,50) it is (101,70).
    Freed translated{xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr)};
    if (!geometry || !translated)
        return {};
    return QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
}

std::uint32_t XServer::selectionOwner(const char *selection) const
{
    Freed reply{
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom(selection)), nullptr)};
    // 0 stands for no owner as well as for no reply.
    return reply ? reply->owner : 0;
}

void XServer::clearSelectionOwner(const char *selection)
{
    xcb_set_selection_owner(m_connection, XCB_NONE, atom(selection), XCB_CURRENT_TIME);
    sync();
}

std::uint32_t XServer::activeWindow() const
{
    Freed reply{xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr)};
    return reply && xcb_get_property_value_length(reply.p) >= 4
               ? *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.p))
               : 0;
}

std::vector<std::uint32_t> XServer::cardinals(std::uint32_t window, const char *property) const
{
    Freed reply{xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr)};
    // An absent property has format 0 and ends here too. At most 64 values are requested above.
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.p));
    // The length is in bytes, so 16 bytes give 4 values.
    return {values, values + xcb_get_property_value_length(reply.p) / 4};
}

void XServer::setRootColour(std::uint32_t rgb)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // A 1 × 1 tile in the root's depth (TrueColor, 8 bits a channel on Xvfb).
    const xcb_pixmap_t tile = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, screen->root_depth, tile, m_root, 1, 1);
    const xcb_gcontext_t gc = xcb_generate_id(m_connection);
    const std::uint32_t pixel = rgb & 0xffffffu;
    xcb_create_gc(m_connection, gc, tile, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t one{0, 0, 1, 1};
    xcb_poly_fill_rectangle(m_connection, tile, gc, 1, &one);
    // Only the graphics context is freed. The tile must live on, because the properties set below
    // hand its id to other clients.
    xcb_free_gc(m_connection, gc);
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXMAP, &tile);
    for (const char *name : {"_XROOTPMAP_ID", "_XSETROOT_ID"})
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom(name), XCB_ATOM_PIXMAP, 32, 1, &tile);
    // Changing the background does not repaint what is already shown. Width and height 0 extend
    // the cleared area to the window's far edges.
    xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
    sync();
}

} // namespace tovi::test
