#include "PDF/PDFPictures.h"

#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <set>

namespace tovi::PDFPictures {

namespace {

struct Matrix
{
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Matrix then(const Matrix &m) const
    {
        return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
};

// The boxes (in the page's default space) where named images are drawn.
class Drawn : public QPDFObjectHandle::ParserCallbacks
{
public:
    explicit Drawn(std::set<std::string> images)
        : m_images(std::move(images))
    {}
    std::vector<QRectF> boxes;

    void handleObject(QPDFObjectHandle object) override
    {
        if (!object.isOperator()) {
            m_operands.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            m_stack.push_back(m_ctm);
        } else if (op == "Q") {
            if (!m_stack.empty()) {
                m_ctm = m_stack.back();
                m_stack.pop_back();
            }
        } else if (op == "cm" && m_operands.size() == 6) {
            double v[6];
            bool numbers = true;
            for (int i = 0; i < 6; ++i) {
                numbers = numbers && m_operands[std::size_t(i)].isNumber();
                v[i] = numbers ? m_operands[std::size_t(i)].getNumericValue() : 0;
            }
            if (numbers)
                m_ctm = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}.then(m_ctm);
        } else if (op == "Do" && m_operands.size() == 1 && m_operands[0].isName()
                   && m_images.count(m_operands[0].getName())) {
            // The unit square the image fills.
            double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
            for (const auto &[x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
                const double px = m_ctm.a * x + m_ctm.c * y + m_ctm.e;
                const double py = m_ctm.b * x + m_ctm.d * y + m_ctm.f;
                left = std::min(left, px);
                right = std::max(right, px);
                bottom = std::min(bottom, py);
                top = std::max(top, py);
            }
            if (std::isfinite(left) && std::isfinite(right) && std::isfinite(bottom) && std::isfinite(top))
                boxes.emplace_back(QPointF(left, bottom), QPointF(right, top));
        }
        m_operands.clear();
    }
    void handleEOF() override {}

private:
    std::set<std::string> m_images;
    Matrix m_ctm;
    std::vector<Matrix> m_stack;
    std::vector<QPDFObjectHandle> m_operands;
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
