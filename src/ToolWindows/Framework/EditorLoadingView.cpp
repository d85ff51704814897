/*
 * Fills a tool window with a spinner and the name of the file being opened, inside an
 * EditorChrome. Everything is built once in the constructor, and nothing here changes it
 * afterwards. The body is handed to the chrome before it gets its size, because that size and the
 * elided name depend on the footer, whose height is measured on the chrome's own button.
 */
#include "ToolWindows/Framework/EditorLoadingView.h"

#include "Foundation/Localized.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "ToviKit/ToviSpinner.h"
#include "ToviKit/ToviTheme.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace tovi {

namespace M = ToviSettingsMetrics;

namespace {

// Three paths that begin with cat.png give "cat.png and 2 more", a single path gives its file name
// without the folder, and an empty list gives an empty string.
QString openedName(const QStringList &paths)
{
    const QString first = paths.isEmpty() ? QString() : QFileInfo(paths.first()).fileName();
    if (paths.size() < 2)
        return first;
    return tovi::tr("%1 and %2 more", first, QString::number(paths.size() - 1));
}

} // namespace

EditorLoadingView::EditorLoadingView(const QString &title, const QStringList &paths, QSize size, EditorActions actions,
                                     QWidget *parent)
    : QWidget(parent)
    , m_fullName(openedName(paths))
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);
    m_spinner = new ToviSpinner(20, body);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_name = new ToviLabel(QString(), M::textSecondary(), ToviTheme::systemFont(12), body);
    // A file name that looks like markup is shown as it stands and not read as rich text.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_name->setAccessibleName(m_fullName);
    m_name->setToolTip(m_fullName);
    column->addWidget(m_name);
    column->addStretch(1);

    // No button until the editor comes: the footer keeps its height so the
    // frame stays as the editor's.
    m_chrome = new EditorChrome(title, title, false, true, std::move(actions), {}, {}, body, this);
    QSizePolicy kept = m_chrome->primaryButton()->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    m_chrome->primaryButton()->setSizePolicy(kept);
    m_chrome->primaryButton()->hide();

    // The chrome centres its content at the content's own size: the body fills
    // what the window leaves between header and footer.
    const int footer = m_chrome->primaryButton()->sizeHint().height() + 24 + 1;
    const QSize room(size.width() - 32, size.height() - EditorChrome::headerHeight - 14 - footer);
    // A window smaller than its header, footer and margins would give a negative side, which is
    // raised to 0 here.
    body->setFixedSize(room.expandedTo(QSize(0, 0)));
    // Set last because the width to elide to is known only now: a window 480 wide leaves 480 - 32
    // = 448.
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideMiddle, room.width()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_chrome);
}

} // namespace tovi
