// LibreOffice opens the DOCX and RTF that Markdown becomes, with their lists, tables and notes.
#include "Convert/Markdown/MarkdownConversion.h"

#include "Convert/DocumentTools.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

const char *const document = R"md(% Quarterly report

# Overview

Sales grew by **twelve** percent.[^1]

1. First step
2. Second step
   - inner point

- Apples
- Pears

| Region | Units |
|:-------|------:|
| North  | 1200  |
| South  | 800   |

[^1]: Compared with last year.
)md";

// What LibreOffice makes of a file as `format` (html, pdf); nullopt when it fails.
std::optional<QString> libreOffice(const QString &file, const QString &format, const test::TempDir &dir)
{
    const QString out = dir.file(QStringLiteral("lo-") + QFileInfo(file).suffix());
    QDir().mkpath(out);
    QString errors;
    const auto result =
        test::toolOutput(QStringLiteral("soffice"),
                         {QStringLiteral("-env:UserInstallation=file://") + dir.file(QStringLiteral("profile")),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                          format, QStringLiteral("--outdir"), out, file},
                         &errors);
    const QString written = out + u'/' + QFileInfo(file).completeBaseName() + u'.' + format;
    if (!result || !QFileInfo::exists(written)) {
        ADD_FAILURE() << "soffice failed on " << file.toStdString() << ": " << errors.toStdString();
        return std::nullopt;
    }
    return written;
}

// The HTML that LibreOffice makes of a file, with tags and text as written; nullopt when it fails.
std::optional<QString> libreOfficeHTML(const QString &file, const test::TempDir &dir)
{
    const auto written = libreOffice(file, QStringLiteral("html"), dir);
    QFile html(written.value_or(QString()));
    if (!written || !html.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Collapse LibreOffice's line wrapping so phrases can be found whole.
    return QString::fromUtf8(html.readAll()).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

// The lines of the PDF that LibreOffice prints of a file, as laid out.
QStringList libreOfficeLayout(const QString &file, const test::TempDir &dir)
{
    const auto pdf = libreOffice(file, QStringLiteral("pdf"), dir);
    if (!pdf)
        return {};
    return test::toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), *pdf, QStringLiteral("-")})
        .value_or(QString())
        .split(u'\n');
}

qsizetype columnOf(const QStringList &lines, const QString &text)
{
    for (const QString &line : lines)
        if (const qsizetype at = line.indexOf(text); at >= 0)
            return at;
    return -1;
}

TEST(MarkdownLibreOffice, OpensDocxAndRtfWithListsTablesAndNotes)
{
    ASSERT_TRUE(test::installed({QStringLiteral("soffice")}));
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("report.md"), document);
    for (const OutputFormat format : {OutputFormat::docx, OutputFormat::rtf}) {
        SCOPED_TRACE(Formats::fileExtension(format).toStdString());
        const QString written = MarkdownConversion::convert(
            source, format, dir.file(QStringLiteral("report.") + Formats::fileExtension(format)));
        const auto html = libreOfficeHTML(written, dir);
        ASSERT_TRUE(html.has_value());
        for (const char *text : {"Quarterly report", "Overview", "twelve", "First step", "inner point", "Pears",
                                 "North", "1200", "Compared with last year."})
            EXPECT_TRUE(html->contains(QString::fromUtf8(text))) << text;
        // Real lists and a real table, not paragraphs that look like them.
        EXPECT_TRUE(html->contains(QStringLiteral("<ol")) && html->contains(QStringLiteral("<ul")))
            << html->toStdString();
        EXPECT_GE(html->count(QStringLiteral("<li")), 5);
        EXPECT_TRUE(html->contains(QStringLiteral("<table")));
        EXPECT_GE(html->count(QStringLiteral("<tr")), 3);
        EXPECT_GE(html->count(QRegularExpression(QStringLiteral("<t[dh][ >]"))), 6);
        EXPECT_TRUE(html->contains(
            QRegularExpression(QStringLiteral("<b>\\s*twelve|<strong>\\s*twelve|font-weight: ?bold[^>]*>\\s*twelve"))))
            << html->toStdString();
    }
}

TEST(MarkdownLibreOffice, ListMarkersStandApartFromTheirText)
{
    ASSERT_TRUE(test::installed({QStringLiteral("soffice"), QStringLiteral("pdftotext")}));
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("lists.md"), document);
    for (const OutputFormat format : {OutputFormat::rtf, OutputFormat::docx}) {
        SCOPED_TRACE(Formats::fileExtension(format).toStdString());
        const QString written = MarkdownConversion::convert(
            source, format, dir.file(QStringLiteral("lists.") + Formats::fileExtension(format)));
        const QStringList lines = libreOfficeLayout(written, dir);
        const QString text = lines.join(u'\n');
        // "1. First step", "• Apples": a marker, white space, the text; never "1.First", "•Apples"
        // or a number run into a tab ("1.0 → First").
        for (const char *pattern : {"(^|\\s)1\\.\\s+First step", "(^|\\s)2\\.\\s+Second step", "(^|\\s)\\S\\s+Apples",
                                    "(^|\\s)\\S\\s+Pears", "(^|\\s)\\S\\s+inner point"})
            EXPECT_TRUE(
                text.contains(QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption)))
                << pattern << "\n"
                << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("→")));
        // The nested list is indented below its item's text.
        EXPECT_GT(columnOf(lines, QStringLiteral("inner point")), columnOf(lines, QStringLiteral("Second step")));
    }
}

} // namespace
