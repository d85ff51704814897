#pragma once

#include "Foundation/SaveError.h"

#include <QSize>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace tovi {

class EditorChrome;
class ToviSpinner;

// What a picture tool's window shows while its pictures are read: the tool
// window's own frame (the header with the title and the close button, the
// footer without a button yet) around a spinner and the name of the file
// being opened. The close button and Escape close the window. `size` is the
// window's content size.
class EditorLoadingView : public QWidget
{
    Q_OBJECT
public:
    EditorLoadingView(const QString &title, const QStringList &paths, QSize size, EditorActions actions,
                      QWidget *parent = nullptr);

    EditorChrome *chrome() const { return m_chrome; }
    ToviSpinner *spinner() const { return m_spinner; }
    // The file's name, elided in the middle to the window's width; several
    // files: the first one's and how many more.
    QLabel *nameLabel() const { return m_name; }
    // The whole text the label shows a part of.
    QString name() const { return m_fullName; }

private:
    EditorChrome *m_chrome;
    ToviSpinner *m_spinner;
    QLabel *m_name;
    QString m_fullName;
};

} // namespace tovi
