#pragma once

#include "Foundation/FileTool.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/WheelKind.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace tovi {

// What choosing a wedge asks for: a conversion to one format, or one tool.
class WheelCommand
{
public:
    enum class Case { convert, tool };

    // A conversion to png; only for containers that need a default value.
    WheelCommand() = default;
    static WheelCommand convert(OutputFormat format) { return WheelCommand(Case::convert, format, {}); }
    static WheelCommand tool(FileTool tool) { return WheelCommand(Case::tool, {}, tool); }

    Case kind() const { return m_case; }
    bool isConvert() const { return m_case == Case::convert; }
    std::optional<OutputFormat> format() const
    {
        return m_case == Case::convert ? std::optional(m_format) : std::nullopt;
    }
    std::optional<FileTool> fileTool() const { return m_case == Case::tool ? std::optional(m_tool) : std::nullopt; }

    bool operator==(const WheelCommand &other) const
    {
        return m_case == other.m_case
               && (m_case == Case::convert ? m_format == other.m_format : m_tool == other.m_tool);
    }

private:
    WheelCommand(Case c, OutputFormat format, FileTool tool)
        : m_case(c)
        , m_format(format)
        , m_tool(tool)
    {}
    Case m_case = Case::convert;
    OutputFormat m_format = OutputFormat::png;
    FileTool m_tool = FileTool::compress;
};

size_t qHash(const WheelCommand &command, size_t seed = 0);

// One entry of a wheel: its command and what the wedge shows.
struct WheelItem
{
    WheelCommand command;
    // The wedge's caption (the petal shows it upper-cased).
    QString title;
    // Symbol name drawn above the title; absent on format wedges.
    std::optional<QString> systemImage;

    // Items with the same command are the same entry.
    const WheelCommand &id() const { return command; }
    bool operator==(const WheelItem &) const = default;
};

size_t qHash(const WheelItem &item, size_t seed = 0);

namespace ConversionCatalog {
// The format of every conversion item, in item order; tool items are skipped.
QList<OutputFormat> formats(const QList<WheelItem> &items);
} // namespace ConversionCatalog

} // namespace tovi
