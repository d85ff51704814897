// The Trim window: one file shown at a time with its player, timeline and
// times; with several files the strip of files and "Same for all".

#include "ToolWindows/Media/MediaTrimEditor.h"
#include "Foundation/Localized.h"
#include "Media/MediaLoading.h"
#include "Media/MediaTime.h"
#include "Media/TrimExport.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Media/MediaBatch.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/QtTrimPlayer.h"
#include "ToolWindows/Media/TrimModel.h"
#include "ToviKit/Icons.h"
#include "ToviKit/ToviForm.h"
#include "ToviKit/ToviTheme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tovi {

MediaTrimEditor::MediaTrimEditor(const QStringList &paths, const EditorActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_batch(new MediaBatchExport(this))
    , m_sameForAll(new ToviBoolState(false, this))
{
    // Players, models and posters share one index, which is also the file's place in the strip, so
    // these lists must keep the same order.
    for (const QString &path : paths) {
        auto *player = new QtTrimPlayer(path);
        m_players.append(player);
        auto *model = new TrimModel(path, player, this);
        m_models.append(model);
        connect(model, &TrimModel::changed, this, [this, model] { modelChanged(model); });
    }
    m_posters.resize(m_models.size());

    auto *content = new QWidget;
    // The chrome centres its content at the content's own width: the window's.
    content->setMinimumWidth(568);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 8);
    column->setSpacing(12);
    m_card = new MediaPreviewCard;
    column->addWidget(m_card);
    m_range = new TrimRangeControl;
    column->addWidget(m_range);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_play = new QToolButton;
    m_play->setFixedWidth(26);
    m_play->setAutoRaise(true);
    m_play->setToolTip(tovi::tr("Play the selection (Space)"));
    connect(m_play, &QToolButton::clicked, this, [this] { shown()->togglePlayback(); });
    row->addWidget(m_play);
    auto *startLabel = new QLabel(tovi::tr("Start"));
    auto *endLabel = new QLabel(tovi::tr("End"));
    // The fields ask shown() at each use and so follow the selection. Their constructors already
    // call the getter, so the models must exist by now, and the window needs at least one path.
    m_startField = new TimeField(
        tovi::tr("Start time"), [this] { return shown()->start(); }, [this](double s) { shown()->setStart(s); });
    m_endField = new TimeField(
        tovi::tr("End time"), [this] { return shown()->end(); }, [this](double s) { shown()->setEnd(s); });
    for (QLabel *label : {startLabel, endLabel}) {
        label->setFont(ToviTheme::systemFont(12));
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    row->addWidget(startLabel);
    row->addWidget(m_startField);
    row->addWidget(endLabel);
    row->addWidget(m_endField);
    row->addStretch(1);
    m_length = new QLabel;
    m_length->setFont(ToviTheme::systemFont(11));
    row->addWidget(m_length);
    column->addLayout(row);

    if (m_models.size() >= 2) {
        QStringList names;
        for (const TrimModel *model : m_models)
            names.append(QFileInfo(model->url()).fileName());
        m_strip = new EditorFilmstrip(names, m_sameForAll, QStringLiteral("waveform"));
        connect(m_strip, &EditorFilmstrip::selectionChanged, this, &MediaTrimEditor::select);
        // Switching it on applies the shown file's cuts to the others at once; later edits are
        // passed on by modelChanged().
        connect(m_sameForAll, &ToviBoolBinding::valueChanged, this, [this](bool on) {
            if (on)
                spread();
        });
        column->addWidget(m_strip);
    }
    m_progress = new MediaExportProgress;
    m_progress->hide();
    column->addWidget(m_progress);
    column->addStretch(1);
    connect(m_batch, &MediaBatchExport::changed, this, &MediaTrimEditor::refresh);

    m_chrome = new EditorChrome(
        tovi::tr("Trim"), tovi::tr("Save"), false, true, actions, [this] { shown()->reset(); }, [this] { save(); },
        content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_chrome);
    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, [this] {
        // While a time field has the focus, Space does not start or pause playback.
        if (shown()->isReady() && !m_startField->hasFocus() && !m_endField->hasFocus())
            shown()->togglePlayback();
    });
    // Comes after the widgets are built, because select() ends in refresh(), which touches the
    // card, the fields, the progress bar and the chrome.
    select(0);
    load();
}

MediaTrimEditor::~MediaTrimEditor()
{
    // The window closes: playback, previews and exports end.
    for (TrimModel *model : m_models)
        model->stop();
    // Cancelling a running batch emits changed() and so calls refresh(); that works here because
    // the child widgets are deleted later, by the base class.
    m_batch->cancel();
    m_posterWork.stop();
}

