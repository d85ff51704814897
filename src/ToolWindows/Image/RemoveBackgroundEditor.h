#pragma once

#include "Foundation/SaveError.h"

#include <QWidget>

class QLabel;
class QTimer;

namespace tovi {

class EditorChrome;
class EditorFilmstrip;
class RemoveBackgroundEditorModel;
namespace ImageToolViews {
class ProgressBar;
class Segments;
} // namespace ImageToolViews

// The preview of the Remove Background window: the cut-out on a checkerboard
// that covers the picture's area alone (framed by a hairline), the source, the
// failure panel over the dimmed source, or the progress panel while the
// subject is looked for.
class CutOutPreview : public QWidget
{
public:
    explicit CutOutPreview(RemoveBackgroundEditorModel *model, QWidget *parent = nullptr);
    // What the preview shows now: "result", "original", "failure" or "progress".
    QString state() const;
    // Where the picture is drawn, fitted into the preview; empty without one.
    QRectF pictureArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawPicture(QPainter &painter, const QImage &image, double opacity);
    void drawPanel(QPainter &painter, const QString &symbol, const QString &message, bool spinner);

    RemoveBackgroundEditorModel *m_model;
    QTimer *m_spin;
    int m_phase = 0;
};

// The Remove Background window.
class RemoveBackgroundEditor : public QWidget
{
    Q_OBJECT
public:
    RemoveBackgroundEditor(RemoveBackgroundEditorModel *model, const EditorActions &actions, QWidget *parent = nullptr);

    RemoveBackgroundEditorModel *model() const { return m_model; }
    EditorChrome *chrome() const { return m_chrome; }
    CutOutPreview *preview() const { return m_preview; }
    // Null with one file.
    EditorFilmstrip *filmstrip() const { return m_filmstrip; }
    ImageToolViews::Segments *segments() const { return m_segments; }
    QLabel *caption() const { return m_caption; }

private:
    void refresh();

    RemoveBackgroundEditorModel *m_model;
    EditorActions m_actions;
    EditorChrome *m_chrome = nullptr;
    CutOutPreview *m_preview = nullptr;
    EditorFilmstrip *m_filmstrip = nullptr;
    ImageToolViews::Segments *m_segments = nullptr;
    ImageToolViews::ProgressBar *m_progress = nullptr;
    QLabel *m_caption = nullptr;
};

} // namespace tovi
