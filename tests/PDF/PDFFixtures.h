#pragma once

// PDFs and pictures made inside the tests, and what the tests read back.

#include "PDF/PopplerDocument.h"
#include "support/Installed.h"
#include "support/QtPrint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStringList>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovi::test {

// A PDF whose pages read "<label> <n>" (1-based) and measure `size` points.
inline QString makePdf(const QString &path, int pages, const QString &label = QStringLiteral("Page"),
                       QSizeF size = QSizeF(300, 400))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(size, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(24);
    painter.setFont(font);
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            writer.newPage();
        painter.drawText(QPointF(20, 60), QStringLiteral("%1 %2").arg(label).arg(p + 1));
    }
    painter.end();
    return path;
}

// Runs a tool; its exit status (-1 when it could not run).
inline int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!start(process, program, arguments) || !process.waitForFinished(300'000))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// qpdf's own verdict; 0 is a clean file.
inline int qpdfCheck(const QString &path)
{
    return run(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
}

// "qpdf <arguments> <in> <out>" made into a new file.
inline QString qpdfMake(const QString &in, const QString &out, const QStringList &arguments)
{
    const int status = run(QStringLiteral("qpdf"), arguments + QStringList{in, out});
    EXPECT_TRUE(status == 0 || status == 3) << "qpdf " << arguments.join(u' ').toStdString();
    return out;
}

inline QString lockedCopy(const QString &in, const QString &out)
{
    return qpdfMake(in, out,
                    {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                     QStringLiteral("256"), QStringLiteral("--")});
}

// The first line of each page's text.
inline QStringList pageLabels(const QString &path)
{
    QStringList labels;
    const auto document = PopplerDocument::open(path);
    if (!document)
        return {QStringLiteral("<unreadable>")};
    for (int i = 0; i < document->pageCount(); ++i)
        labels.append(document->pageText(i).section(u'\n', 0, 0).trimmed());
    return labels;
}

// The /Rotate of each page as qpdf reads it.
inline std::vector<int> pageRotations(const QString &path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<int> rotations;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        QPDFObjectHandle rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
        rotations.push_back(rotate.isInteger() ? int(rotate.getIntValue()) : 0);
    }
    return rotations;
}

// A picture of `width` × `height` pixels stating `dpi` (none when 0).
inline QString makePicture(const QString &path, int width, int height, double dpi = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    if (dpi > 0) {
        image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    }
    EXPECT_TRUE(image.save(path));
    return path;
}

} // namespace tovi::test
