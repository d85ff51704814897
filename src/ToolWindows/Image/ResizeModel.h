#pragma once

#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"
#include "Image/ImageResizer.h"
#include "ToolWindows/Image/ImageToolWork.h"

#include <QList>
#include <QObject>
#include <QString>

namespace tovi {

// The resize tool's window state: one rule for every picture, the
// proportions lock, the summary and the batch. GUI thread.
class ResizeModel : public QObject
{
    Q_OBJECT
public:
    ResizeModel(QList<EditableImage> images, EditorActions actions, QObject *parent = nullptr);
    ~ResizeModel() override;

    const QList<EditableImage> &images() const { return m_images; }
    const ResizeRule &rule() const { return m_rule; }
    void setRule(const ResizeRule &rule);
    bool keepsProportions() const { return m_keepsProportions; }
    // Off keeps the height the locked field showed; on lets it follow again.
    void setKeepsProportions(bool on);
    bool isWorking() const { return m_working; }
    double progress() const { return m_progress; }

    // The rule as applied: in exact mode with the lock on, the height follows.
    ResizeRule ruleInForce() const;
    int changingCount() const;
    QString summary() const;
    QString headerTitle() const;
    QString headerSubtitle() const;
    // The Scale slider's upper end: 400 with enlarging, else 100.
    double percentMaximum() const;

    // The Width and Height fields. A typed value is raised to at least 1;
    // the locked Height shows the height that follows for the first picture.
    qint64 widthField() const;
    void setWidthField(qint64 value);
    qint64 heightField() const;
    void setHeightField(qint64 value);

    bool primaryEnabled() const;
    void reset();
    void save();

    // A target side as a whole number, saturated (the fields' and the
    // summary's form of a size that may be huge or not a number).
    static qint64 whole(double side);

Q_SIGNALS:
    void changed();

private:
    ResizeRule initialRule() const;

    QList<EditableImage> m_images;
    EditorActions m_actions;
    ResizeRule m_rule;
    bool m_keepsProportions = true;
    bool m_working = false;
    double m_progress = 0;
    CoalescedProgress m_progressRelay;
};

} // namespace tovi
