#pragma once

// The "general" tab: appearance, the mascot, opening at login, the
// introduction, and the file managers' "open the wheel" actions.

#include <QList>
#include <QWidget>

namespace tovi {

class Defaults;
class FileManagerActions;
class LoginItem;
class ToviBoolState;
class ToviButton;
class ToviSection;
class ToviToggle;
struct SettingsServices;

class GeneralSettingsPane : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettingsPane(const SettingsServices &services, QWidget *parent = nullptr);

    bool opensAtLogin() const;
    ToviToggle *loginToggle() const { return m_loginToggle; }
    ToviButton *introductionButton() const { return m_introduction; }
    // The file managers' section; null when no file manager is offered.
    ToviSection *fileManagerSection() const { return m_fileManagers; }
    ToviToggle *fileManagerToggle(const QString &id) const;

private:
    void setOpensAtLogin(bool on);
    LoginItem *m_loginItem;
    ToviBoolState *m_opensAtLogin;
    ToviToggle *m_loginToggle;
    ToviButton *m_introduction;
    ToviSection *m_fileManagers = nullptr;
    QList<std::pair<QString, ToviToggle *>> m_fileManagerToggles;
};

} // namespace tovi