TrimModel *MediaTrimEditor::shown() const
{
    // Unchecked, so m_index must stay a valid place in m_models; select() turns away indexes
    // outside it.
    return m_models[m_index];
}

int MediaTrimEditor::editedCount() const
{
    int count = 0;
    for (const TrimModel *model : m_models)
        count += model->isEdited() ? 1 : 0;
    return count;
}

QString MediaTrimEditor::primaryTitle() const
{
    if (m_models.size() < 2)
        return tovi::tr("Save");
    const int edited = editedCount();
    if (edited == 1)
        return tovi::tr("Trim 1 File");
    if (edited >= 2)
        return tovi::tr("Trim %1 Files", edited);
    return tovi::tr("Trim Files");
}

bool MediaTrimEditor::isPrimaryEnabled() const
{
    if (m_models.size() < 2) {
        const TrimModel *m = shown();
        // A single file needs more than 0.05 s left and no export of its own running. It need not
        // be edited, unlike the files of a batch.
        return m->isReady() && !m->exportProgress() && m->end() - m->start() > 0.05;
    }
    return !m_batch->progress() && editedCount() >= 1;
}

void MediaTrimEditor::select(int index)
{
    if (index < 0 || index >= m_models.size())
        return;
    if (index != m_index)
        shown()->player()->pause();
    // Must come before m_index changes, since shown() still means the file being left here.
    shown()->cancelPreviews();
    m_index = index;
    if (m_strip)
        m_strip->setSelection(index);
    TrimModel *model = shown();
    m_card->show(model, m_players[index]);
    m_range->show(model);
    // Records the new file's range, so that modelChanged() does not take the difference between
    // two files for an edit.
    m_lastShown = {index, model->start(), model->end()};
    model->loadBasics([this, model] {
        // Another file may have been selected by the time this is called, and previews are wanted
        // for the shown one.
        if (model == shown())
            model->loadPreviews();
    });
    refresh();
}

void MediaTrimEditor::load()
{
    // One file after another; then the posters of the videos, one at a time.
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [this, next](int i) {
        if (i >= m_models.size()) {
            // Files that were not ready when the switch was turned on were passed over by
            // spread(), so it runs once more after the last file.
            if (m_sameForAll->value())
                spread();
            loadPosters(0);
            return;
        }
        // Each callback starts the next index, so the files load in order and the chain moves on
        // only when loadBasics() calls back.
        m_models[i]->loadBasics([next, i] { (*next)(i + 1); });
    };
    (*next)(0);
}

void MediaTrimEditor::loadPosters(int from)
{
    if (m_models.size() < 2)
        return;
    for (int i = from; i < m_models.size(); ++i) {
        // Sounds and files that are not ready are passed over and get no poster.
        if (!m_models[i]->isVideo() || !m_models[i]->isReady())
            continue;
        // The worker gets a copy of the path and so has no need to touch the model from its
        // thread.
        const QString path = m_models[i]->url();
        m_posterWork = MediaWork::run<QImage>(
            this, WhenClosed::cancels,
            [path](const CancelToken &cancel) { return MediaLoading::poster(path, 160, cancel); },
            [this, i](QImage image) {
                m_posters[i] = image;
                m_strip->setThumbnail(i, image);
                loadPosters(i + 1);
            },
            [this, i](std::exception_ptr) { loadPosters(i + 1); });
        // Leaves after starting one job. Success and failure both go on from i + 1, so one
        // unreadable video does not hold up the rest, and m_posterWork holds the one job to stop
        // on closing.
        return;
    }
}

void MediaTrimEditor::spread()
{
    const TrimModel *from = shown();
    if (!from->isReady())
        return;
    // Cutting a model can bring modelChanged() back in here; the flag keeps that from starting
    // another round.
    m_spreading = true;
    for (TrimModel *model : m_models) {
        // Passes what is cut off at each end, not the times themselves, as the files differ in
        // length: a 60 s file kept from 5 to 50 passes 5 and 10.
        if (model != from && model->isReady())
            model->cut(from->start(), from->duration() - from->end());
    }
    m_spreading = false;
}

