/*
 * Grabs one key combination at a time through the platform's global input and forwards its presses
 * to onPress. registerCombo drops the previous grab first and records the new one only after the
 * grab succeeds, so a failed call leaves nothing registered and unregister can tell from
 * m_registered whether there is a grab to release.
 */
#include "App/GlobalHotKey.h"

#include "Platform/GlobalInput.h"
#include "Platform/Platform.h"

namespace tovi {

GlobalHotKey::GlobalHotKey(Platform &platform)
    : m_platform(platform)
{}

GlobalHotKey::~GlobalHotKey()
{
    if (GlobalInput *input = m_platform.globalInput(); input && m_handlerInstalled)
        input->onHotKey = nullptr;
}

GlobalHotKey &GlobalHotKey::shared()
{
    // Lives for the whole run.
    static GlobalHotKey *const instance = new GlobalHotKey(Platform::current());
    return *instance;
}

bool GlobalHotKey::registerCombo(const std::optional<KeyCombo> &combo)
{
    unregister();
    if (!combo)
        return true;
    if ((combo->modifierFlags & TriggerKeys::shortcutMask) == 0)
        return false;
    GlobalInput *input = m_platform.globalInput();
    if (!input)
        return false;
    // One handler serves later registrations too; it looks up onPress at press time, so onPress
    // may be set or replaced after registering.
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        input->onHotKey = [this] {
            if (onPress)
                onPress();
        };
    }
    if (!input->grabHotKey(combo->keyCode, ModifierFlags(combo->modifierFlags & TriggerKeys::chordMask)))
        return false;
    m_registered = combo;
    return true;
}

void GlobalHotKey::unregister()
{
    if (!m_registered)
        return;
    if (GlobalInput *input = m_platform.globalInput())
        input->ungrabHotKey();
    m_registered.reset();
}

} // namespace tovi
