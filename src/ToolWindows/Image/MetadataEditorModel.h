#pragma once

#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"
#include "Image/MetadataReader.h"
#include "ToolWindows/Image/ImageToolWork.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <optional>
#include <stop_token>

namespace tovi {

// The state of the Metadata window: one picture's sections, several
// pictures' summary, and the removal of identifying metadata. The pictures'
// files are read once on a helper thread when the model is made (their
// dictionaries and what identifying metadata each still holds); until then
// `isReady()` is false and Remove stays off. GUI thread only.
class MetadataEditorModel : public QObject
{
    Q_OBJECT
public:
    explicit MetadataEditorModel(QList<EditableImage> images, QObject *parent = nullptr);
    // Stops a running removal (its partial file goes; copies made stay).
    ~MetadataEditorModel() override;

    const QList<EditableImage> &images() const { return m_images; }
    bool isReady() const { return m_identifiable.has_value(); }

    // One picture's property dictionary (empty until ready).
    QVariantMap properties(qsizetype index) const { return m_properties.value(index); }
    QList<MetadataSection> sections(qsizetype index) const;
    bool hasLocation(qsizetype index) const;
    bool hasCameraInfo(qsizetype index) const;
    QString fileName(qsizetype index) const;
    // "4032 × 3024" of the upright pixels.
    QString dimensions(qsizetype index) const;
    // What "Copy All" puts on the clipboard for one picture.
    QString plainText(qsizetype index) const;

    // How many pictures still hold identifying metadata; none until ready.
    std::optional<int> identifiableCount() const { return m_identifiable; }
    // The explanation under the switch (empty until ready).
    QString explanation() const;
    // "4 images · 1 has location data".
    QString countLine() const;

    bool keepsOrientationAndProfile() const { return m_keeps; }
    void setKeepsOrientationAndProfile(bool keeps);
    bool isWorking() const { return m_working; }
    double progress() const { return m_progress; }
    bool didCopy() const { return m_didCopy; }

    QString primaryTitle() const;
    bool isPrimaryEnabled() const;

    // Puts the first picture's text on the clipboard; the button reads "Copied" from then on.
    void copyAll();
    // Starts the removal with the switch as it is now; the result goes to
    // `actions` (finished or failed) on the GUI thread.
    void removeMetadata(const EditorActions &actions);

Q_SIGNALS:
    void changed();

private:
    QList<EditableImage> m_images;
    QList<QVariantMap> m_properties;
    std::optional<int> m_identifiable;
    bool m_keeps = true;
    bool m_working = false;
    bool m_didCopy = false;
    double m_progress = 0;
    CoalescedProgress m_progressRelay;
};

} // namespace tovi
