#pragma once

#include "Foundation/FileTool.h"
#include "Foundation/OutputFormat.h"

#include <QList>
#include <QStringList>

#include <string>

namespace tovi::test {

// Raw values joined by spaces ("png jpg zip"), as the headless command prints them one a line.
inline std::string joined(const QList<OutputFormat> &formats)
{
    QStringList names;
    for (OutputFormat format : formats)
        names << Formats::rawValue(format);
    return names.join(' ').toStdString();
}

// Case names joined by spaces ("compress crop").
inline std::string joined(const QList<FileTool> &tools)
{
    QStringList names;
    for (FileTool tool : tools)
        names << FileTools::caseName(tool);
    return names.join(' ').toStdString();
}

} // namespace tovi::test
