/*
 * Builds the tab section by section and connects its switches to the services passed in. The login
 * and file manager switches each rest on a ToviBoolState: a change of its value calls the service,
 * and when that fails the state is set again from what the service now reports. The login item,
 * the introduction callback and the file manager actions may each be absent, and the code checks
 * for that where it uses them.
 */
#include "Settings/GeneralSettingsPane.h"

#include "Foundation/Localized.h"
#include "Platform/LoginItem.h"
#include "Settings/SettingsServices.h"
#include "ToviKit/ToviAppearanceController.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviZubo.h"

#include <QVBoxLayout>

namespace tovi {

namespace {

// A missing item and any status other than enabled both read as off.
bool loginEnabled(const LoginItem *item)
{
    return item && item->status() == LoginItem::Status::enabled;
}

} // namespace

GeneralSettingsPane::GeneralSettingsPane(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_loginItem(services.loginItem)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const ToviLanguage language = ToviLanguages::current();

    auto *look = new ToviSection(this);
    // The defaults are dereferenced without a check, so unlike the other services they must be
    // present.
    look->addRow(new ToviAppearanceRow(*services.defaults, language));
    look->addRow(new ToviZuboToggleRow(true, *services.defaults, language));
    column->addWidget(look);

    auto *login =
        new ToviSection({},
                        tovi::tr("Can’t see the icon in the panel? Open Tovi Convert again from the applications "
                                 "menu to come back here, or press the wheel shortcut twice with no files "
                                 "selected."),
                        this);
    m_opensAtLogin = new ToviBoolState(loginEnabled(m_loginItem), this);
    // Only changes after the first value reach the login entry.
    connect(m_opensAtLogin, &ToviBoolBinding::valueChanged, this, &GeneralSettingsPane::setOpensAtLogin);
    auto *loginRow = new ToviToggleRow(tovi::tr("Open at login"), {}, m_opensAtLogin);
    m_loginToggle = loginRow->toggle();
    login->addRow(loginRow);
    column->addWidget(login);

    auto *intro = new ToviSection(this);
    m_introduction = new ToviButton(ToviKitStrings::text(ToviKitText::reviewIntroduction, language));
    // Copied, so that the button does not depend on the services struct outliving the constructor.
    // An empty function makes the click do nothing.
    const std::function<void()> review = services.reviewIntroduction;
    connect(m_introduction, &QAbstractButton::clicked, this, [review] {
        if (review)
            review();
    });
    intro->addRow(new ToviRowWithControl(
        tovi::tr("Introduction"), tovi::tr("Practise the gesture with a photo made for it: drag, hold Shift and drop."),
        m_introduction));
    column->addWidget(intro);

    if (FileManagerActions *actions = services.fileManagerActions) {
        const QList<FileManagerActions::Entry> entries = actions->entries();
        // With no entries the section is not created and fileManagerSection() stays null, rather
        // than showing an empty box.
        if (!entries.isEmpty()) {
            m_fileManagers =
                new ToviSection(tovi::tr("File managers"),
                                tovi::tr("Adds “Open in Tovi Convert Wheel” to the file manager’s menu for "
                                         "selected files."),
                                this);
            for (const FileManagerActions::Entry &entry : entries) {
                auto *state = new ToviBoolState(entry.installed, this);
                // The lambda needs its own copy of the id, because the list of entries ends with
                // the constructor.
                const QString id = entry.id;
                connect(state, &ToviBoolBinding::valueChanged, this, [actions, state, id](bool on) {
                    // A failed change leaves the switch where the files are.
                    if (!actions->setInstalled(id, on)) {
                        // The list is asked for again, since the entry read at construction may be
                        // out of date. If switching on failed and the entry still says not
                        // installed, the switch returns to off.
                        for (const FileManagerActions::Entry &now : actions->entries()) {
                            if (now.id == id)
                                state->setValue(now.installed);
                        }
                    }
                });
                auto *row = new ToviToggleRow(entry.name, {}, state);
                // Kept with the id, not the displayed name, so that fileManagerToggle() can find
                // it.
                m_fileManagerToggles.append({id, row->toggle()});
                m_fileManagers->addRow(row);
            }
            column->addWidget(m_fileManagers);
        }
    }
    column->addStretch(1);
}

bool GeneralSettingsPane::opensAtLogin() const
{
    return m_opensAtLogin->value();
}

ToviToggle *GeneralSettingsPane::fileManagerToggle(const QString &id) const
{
    for (const auto &[key, toggle] : m_fileManagerToggles) {
        if (key == id)
            return toggle;
    }
    // The id is unknown, or no file manager was offered.
    return nullptr;
}

void GeneralSettingsPane::setOpensAtLogin(bool on)
{
    if (!m_loginItem)
        return;
    // Only Error is handled here; an exception of another type passes through. After an Error the
    // status is read again instead of just reversing the switch, because a failed call does not
    // tell which state the system is in.
    try {
        if (on)
            m_loginItem->registerItem();
        else
            m_loginItem->unregisterItem();
    } catch (const Error &) {
        // The switch shows what the system really does; no message.
        m_opensAtLogin->setValue(loginEnabled(m_loginItem));
    }
}

} // namespace tovi
