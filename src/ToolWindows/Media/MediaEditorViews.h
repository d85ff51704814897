#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

namespace tovi {

class QtTrimPlayer;
class TrimModel;

// A time typed as "m:ss.t": shows the bound value unless it has focus, and on
// Return or leaving writes what it reads (text that is not a time goes back
// to the bound value).
class TimeField : public QLineEdit
{
    Q_OBJECT
public:
    TimeField(const QString &label, std::function<double()> get, std::function<void(double)> set,
              QWidget *parent = nullptr);
    // The bound value changed elsewhere.
    void refresh();
    void commit();

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    std::function<double()> m_get;
    std::function<void(double)> m_set;
};

// The bar and its line under an editor while it exports.
class MediaExportProgress : public QWidget
{
    Q_OBJECT
public:
    explicit MediaExportProgress(QWidget *parent = nullptr);
    void set(double progress, const std::optional<QString> &detail);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0;
    QString m_text;
};

// The rounded card of the trim window's preview: the player's picture, the
// waveform symbol and name of a sound, or the loading failure.
class MediaPreviewCard : public QWidget
{
    Q_OBJECT
public:
    explicit MediaPreviewCard(QWidget *parent = nullptr);
    void show(TrimModel *model, QtTrimPlayer *player);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TrimModel *m_model = nullptr;
    QtTrimPlayer *m_player = nullptr;
};

// The timeline: the frames or the waveform, the shaded cuts, the outline of
// what stays, the playhead and the two handles.
class TrimRangeControl : public QWidget
{
    Q_OBJECT
public:
    static constexpr double handleWidth = 12;
    explicit TrimRangeControl(QWidget *parent = nullptr);
    void show(TrimModel *model);
    double scale() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    enum class Drag { none, start, end };
    TrimModel *m_model = nullptr;
    Drag m_drag = Drag::none;
    double m_pressX = 0;
    std::optional<std::pair<double, double>> m_origin;
};

} // namespace tovi
