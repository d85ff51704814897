#pragma once

#include "Foundation/SaveError.h"
#include "Image/CropMath.h"
#include "Image/EditableImage.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace tovi {

class CropModel;
class EditorChrome;
class EditorFilmstrip;
class SegmentedPicker;
class ToviBoolState;

// The picture with its crop: the outside dimmed, the outline, the body that
// moves it and eight handles that reshape it.
class CropCanvas : public QWidget
{
    Q_OBJECT
public:
    static constexpr double hitSide = 28;

    explicit CropCanvas(CropModel &model, QWidget *parent = nullptr);
    // Where the picture is drawn and at what scale (points per pixel).
    QRectF pictureRect() const;
    double scale() const;
    // The crop in the canvas's coordinates.
    QRectF displayCrop() const;
    QPointF handlePoint(CropHandle handle) const;
    // Where a handle is drawn: on its edge or corner, inside the crop, so that
    // it never leaves the picture however near the canvas's edge the crop sits.
    QRectF handleRect(CropHandle handle) const;
    // What a press at `point` grabs: a handle's index in allCropHandles, the
    // body, or nothing.
    static constexpr int body = 8;
    static constexpr int nothing = -1;
    int grab(QPointF point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const QImage &picture();
    CropModel &m_model;
    int m_pictureIndex = -1;
    QImage m_picture;
    int m_grabbed = nothing;
    QPointF m_pressed;
};

// The crop tool's window: canvas, filmstrip for several pictures, ratio and
// size rows, on CropModel.
class CropEditor : public QWidget
{
    Q_OBJECT
public:
    CropEditor(const QList<EditableImage> &images, const EditorActions &actions, QWidget *parent = nullptr);
    CropModel &model() const { return *m_model; }
    CropCanvas *canvas() const { return m_canvas; }
    EditorChrome *chrome() const { return m_chrome; }
    EditorFilmstrip *filmstrip() const { return m_filmstrip; }
    QLineEdit *widthField() const { return m_width; }
    QLineEdit *heightField() const { return m_height; }

private:
    void refresh();

    CropModel *m_model;
    ToviBoolState *m_sameForAll = nullptr;
    CropCanvas *m_canvas;
    EditorFilmstrip *m_filmstrip = nullptr;
    SegmentedPicker *m_ratio;
    QLineEdit *m_width;
    QLineEdit *m_height;
    EditorChrome *m_chrome;
};

} // namespace tovi
