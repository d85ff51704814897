/*
 * Finds where each page paints its images. For a page it gathers the names of its image resources,
 * then has qpdf parse the page content with a callback object that turns each draw of such a name
 * into a bounding box. The boxes are then moved from PDF space to the crop box's top left, clipped
 * and sifted by size. A page that is skipped or fails still has an empty entry, so an index in the
 * result is a page index.
 */
#include "PDF/PDFPictures.h"

#include "PDF/QpdfSupport.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <set>

namespace tovi::PDFPictures {

namespace {

// The boxes (in the page's default space) where named images are drawn.
class Drawn : public QpdfSupport::XObjectDraws
{
public:
    explicit Drawn(std::set<std::string> images)
        : m_images(std::move(images))
    {}
    std::vector<QRectF> boxes;

protected:
    void drawn(const std::string &name, const QpdfSupport::Matrix &ctm) override
    {
        if (!m_images.count(name))
            return;
        // The unit square the image fills.
        double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
        // All four corners are mapped because a turned or mirrored matrix can put any of them
        // outermost. With a=0, b=100, c=-50, d=0, e=200, f=100 the box spans x 150 to 200 and y
        // 100 to 200.
        for (const auto &[x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
            const double px = ctm.a * x + ctm.c * y + ctm.e;
            const double py = ctm.b * x + ctm.d * y + ctm.f;
            left = std::min(left, px);
            right = std::max(right, px);
            bottom = std::min(bottom, py);
            top = std::max(top, py);
        }
        // NaN corners lose every comparison above and leave the bounds infinite, so they are
        // dropped here too.
        if (std::isfinite(left) && std::isfinite(right) && std::isfinite(bottom) && std::isfinite(top))
            boxes.emplace_back(QPointF(left, bottom), QPointF(right, top));
    }

private:
    std::set<std::string> m_images;
};

} // namespace

std::vector<std::vector<QRectF>> placements(const QString &path, const CancelToken &cancel)
{
    std::vector<std::vector<QRectF>> pages;
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processFile(QFile::encodeName(path).constData());
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(document).getAllPages()) {
            throwIfCancelled(cancel);
            pages.emplace_back();
            QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
            if (rotate.isInteger() && rotate.getIntValue() % 360 != 0)
                continue;
            QPDFObjectHandle box = page.getCropBox(false, false);
            if (!box.isRectangle())
                continue;
            const auto crop = box.getArrayAsRectangle();
            std::set<std::string> names;
            for (const auto &entry : page.getImages())
                names.insert(entry.first);
            if (names.empty())
                continue;
            Drawn drawn(std::move(names));
            try {
                // A page whose content fails to parse gives up the boxes found so far, but later
                // pages are still read.
                page.parseContents(&drawn);
            } catch (const std::exception &) {
                continue;
            }
            const double left = std::min(crop.llx, crop.urx);
            const double top = std::max(crop.lly, crop.ury);
            const QRectF visible(0, 0, std::abs(crop.urx - crop.llx), std::abs(crop.ury - crop.lly));
            for (const QRectF &drawnBox : drawn.boxes) {
                // PDF space (y up) to points from the crop box's top left.
                const QRectF placed =
                    QRectF(drawnBox.left() - left, top - drawnBox.bottom(), drawnBox.width(), drawnBox.height())
                        .intersected(visible);
                // Size is judged after clipping: a picture 200 points wide with 5 of them inside
                // the crop box is left out.
                if (placed.width() >= 8 && placed.height() >= 8)
                    pages.back().push_back(placed);
            }
        }
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &) {
        return {};
    }
    return pages;
}

} // namespace tovi::PDFPictures
