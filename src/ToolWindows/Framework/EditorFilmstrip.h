#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace tovi {

class ToviBoolBinding;
class ToviToggle;

// The strip of small previews an editor shows when it was opened for several
// files: "2 of 5" and the current file's name, Previous and Next, one
// thumbnail per file (a placeholder symbol until its picture comes, an accent
// dot on each file that carries an edit) and, when the editor offers it, the
// "Same for all" switch. The editor owns the selection, the thumbnails, the
// edit flags and the switch's value; the strip shows them and reports clicks.
class EditorFilmstrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int height = 80;
    // Added to the height when the strip carries the "Same for all" switch.
    static constexpr int sameForAllExtra = 10;
    static constexpr int thumbnailSide = 52;

    // One entry per name. `sameForAll` null: no switch. `placeholder` is the
    // symbol drawn where a thumbnail is missing.
    explicit EditorFilmstrip(const QStringList &names, ToviBoolBinding *sameForAll = nullptr,
                             const QString &placeholder = QStringLiteral("waveform"), QWidget *parent = nullptr);

    qsizetype count() const { return m_names.size(); }
    int selection() const { return m_selection; }
    // Out-of-range indexes are ignored. Scrolls the thumbnail to the strip's centre.
    void setSelection(int index);
    // A null image shows the placeholder.
    void setThumbnail(int index, const QImage &thumbnail);
    void setEdited(int index, bool edited);
    bool isEdited(int index) const { return m_edited.value(index); }
    bool hasThumbnail(int index) const { return !m_thumbnails.value(index).isNull(); }

    // "3 of 5".
    QString counterText() const;
    QLabel *counterLabel() const { return m_counter; }
    QLabel *nameLabel() const { return m_name; }
    QAbstractButton *previousButton() const { return m_previous; }
    QAbstractButton *nextButton() const { return m_next; }
    QAbstractButton *thumbnailButton(int index) const { return m_buttons.value(index); }
    // Null without a same-for-all binding.
    ToviToggle *sameForAllToggle() const { return m_toggle; }
    QScrollArea *strip() const { return m_scroll; }

Q_SIGNALS:
    // The user chose another file (by thumbnail or step button).
    void selectionChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void choose(int index);
    void refresh();
    void scrollToSelection(bool animated);

    QStringList m_names;
    QList<QImage> m_thumbnails;
    QList<bool> m_edited;
    QString m_placeholder;
    int m_selection = 0;
    QLabel *m_counter;
    QLabel *m_name;
    ToviToggle *m_toggle = nullptr;
    QAbstractButton *m_previous;
    QAbstractButton *m_next;
    QScrollArea *m_scroll;
    QList<QAbstractButton *> m_buttons;
    QVariantAnimation *m_scrolling;

    friend class FilmstripThumbnail;
};

} // namespace tovi
