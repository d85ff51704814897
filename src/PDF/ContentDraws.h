#pragma once

// Where a page's content stream draws its XObjects, as qpdf parses it. Only
// qpdf and the standard library here: the fuzz build compiles it as C++17.

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

namespace tovi::QpdfSupport {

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
