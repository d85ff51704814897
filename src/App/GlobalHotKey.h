#pragma once

#include "Foundation/KeyCombo.h"

#include <functional>
#include <optional>

namespace tovi {

class Platform;

// The one global shortcut of the application: registers a combination with the
// platform's global input and calls onPress on each press. GUI thread only.
class GlobalHotKey
{
public:
    explicit GlobalHotKey(Platform &platform);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey &) = delete;
    GlobalHotKey &operator=(const GlobalHotKey &) = delete;

    // Over the session's platform, made on first use.
    static GlobalHotKey &shared();

    std::function<void()> onPress;

    // Replaces the registration. True when it ended as asked: none registers
    // nothing; a combination without Control, Alt or Super is never registered
    // (false); false too when another program holds it or there is no global input.
    bool registerCombo(const std::optional<KeyCombo> &combo);
    // Removes the registration (the shortcut recorder calls it while recording).
    void unregister();
    const std::optional<KeyCombo> &registered() const { return m_registered; }

private:
    Platform &m_platform;
    std::optional<KeyCombo> m_registered;
    bool m_handlerInstalled = false;
};

} // namespace tovi
