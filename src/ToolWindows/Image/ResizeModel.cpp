/*
 * Keeps one resize rule for a list of pictures and derives from it the field values, texts and
 * button state a window shows. Changes to the rule, the lock or the batch state end in changed(),
 * after which a view reads the getters again. The count, the summary and the batch take their rule
 * from ruleInForce(), so what is announced is what gets applied. save() hands copies of the
 * pictures and the rule to background work, and m_working blocks a second run until that ends.
 */
#include "ToolWindows/Image/ResizeModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"

#include <QFileInfo>

#include <cmath>
#include <exception>
#include <limits>

namespace tovi {

ResizeModel::ResizeModel(QList<EditableImage> images, EditorActions actions, QObject *parent)
    : QObject(parent)
    , m_images(std::move(images))
    , m_actions(std::move(actions))
    , m_progressRelay([this](double fraction) {
        m_progress = fraction;
        Q_EMIT changed();
    })
{
    // Reads m_images, not the images parameter, which has been moved from by now.
    m_rule = initialRule();
}

ResizeModel::~ResizeModel() = default;

ResizeRule ResizeModel::initialRule() const
{
    ResizeRule rule;
    rule.mode = ResizeRule::Mode::percent;
    rule.percent = 50;
    rule.longEdge = 1920;
    rule.width = m_images.isEmpty() ? 0 : m_images.first().pixels.width();
    // A height of 0 means that the height follows the width in proportion.
    rule.height = 0;
    rule.allowsEnlarging = false;
    return rule;
}

void ResizeModel::setRule(const ResizeRule &rule)
{
    // An equal rule emits nothing, so a listener that writes the same value back on changed() does
    // not loop.
    if (rule == m_rule)
        return;
    m_rule = rule;
    Q_EMIT changed();
}

qint64 ResizeModel::whole(double side)
{
    // NaN and sides beyond the range are caught first, because converting them to qint64 is
    // undefined. The bound 9.2e18 lies just under the largest qint64, about 9.223e18.
    if (std::isnan(side))
        return 0;
    if (side >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (side <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::round(side));
}

void ResizeModel::setKeepsProportions(bool on)
{
    if (on == m_keepsProportions)
        return;
    m_keepsProportions = on;
    if (on) {
        m_rule.height = 0;
    } else if (!m_images.isEmpty()) {
        const ImagePixels &p = m_images.first().pixels;
        // Raised to at least 1, since a stored 0 would make the height follow again although the
        // lock is off.
        m_rule.height = std::max<qint64>(1, whole(m_rule.targetSize(QSizeF(p.width(), p.height())).height()));
    }
    Q_EMIT changed();
}

ResizeRule ResizeModel::ruleInForce() const
{
    // Works on a copy, so a height kept in m_rule is not lost by asking for the applied rule.
    ResizeRule rule = m_rule;
    if (rule.mode == ResizeRule::Mode::exact && m_keepsProportions)
        rule.height = 0;
    return rule;
}

int ResizeModel::changingCount() const
{
    const ResizeRule rule = ruleInForce();
    int count = 0;
    for (const EditableImage &image : m_images) {
        const QSizeF own(image.pixels.width(), image.pixels.height());
        if (rule.targetSize(own) != own)
            ++count;
    }
    return count;
}

QString ResizeModel::summary() const
{
    if (m_images.isEmpty())
        return {};
    const ResizeRule rule = ruleInForce();
    const ImagePixels &p = m_images.first().pixels;
    const QSizeF target = rule.targetSize(QSizeF(p.width(), p.height()));
    const qint64 tw = whole(target.width());
    const qint64 th = whole(target.height());
    QString text = tovi::tr("%1 × %2  →  %3 × %4 px", p.width(), p.height(), tw, th);
    // Compares the rounded sides, the same numbers the text shows.
    if (tw == p.width() && th == p.height())
        text += tovi::tr("  (no change)");
    if (m_images.size() == 1)
        return text;
    const int n = int(m_images.size());
    const int c = changingCount();
    if (c == n)
        return text + tovi::tr("\nThe same rule applies to each image.");
    // With 5 pictures of which 3 change, this reads "3 of 5 will be resized" and gives 2 as the
    // rest.
    return text + tovi::tr("\n%1 of %2 will be resized · %3 %4", c, n, n - c, rule.unchangedLabel());
}

QString ResizeModel::headerTitle() const
{
    if (m_images.size() == 1)
        return QFileInfo(m_images.first().path).fileName();
    return tovi::tr("%1 images", m_images.size());
}

QString ResizeModel::headerSubtitle() const
{
    if (m_images.isEmpty())
        return {};
    const ImagePixels &p = m_images.first().pixels;
    if (m_images.size() == 1)
        return QStringLiteral("%1 × %2 px").arg(p.width()).arg(p.height());
    return tovi::tr("%1 × %2 px (first)", p.width(), p.height());
}

double ResizeModel::percentMaximum() const
{
    return m_rule.allowsEnlarging ? 400 : 100;
}

qint64 ResizeModel::widthField() const
{
    return m_rule.width;
}

void ResizeModel::setWidthField(qint64 value)
{
    ResizeRule rule = m_rule;
    rule.width = std::max<qint64>(1, value);
    setRule(rule);
}

qint64 ResizeModel::heightField() const
{
    if (m_keepsProportions && !m_images.isEmpty()) {
        const ImagePixels &p = m_images.first().pixels;
        ResizeRule rule = m_rule;
        // Exact mode and height 0 are forced on the copy, so the locked field shows the following
        // height in percent mode too: a 4000 × 3000 picture with width 2000 gives 1500.
        rule.mode = ResizeRule::Mode::exact;
        rule.height = 0;
        return whole(rule.targetSize(QSizeF(p.width(), p.height())).height());
    }
    return m_rule.height;
}

void ResizeModel::setHeightField(qint64 value)
{
    ResizeRule rule = m_rule;
    rule.height = std::max<qint64>(1, value);
    setRule(rule);
}

bool ResizeModel::primaryEnabled() const
{
    return !m_working && changingCount() > 0;
}

void ResizeModel::reset()
{
    m_rule = initialRule();
    m_keepsProportions = true;
    Q_EMIT changed();
}

void ResizeModel::save()
{
    if (m_working || m_images.isEmpty())
        return;
    // Set before the work starts, so that a second call returns at the check above and
    // primaryEnabled() turns false.
    m_working = true;
    m_progress = 0;
    Q_EMIT changed();
    // The work gets its own list and rule, so edits made in the window meanwhile do not reach the
    // running batch.
    const QList<EditableImage> images = m_images;
    const ResizeRule rule = ruleInForce();
    const Progress progress = m_progressRelay.reporter();
    const QString first = m_images.first().path;
    GuiWork::start(this, FileTools::whenClosed(FileTool::resize),
                   [this, actions = m_actions, images, rule, progress, first](std::stop_token stop) {
                       return saving([&] { return ImageResizer::run(images, rule, stop, progress); },
                                     [this](const SaveOutcome *) {
                                         // Clears the flag without looking at the outcome, which
                                         // makes the model ready for another save.
                                         m_working = false;
                                         Q_EMIT changed();
                                     },
                                     actions, first);
                   });
}

} // namespace tovi
