/*
 * Reads the pictures' metadata in the background as soon as it is created and later runs the
 * removal the same way, holding the results for a window to show. m_identifiable gates the rest:
 * while it is empty there is no explanation and no removal, and its count then decides both. Work
 * runs on copies of the members, results are written back in callbacks that hold this, and each
 * such write ends in changed.
 */
#include "ToolWindows/Image/MetadataEditorModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"
#include "Foundation/Localized.h"
#include "Image/ImagePropertyDictionary.h"
#include "Image/MetadataStripper.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace tovi {

namespace {

struct Reading
{
    QList<QVariantMap> properties;
    int identifiable = 0;
};

} // namespace

MetadataEditorModel::MetadataEditorModel(QList<EditableImage> images, QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_progressRelay([this](double fraction) {
        m_progress = fraction;
        Q_EMIT changed();
    })
{
    GuiWork::run<Reading>(
        this, WhenClosed::cancels,
        [images = m_images](const CancelToken &stop) {
            Reading reading;
            for (const EditableImage &image : images) {
                // After a stop the list is shorter than the images; properties() then yields an
                // empty map for the missing entries.
                if (stop.stop_requested())
                    break;
                reading.properties << ImagePropertyDictionary::of(image);
                const std::optional<QStringList> left = MetadataStripper::leftoverMetadata(image.path);
                // A file that cannot be read back counts as holding something.
                if (!left || !left->isEmpty())
                    ++reading.identifiable;
            }
            return reading;
        },
        [this](GuiWork::Outcome<Reading> &outcome) {
            Reading reading = outcome.value.value_or(Reading{});
            // If the reading failed as a whole, every picture counts as holding something, so the
            // removal stays available.
            if (outcome.error)
                reading.identifiable = int(m_images.size());
            m_properties = std::move(reading.properties);
            m_identifiable = reading.identifiable;
            Q_EMIT changed();
        });
}

// Destroying m_progressRelay also silences progress calls still queued, whose lambda holds this.
MetadataEditorModel::~MetadataEditorModel() = default;

QList<MetadataSection> MetadataEditorModel::sections(qsizetype index) const
{
    return MetadataReader::sections(properties(index));
}

bool MetadataEditorModel::hasLocation(qsizetype index) const
{
    return MetadataReader::hasLocation(properties(index));
}

bool MetadataEditorModel::hasCameraInfo(qsizetype index) const
{
    return MetadataReader::hasCameraInfo(properties(index));
}

QString MetadataEditorModel::fileName(qsizetype index) const
{
    return QFileInfo(m_images.value(index).path).fileName();
}

QString MetadataEditorModel::dimensions(qsizetype index) const
{
    // value() returns a temporary, or a default picture for an index out of range; binding its
    // member to a const reference keeps the whole temporary alive to the end of the function.
    const ImagePixels &pixels = m_images.value(index).pixels;
    return tovi::tr("%1 × %2", pixels.width(), pixels.height());
}

QString MetadataEditorModel::plainText(qsizetype index) const
{
    return MetadataReader::plainText(sections(index), fileName(index));
}

QString MetadataEditorModel::explanation() const
{
    if (!m_identifiable)
        return {};
    const qsizetype n = m_images.size();
    // n is the number of pictures and k those with something to remove: 4 and 0 gives the "none"
    // text, 4 and 3 "1 is already clean", 4 and 4 the plain one, 4 and 2 "2 are already clean".
    const int k = *m_identifiable;
    if (k == 0)
        return n == 1 ? tovi::tr("No camera, date, location or other details to remove.")
                      : tovi::tr("None of these have camera, date, location or other details to remove.");
    if (n - k == 1)
        return tovi::tr("Saves clean copies of %1 of %2; 1 is already clean.", k, n);
    if (n - k == 0)
        return tovi::tr("Saves a copy without camera, date, location and other details.");
    return tovi::tr("Saves clean copies of %1 of %2; %3 are already clean.", k, n, n - k);
}

QString MetadataEditorModel::countLine() const
{
    const qsizetype n = m_images.size();
    qsizetype m = 0;
    for (qsizetype i = 0; i < n; ++i)
        m += hasLocation(i) ? 1 : 0;
    if (m == 0)
        return tovi::tr("%1 images · none have location data", n);
    if (m == 1)
        return tovi::tr("%1 images · 1 has location data", n);
    return tovi::tr("%1 images · %2 have location data", n, m);
}

void MetadataEditorModel::setKeepsOrientationAndProfile(bool keeps)
{
    if (m_keeps == keeps)
        return;
    m_keeps = keeps;
    Q_EMIT changed();
}

QString MetadataEditorModel::primaryTitle() const
{
    return m_working ? tovi::tr("Removing…") : tovi::tr("Remove Metadata");
}

bool MetadataEditorModel::isPrimaryEnabled() const
{
    // Off until the reading is there, since no count is taken as 0.
    return !m_working && m_identifiable.value_or(0) > 0;
}

void MetadataEditorModel::copyAll()
{
    if (sections(0).isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(plainText(0));
    }
    m_didCopy = true;
    Q_EMIT changed();
}

void MetadataEditorModel::removeMetadata(const EditorActions &actions)
{
    if (!isPrimaryEnabled())
        return;
    m_working = true;
    m_progress = 0;
    Q_EMIT changed();
    // The job gets copies of the images and the switch, so a change of the switch during the run
    // does not affect it.
    GuiWork::run<SaveOutcome>(
        this, FileTools::whenClosed(FileTool::metadata),
        [images = m_images, keeps = m_keeps, progress = m_progressRelay.reporter()](const CancelToken &stop) {
            return MetadataStripper::run(images, keeps, stop, progress);
        },
        [this](GuiWork::Outcome<SaveOutcome> &) {
            m_working = false;
            Q_EMIT changed();
        },
        [actions, name = fileName(0)](GuiWork::Outcome<SaveOutcome> &outcome) {
            if (outcome.value) {
                actions.finished(*outcome.value);
                return;
            }
            // rethrow_exception needs a non-null error, so an outcome without a value must carry
            // one. A cancellation is swallowed without a message.
            try {
                std::rethrow_exception(outcome.error);
            } catch (const Cancelled &) {
            } catch (const Error &failure) {
                actions.failed(failure);
            } catch (const std::exception &) {
                actions.failed(SaveError::failed(name));
            }
        });
}

} // namespace tovi
