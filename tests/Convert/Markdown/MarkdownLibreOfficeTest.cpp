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

// The HTML that LibreOffice makes of a file, with tags and text as written; nullopt when it fails.
std::optional<QString> libreOfficeHTML(const QString &file, const test::TempDir &dir)
{
    const QString out = dir.file(QStringLiteral("lo-") + QFileInfo(file).suffix());
    QDir().mkpath(out);
    QString errors;
    const auto result =
        test::toolOutput(QStringLiteral("soffice"),
                         {QStringLiteral("-env:UserInstallation=file://") + dir.file(QStringLiteral("profile")),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                          QStringLiteral("html"), QStringLiteral("--outdir"), out, file},
                         &errors);
    QFile html(out + u'/' + QFileInfo(file).completeBaseName() + QStringLiteral(".html"));
    if (!result || !html.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "soffice failed on " << file.toStdString() << ": " << errors.toStdString();
        return std::nullopt;
    }
    // Collapse LibreOffice's line wrapping so phrases can be found whole.
    return QString::fromUtf8(html.readAll()).replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
}

TEST(MarkdownLibreOffice, OpensDocxAndRtfWithListsTablesAndNotes)
{
    if (!test::hasTool(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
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

} // namespace
