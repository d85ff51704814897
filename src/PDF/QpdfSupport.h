#pragma once

// qpdf for the PDF engine's own files: documents with warnings kept quiet,
// writing into a claimed partial file, and the errors qpdf throws turned into
// ours. Include only from src/PDF.

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <string>
#include <vector>

namespace tovi::QpdfSupport {

// A new document without pages.
std::shared_ptr<QPDF> emptyDocument();

// A document read from bytes kept alive by the document; `description` names
// it in qpdf's messages. Throws PDFToolError::unreadable(reportedAs).
std::shared_ptr<QPDF> fromBytes(const QByteArray &bytes, const QString &reportedAs);

// Appends pages of the document `from` to other documents, each with its own
// copies of annotations and form fields. The source's form fields are read
// once, however many pages are copied.
class PageCopier
{
public:
    explicit PageCopier(QPDF &from);
    ~PageCopier();
    PageCopier(const PageCopier &) = delete;
    PageCopier &operator=(const PageCopier &) = delete;

    // Appends `page` (of `from`) to `to`; returns the page as it is in `to`.
    QPDFPageObjectHelper append(QPDF &to, QPDFPageObjectHelper page);

private:
    struct Forms;
    QPDF &m_from;
    std::unique_ptr<Forms> m_forms; // none: the source has no form
};

// The page's /Rotate brought into 0, 90, 180, 270 (inherited values count).
int pageRotation(QPDFPageObjectHelper page);

// The whole document as bytes (for estimates and overlays); `compact` packs
// objects into object streams. Throws Cancelled, PDFToolError::unwritable(reportedAs).
QByteArray toBytes(QPDF &document, const QString &reportedAs, const CancelToken &cancel = {}, bool compact = false);

// A content stream's transformation matrix: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Matrix
{
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this × then: the transformation that applies `this` first.
    Matrix then(const Matrix &m) const
    {
        return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
};

// Follows the current transformation (q, Q, cm) of a content stream as qpdf
// parses it, and tells `drawn` each XObject drawn (Do) with the matrix in force.
class XObjectDraws : public QPDFObjectHandle::ParserCallbacks
{
public:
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
        } else if (op == "Do" && m_operands.size() == 1 && m_operands[0].isName()) {
            drawn(m_operands[0].getName(), m_ctm);
        }
        m_operands.clear();
    }
    void handleEOF() override {}

protected:
    virtual void drawn(const std::string &name, const Matrix &ctm) = 0;

private:
    Matrix m_ctm;
    std::vector<Matrix> m_stack;
    std::vector<QPDFObjectHandle> m_operands;
};

} // namespace tovi::QpdfSupport
