#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace tovi {

class ToviButton;
class WindowDragArea;

// The frame of every tool window: a header (the title, and the close button at
// the leading edge) that moves the window when dragged, the editor's content,
// a divider, and a footer with an optional Reset and the primary button.
// Return presses the primary button while it is enabled; Escape closes the
// window (as the close button does) when closesOnEscape. Draws no background:
// the window's glass is behind it.
class EditorChrome : public QWidget
{
    Q_OBJECT
public:
    static constexpr int headerHeight = 40;

    // `content` is reparented; null leaves the content area empty. Without
    // onReset there is no Reset button.
    EditorChrome(const QString &title, const QString &primaryTitle, bool primaryEnabled, bool closesOnEscape,
                 EditorActions actions, std::function<void()> onReset, std::function<void()> onPrimary,
                 QWidget *content, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setPrimaryTitle(const QString &title);
    void setPrimaryEnabled(bool enabled);
    bool isPrimaryEnabled() const;

    QLabel *titleLabel() const { return m_title; }
    ToviButton *primaryButton() const { return m_primary; }
    // Null without onReset.
    ToviButton *resetButton() const { return m_reset; }
    QAbstractButton *closeButton() const { return m_close; }
    WindowDragArea *header() const { return m_header; }
    QWidget *content() const { return m_content; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    EditorActions m_actions;
    bool m_closesOnEscape;
    WindowDragArea *m_header;
    QLabel *m_title;
    QAbstractButton *m_close;
    ToviButton *m_reset = nullptr;
    ToviButton *m_primary;
    QWidget *m_content;
    QWidget *m_divider;
};

} // namespace tovi
