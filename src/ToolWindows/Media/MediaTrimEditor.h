/*
 * Puts a group of trim models, players and poster images behind one widget, with an index and a
 * remembered range as its selection state. Outside code picks a file with select(), then acts
 * through spread() or save(), and reads the parts through plain pointer getters. Posters load
 * through a work handle of their own, apart from those inside the models.
 */
#pragma once

#include "Foundation/SaveError.h"
#include "ToolWindows/Media/MediaWork.h"

#include <QImage>
#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;

namespace tovi {

class EditorChrome;
class EditorFilmstrip;
class MediaBatchExport;
class MediaExportProgress;
class MediaPreviewCard;
class QtTrimPlayer;
class TimeField;
class ToviBoolState;
class TrimModel;
class TrimRangeControl;

// The content of the Trim window for one file or several.
class MediaTrimEditor : public QWidget
{
    Q_OBJECT
public:
    MediaTrimEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent = nullptr);
    ~MediaTrimEditor() override;

    TrimModel *shown() const;
    const QList<TrimModel *> &models() const { return m_models; }
    EditorChrome *chrome() const { return m_chrome; }
    TrimRangeControl *range() const { return m_range; }
    MediaPreviewCard *card() const { return m_card; }
    EditorFilmstrip *strip() const { return m_strip; }
    MediaBatchExport *batch() const { return m_batch; }
    int editedCount() const;
    QString primaryTitle() const;
    bool isPrimaryEnabled() const;
    void select(int index);
    // Applies the shown file's cut to every other ready file.
    void spread();
    void save();

private:
    // Holds plain numbers rather than a model pointer, so it keeps its values when a model's range
    // moves later.
    struct Shown
    {
        int index = 0;
        double start = 0, end = 0;
    };
    void load();
    void loadPosters(int from);
    void modelChanged(TrimModel *model);
    void refresh();

    EditorActions m_actions;
    QList<TrimModel *> m_models;
    QList<QtTrimPlayer *> m_players;
    QList<QImage> m_posters;
    int m_index = 0;
    Shown m_lastShown;
    bool m_spreading = false;
    MediaBatchExport *m_batch;
    ToviBoolState *m_sameForAll;
    // A default handle reports that it isn't running, so it can be asked or stopped before a first
    // load.
    MediaWork::Handle m_posterWork;
    EditorChrome *m_chrome = nullptr;
    MediaPreviewCard *m_card = nullptr;
    TrimRangeControl *m_range = nullptr;
    QToolButton *m_play = nullptr;
    TimeField *m_startField = nullptr;
    TimeField *m_endField = nullptr;
    QLabel *m_length = nullptr;
    EditorFilmstrip *m_strip = nullptr;
    MediaExportProgress *m_progress = nullptr;
};

} // namespace tovi
