#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

struct xcb_connection_t;

namespace tovi::test {

// A private X server for one test: Xvfb on a display it picks itself
// (-displayfd), optionally openbox for the EWMH parts and a system tray host (as
// desktops with a panel have), and a connection that drives input through XTest.
class XServer
{
public:
    explicit XServer(bool windowManager = true, bool trayHost = true);
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Empty when the server did not start (the test skips then).
    QString problem() const { return m_problem; }
    QByteArray display() const { return m_display; }
    xcb_connection_t *connection() const { return m_connection; }
    std::uint32_t root() const { return m_root; }

    // Waits until `done` holds, running the test's Qt events meanwhile; false after `ms`.
    static bool waitFor(const std::function<bool()> &done, int ms = 10000);

    // Input, as a user would give it.
    void movePointer(QPoint to);
    // Moves in steps of at most `step` pixels, each a separate motion.
    void glidePointer(QPoint from, QPoint to, int step = 6);
    QPoint pointer() const;
    void button(bool down, int number = 1);
    // A key by its keysym (Shift_L is 0xffe1, Control_L 0xffe3, Alt_L 0xffe9, space 0x20 …).
    void key(std::uint32_t keysym, bool down);
    void sync() const;

    // The first viewable window whose title starts with `title`, anywhere in the tree.
    std::optional<std::uint32_t> findWindow(const QString &title) const;
    // Its frame in root coordinates.
    QRect geometry(std::uint32_t window) const;
    std::uint32_t selectionOwner(const char *selection) const;
    // Leaves `selection` without an owner, so that the next owner shows when it takes it.
    void clearSelectionOwner(const char *selection);
    std::uint32_t activeWindow() const;
    std::uint32_t atom(const char *name) const;
    // The values of a 32-bit property of `window`; empty when it has none.
    std::vector<std::uint32_t> cardinals(std::uint32_t window, const char *property) const;
    // The desktop in one colour (0xRRGGBB): the root's background and the pixmap compositors
    // paint beneath every window (_XROOTPMAP_ID, _XSETROOT_ID).
    void setRootColour(std::uint32_t rgb);

private:
    QString m_problem;
    QByteArray m_display;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    pid_t m_tray = -1;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
};

} // namespace tovi::test