void MediaTrimEditor::modelChanged(TrimModel *model)
{
    if (model == shown()) {
        const Shown now{m_index, model->start(), model->end()};
        // Spreads only a real edit: same file as last time, a moved start or end, the switch on
        // and no spreading under way.
        if (now.index == m_lastShown.index && (now.start != m_lastShown.start || now.end != m_lastShown.end)
            && m_models.size() >= 2 && m_sameForAll->value() && !m_spreading)
            spread();
        m_lastShown = now;
        // Asks for previews once the shown file is ready but has neither pictures nor a waveform
        // yet.
        if (model->isReady() && model->loadError() == std::nullopt && model->thumbnails().isEmpty()
            && model->waveform().isEmpty())
            model->loadPreviews();
    }
    refresh();
}

// Brings the whole window in line with the shown model and the batch. It runs on each change
// signal, so it should only read the models: changing one here would call it again.
void MediaTrimEditor::refresh()
{
    TrimModel *m = shown();
    m_card->setFixedHeight(m->isVideo() ? 250 : 120);
    m_range->setFixedHeight(m->isVideo() ? 58 : 110);
    m_card->update();
    m_range->update();
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    m_play->setIcon(Icons::icon(m->isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 14,
                                palette().color(QPalette::WindowText)));
    m_play->setAccessibleName(m->isPlaying() ? tovi::tr("Pause") : tovi::tr("Play selection"));
    m_play->setEnabled(m->isReady());
    m_startField->refresh();
    m_endField->refresh();
    m_startField->setEnabled(m->isReady());
    m_endField->setEnabled(m->isReady());
    if (m->isCutAway()) {
        m_length->setText(tovi::tr("Shorter than these cuts"));
        m_length->setToolTip(tovi::tr("Nothing would be left of this file, so it isn’t trimmed."));
        m_length->setStyleSheet(QStringLiteral("color: #c25e00"));
    } else {
        // Rounds both ends to tenths before subtracting, so the length agrees with the times in
        // the fields: 1.04 to 3.06 gives 3.1 − 1.0 = 2.1, where the plain difference of 2.02 would
        // show 2.0.
        const double kept = std::round(m->end() * 10) / 10 - std::round(m->start() * 10) / 10;
        m_length->setText(tovi::tr("Length %1", MediaTime::format(kept)));
        m_length->setToolTip({});
        m_length->setStyleSheet(QStringLiteral("color: %1").arg(secondary.name()));
    }
    if (m_strip) {
        for (int i = 0; i < m_models.size(); ++i)
            m_strip->setEdited(i, m_models[i]->isEdited());
    }
    // A single file is exported by its own model, several by m_batch. With one file the batch
    // never starts, so its detail stays empty and the bar falls back to the percentage.
    const std::optional<double> progress = m_models.size() < 2 ? m->exportProgress() : m_batch->progress();
    m_progress->setVisible(progress.has_value());
    if (progress)
        m_progress->set(*progress, m_batch->detail());
    m_chrome->setPrimaryTitle(primaryTitle());
    m_chrome->setPrimaryEnabled(isPrimaryEnabled());
}

void MediaTrimEditor::save()
{
    if (!isPrimaryEnabled())
        return;
    if (m_models.size() < 2) {
        shown()->save(m_actions);
        return;
    }
    // Plain copies of path and times, so the export thread works without the models and edits made
    // while it runs have no effect on it.
    struct Job
    {
        QString path;
        double start, end;
    };
    QList<Job> jobs;
    for (TrimModel *model : m_models) {
        // Pauses every player, including those of files that are not exported.
        model->player()->pause();
        if (model->isEdited())
            jobs.append({model->url(), model->start(), model->end()});
    }
    SaveOutcome outcome;
    // With 5 files of which 2 are edited, there are 2 jobs and 3 count as unchanged. The check at
    // the top ensures at least one job, so the batch never divides by a count of 0.
    outcome.unchanged = int(m_models.size() - jobs.size());
    outcome.savedLabel = tovi::tr("trimmed");
    outcome.unchangedLabel = tovi::tr("not trimmed");
    m_batch->start(int(jobs.size()), outcome, m_actions,
                   [jobs](int i, const Progress &progress, const CancelToken &cancel) {
                       // Here i counts the jobs, not the window's files, as unedited files are
                       // left out of the list.
                       return QStringList{MediaTools::trim(jobs[i].path, jobs[i].start, jobs[i].end, progress, cancel)};
                   });
}

namespace Editors {
// The extern is needed because a const object at namespace scope is otherwise visible in this
// source file alone.
extern const ToolEditor trimEditor{FileTool::trim,
                                   [](const ToolInput &input, const EditorActions &actions) -> QWidget * {
                                       return new MediaTrimEditor(input.paths, actions);
                                   }};
} // namespace Editors

} // namespace tovi
