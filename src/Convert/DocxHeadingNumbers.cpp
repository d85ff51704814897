/*
 * Writes the automatic numbers of a .docx file's headings into the heading text and turns
 * automatic numbering off for those paragraphs. prepared() reads the package parts, has
 * rewritten() change the document XML and packs a new file, or falls back to the source path when
 * nothing needs changing or a part can't be used. rewritten() goes over the document twice: the
 * first pass counts and formats the numbers, the second copies the XML and inserts them. The
 * passes share only a paragraph index, so both must count paragraph starts in the same way.
 */
#include "Convert/DocxHeadingNumbers.h"

#include "Convert/PackageZip.h"
#include "Convert/ZipDirectory.h"
#include "Foundation/DecimalInteger.h"

#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>
#include <map>

namespace tovi::DocxHeadingNumbers {

namespace {

// Elements are matched by this address and not by their prefix, which a document is free to
// choose.
constexpr auto wordNamespace = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// List levels run from 0 to 8. The same bound sizes the arrays, so each level read from a file is
// checked against it before use.
constexpr int levels = 9;
// Parts past these sizes are left as they are.
constexpr qint64 maximumPartBytes = 256LL << 20;
// Bounds both the package file itself and the sum of its unpacked entries, which can be far
// larger.
constexpr qint64 maximumPackageBytes = 1LL << 30;

bool isWord(const QXmlStreamReader &xml, QStringView name)
{
    return xml.name() == name && xml.namespaceUri() == wordNamespace;
}

// Gives no value when the attribute is absent, which callers keep apart from a stated 0.
std::optional<qint64> wordValue(const QXmlStreamReader &xml)
{
    for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        if (attribute.name() == u"val" && attribute.namespaceUri() == wordNamespace)
            return decimalInteger(attribute.value());
    }
    return std::nullopt;
}

// A missing attribute and an empty one both give an empty string.
QString wordText(const QXmlStreamReader &xml, QStringView name = u"val")
{
    for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        if (attribute.name() == name && attribute.namespaceUri() == wordNamespace)
            return attribute.value().toString();
    }
    return {};
}

// What a paragraph or a style says about outline and numbering.
struct Properties
{
    // An empty optional means the property was not stated here, and effective() then looks for it
    // in the style. A numId of 0 is a statement of its own: no numbering.
    QString style;
    std::optional<qint64> outline;
    std::optional<qint64> numId;
    std::optional<qint64> level;
};

// Reads a pPr's outline and numbering; the reader stands on its start.
Properties paragraphProperties(QXmlStreamReader &xml)
{
    // Ends with the reader on the closing pPr tag, so the caller must not skip the element again.
    Properties p;
    while (xml.readNextStartElement()) {
        if (isWord(xml, u"pStyle")) {
            p.style = wordText(xml);
        } else if (isWord(xml, u"outlineLvl")) {
            p.outline = wordValue(xml);
        } else if (isWord(xml, u"numPr")) {
            while (xml.readNextStartElement()) {
                if (isWord(xml, u"numId"))
                    p.numId = wordValue(xml);
                else if (isWord(xml, u"ilvl"))
                    p.level = wordValue(xml);
                xml.skipCurrentElement();
            }
            // The inner loop has already consumed numPr's end. Skipping once more would swallow
            // the rest of the pPr.
            continue;
        }
        xml.skipCurrentElement();
    }
    return p;
}

struct Style
{
    // The id of the parent style, empty at the end of the chain.
    QString basedOn;
    // Held in lower case, so that effective() can compare it with "heading " however the file
    // spells it.
    QString name;
    Properties properties;
};

// One level of a list definition. The initial values hold for whatever the numbering part leaves
// out.
struct Level
{
    qint64 start = 1;
    QString format = QStringLiteral("decimal");
    // The pattern of the number, where %1 to %9 stand for the counters of levels 0 to 8.
    QString text;
    QString suffix = QStringLiteral("tab");
    // The id of the paragraph style tied to this level; it finds the level for paragraphs that
    // state none.
    QString style;
};

// A paragraph names a numId, abstractOf leads from there to the list definition, and abstracts
// holds that definition's levels. Start overrides belong to the numId, so two lists can share a
// definition and still begin at different numbers.
struct Numbering
{
    std::map<qint64, std::array<Level, levels>> abstracts;
    std::map<qint64, qint64> abstractOf;
    std::map<qint64, std::map<qint64, qint64>> startOverrides;
};

// Collects paragraph styles by id; other style types are passed over. XML that doesn't parse gives
// nullopt rather than the styles read so far, as a partial chain could yield wrong numbers.
std::optional<QHash<QString, Style>> readStyles(QByteArrayView part)
{
    QHash<QString, Style> styles;
    QXmlStreamReader xml(part.toByteArray());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || !isWord(xml, u"style")
            || wordText(xml, u"type") != u"paragraph")
            continue;
        const QString id = wordText(xml, u"styleId");
        Style style;
        while (xml.readNextStartElement()) {
            if (isWord(xml, u"basedOn")) {
                style.basedOn = wordText(xml);
            } else if (isWord(xml, u"name")) {
                style.name = wordText(xml).toLower();
            } else if (isWord(xml, u"pPr")) {
                style.properties = paragraphProperties(xml);
                // paragraphProperties() has already moved past the content of pPr, so the skip
                // below must not run.
                continue;
            }
            xml.skipCurrentElement();
        }
        styles.insert(id, style);
    }
    if (xml.hasError())
        return std::nullopt;
    return styles;
}

std::optional<Numbering> readNumbering(QByteArrayView part)
{
    Numbering numbering;
    QXmlStreamReader xml(part.toByteArray());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (isWord(xml, u"abstractNum")) {
            const auto id = decimalInteger(wordText(xml, u"abstractNumId"));
            std::array<Level, levels> abstract;
            while (xml.readNextStartElement()) {
                const auto index = decimalInteger(wordText(xml, u"ilvl"));
                // The index comes from the file and is used on a fixed array, so anything outside
                // 0 to 8 is skipped here.
                if (!isWord(xml, u"lvl") || !index || *index < 0 || *index >= levels) {
                    xml.skipCurrentElement();
                    continue;
                }
                Level &level = abstract[size_t(*index)];
                while (xml.readNextStartElement()) {
                    if (isWord(xml, u"start"))
                        level.start = wordValue(xml).value_or(1);
                    else if (isWord(xml, u"numFmt"))
                        level.format = wordText(xml);
                    else if (isWord(xml, u"lvlText"))
                        level.text = wordText(xml);
                    else if (isWord(xml, u"suff"))
                        level.suffix = wordText(xml);
                    else if (isWord(xml, u"pStyle"))
                        level.style = wordText(xml);
                    xml.skipCurrentElement();
                }
            }
            // A definition without a usable id is still read to its end, which keeps the reader in
            // step, and is then dropped.
            if (id)
                numbering.abstracts[*id] = abstract;
        } else if (isWord(xml, u"num")) {
            const auto id = decimalInteger(wordText(xml, u"numId"));
            while (xml.readNextStartElement()) {
                if (isWord(xml, u"abstractNumId") && id) {
                    if (const auto abstract = wordValue(xml))
                        numbering.abstractOf[*id] = *abstract;
                } else if (isWord(xml, u"lvlOverride") && id) {
                    const auto level = decimalInteger(wordText(xml, u"ilvl"));
                    while (xml.readNextStartElement()) {
                        if (isWord(xml, u"startOverride") && level) {
                            if (const auto start = wordValue(xml))
                                numbering.startOverrides[*id][*level] = *start;
                        }
                        xml.skipCurrentElement();
                    }
                    // The loop above stopped at lvlOverride's end, so another skip would lose the
                    // elements after it.
                    continue;
                }
                xml.skipCurrentElement();
            }
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return numbering;
}

// Takes the largest fitting value again and again, with the subtractive pairs listed as values of
// their own: 1994 gives m, cm, xc, iv. formatted() only passes 1 to 3999; the length limit stops
// the loop for larger numbers.
QString roman(qint64 n)
{
    static constexpr std::pair<int, const char16_t *> digits[] = {
        {1000, u"m"}, {900, u"cm"}, {500, u"d"}, {400, u"cd"}, {100, u"c"}, {90, u"xc"}, {50, u"l"},
        {40, u"xl"},  {10, u"x"},   {9, u"ix"},  {5, u"v"},    {4, u"iv"},  {1, u"i"}};
    QString out;
    for (const auto &[value, letters] : digits) {
        for (; n >= value && out.size() < 64; n -= value)
            out += QStringView(letters);
    }
    return out;
}

QString letters(qint64 n)
{
    // a…z, then aa…zz, as word processors count.
    if (n < 1)
        return QString::number(n);
    // For 28 the letter is 27 % 26 = 1, "b", repeated 27 / 26 + 1 = 2 times: "bb". The cap of 64
    // keeps a huge counter from producing a huge string.
    const QChar letter(u'a' + char16_t((n - 1) % 26));
    return QString(int(std::min<qint64>((n - 1) / 26 + 1, 64)), letter);
}

// Formats not listed here fall back to decimal, and so do Roman numerals outside 1 to 3999.
// decimalZero pads to two digits, so 7 becomes 07 and 12 stays.
QString formatted(qint64 n, const QString &format)
{
    if (format == u"lowerRoman")
        return n > 0 && n < 4000 ? roman(n) : QString::number(n);
    if (format == u"upperRoman")
        return n > 0 && n < 4000 ? roman(n).toUpper() : QString::number(n);
    if (format == u"lowerLetter")
        return letters(n);
    if (format == u"upperLetter")
        return letters(n).toUpper();
    if (format == u"decimalZero")
        return QString::number(n).rightJustified(2, u'0');
    if (format == u"none")
        return {};
    return QString::number(n);
}

// The effective properties of a paragraph: its own, then its style's chain.
Properties effective(const Properties &own, const QHash<QString, Style> &styles, bool &heading)
{
    Properties p = own;
    QString id = own.style.isEmpty() ? QString() : own.style;
    heading = false;
    // The depth limit ends a chain of styles that are based on each other in a circle.
    for (int depth = 0; !id.isEmpty() && depth < 32; ++depth) {
        const auto found = styles.constFind(id);
        if (found == styles.constEnd())
            break;
        if (found->name.startsWith(u"heading "))
            heading = true;
        if (!p.outline)
            p.outline = found->properties.outline;
        // The nearest statement wins. A level is accepted only until a numId is found, so a level
        // stated further up the chain than the numId has no effect. A style giving just a level
        // can still inherit its numId.
        if (!p.numId) {
            p.numId = found->properties.numId;
            if (!p.level)
                p.level = found->properties.level;
        }
        id = found->basedOn;
    }
    // An outline level of 0 to 8 makes a heading of any style, whatever its name. A level of 9 or
    // more means body text and overrules even a heading style's name.
    if (p.outline)
        heading = heading || (*p.outline >= 0 && *p.outline < levels);
    if (p.outline && *p.outline >= levels)
        heading = false;
    return p;
}

} // namespace

std::optional<QByteArray> rewritten(QByteArrayView document, QByteArrayView stylesPart, QByteArrayView numberingPart)
{
    // A package may lack styles, which simply leaves the chain empty. Without a numbering part
    // there is nothing to count, so the result is nullopt, as it is for XML that doesn't parse.
    const auto styles = stylesPart.isEmpty() ? QHash<QString, Style>() : readStyles(stylesPart);
    const auto numbering = numberingPart.isEmpty() ? std::optional<Numbering>() : readNumbering(numberingPart);
    if (!styles || !numbering)
        return std::nullopt;

    // First pass: the number text of each numbered heading, by paragraph index,
    // counting every numbered paragraph.
    std::map<qint64, QString> numbers;
    {
        // One row of counters for each numId. An empty counter belongs to a level not used yet, or
        // not since a higher level moved on.
        std::map<qint64, std::array<std::optional<qint64>, levels>> counters;
        QXmlStreamReader xml(document.toByteArray());
        // Starts at -1 so that the first paragraph gets index 0.
        qint64 paragraph = -1;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (isWord(xml, u"p")) {
                ++paragraph;
                continue;
            }
            if (!isWord(xml, u"pPr") || paragraph < 0)
                continue;
            bool heading = false;
            const Properties p = effective(paragraphProperties(xml), *styles, heading);
            if (!p.numId || *p.numId == 0)
                continue;
            const auto abstractId = numbering->abstractOf.find(*p.numId);
            if (abstractId == numbering->abstractOf.end())
                continue;
            const auto abstract = numbering->abstracts.find(abstractId->second);
            if (abstract == numbering->abstracts.end())
                continue;
            // -1 stands for no stated level. The list level tied to the paragraph's own style is
            // then used, or level 0 if there is none.
            qint64 level = p.level.value_or(-1);
            if (level < 0) {
                // A heading style named by a level of the list.
                level = 0;
                for (int i = 0; i < levels; ++i) {
                    if (!p.style.isEmpty() && abstract->second[size_t(i)].style == p.style)
                        level = i;
                }
            }
            if (level >= levels)
                continue;
            const auto overrides = numbering->startOverrides.find(*p.numId);
            // The start for this numId goes before the one in the shared definition.
            const auto startOf = [&](qint64 i) {
                if (overrides != numbering->startOverrides.end()) {
                    const auto found = overrides->second.find(i);
                    if (found != overrides->second.end())
                        return found->second;
                }
                return abstract->second[size_t(i)].start;
            };
            auto &count = counters[*p.numId];
            // The first use of a level takes the start value, later ones add 1. Clamping before
            // the addition keeps an extreme start value from overflowing.
            count[size_t(level)] =
                count[size_t(level)] ? std::min<qint64>(*count[size_t(level)], 1LL << 40) + 1 : startOf(level);
            // A step on one level restarts all deeper ones, giving 1, 1.1, 1.2, 2, 2.1.
            for (int deeper = int(level) + 1; deeper < levels; ++deeper)
                count[size_t(deeper)].reset();
            const Level &format = abstract->second[size_t(level)];
            // This test has to come after the counting: numbered paragraphs that aren't headings
            // get no text here, yet they move the numbers of later headings in the same list.
            if (!heading || format.format == u"bullet")
                continue;
            QString text;
            const QString &pattern = format.text;
            for (qsizetype i = 0; i < pattern.size(); ++i) {
                // With the pattern "%1.%2" and counters at 2 and 3 the text becomes "2.3". A
                // percent sign without a digit from 1 to 9 is copied as it is.
                if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] >= u'1' && pattern[i + 1] <= u'9') {
                    const qint64 shown = pattern[i + 1].unicode() - u'1';
                    // A higher level that has not been counted yet is shown with its start value,
                    // each level in its own format.
                    text += formatted(count[size_t(shown)].value_or(startOf(shown)),
                                      abstract->second[size_t(shown)].format);
                    ++i;
                } else {
                    text += pattern[i];
                }
            }
            if (text.isEmpty())
                continue;
            // A tab and a space both become one space, so number and title don't run together.
            if (format.suffix != u"nothing")
                text += u' ';
            numbers[paragraph] = text;
        }
        if (xml.hasError())
            return std::nullopt;
    }
    // Returning nullopt here lets prepared() use the source without packing a copy.
    if (numbers.empty())
        return std::nullopt;

    // Second pass: the same XML with each numbered heading's numbering turned
    // off (numId 0, right after its style) and its number as the first run.
    QXmlStreamReader xml(document.toByteArray());
    QByteArray out;
    QXmlStreamWriter writer(&out);
    qint64 paragraph = -1;
    // The number of open elements, including the one being handled. It tells direct children of a
    // pPr from deeper ones.
    int depth = 0;
    QString pending;         // the number of the paragraph being read
    QString prefix;          // the word namespace's prefix there
    int propertiesDepth = 0; // the depth of its open pPr, or 0
    // Makes sure that each changed pPr gets exactly one new numPr, whichever of the three places
    // below writes it.
    bool turnedOff = false;
    // New elements take the prefix the paragraph itself uses, so they land in the same namespace.
    const auto element = [&](const char *name) {
        return prefix.isEmpty() ? QString::fromLatin1(name) : prefix + u':' + QLatin1String(name);
    };
    // Leaving numPr out would not be enough, because the style could still supply numbering. An
    // explicit numId of 0 overrides it.
    const auto turnOff = [&] {
        writer.writeStartElement(element("numPr"));
        writer.writeEmptyElement(element("numId"));
        writer.writeAttribute(element("val"), QStringLiteral("0"));
        writer.writeEndElement();
        turnedOff = true;
    };
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument(xml.documentVersion().isEmpty() ? QStringLiteral("1.0")
                                                                      : xml.documentVersion().toString(),
                                      xml.isStandaloneDocument());
            break;
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (isWord(xml, u"p")) {
                ++paragraph;
                const auto found = numbers.find(paragraph);
                pending = found != numbers.end() ? found->second : QString();
                prefix = xml.prefix().toString();
            }
            if (propertiesDepth > 0 && depth == propertiesDepth + 1) {
                // The old numPr is dropped. skipCurrentElement() also consumes its end tag, which
                // the EndElement case will therefore not see, so the depth is taken back here.
                if (isWord(xml, u"numPr")) {
                    xml.skipCurrentElement();
                    --depth;
                    break;
                }
                // Reached when the pPr has no pStyle in front: the new numPr goes before the first
                // child that is kept.
                if (!turnedOff && !isWord(xml, u"pStyle"))
                    turnOff();
            }
            writer.writeStartElement(xml.qualifiedName().toString());
            // The reader reports namespace declarations apart from the attributes, and the names
            // are written with their prefixes already in place, so the declarations have to be
            // copied by hand.
            for (const QXmlStreamNamespaceDeclaration &declaration : xml.namespaceDeclarations()) {
                const QString name = declaration.prefix().toString();
                writer.writeAttribute(name.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + name,
                                      declaration.namespaceUri().toString());
            }
            for (const QXmlStreamAttribute &attribute : xml.attributes())
                writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            // Testing for 0 keeps a pPr nested inside the open one, such as the former properties
            // in a tracked change, from being taken for the paragraph's own.
            if (!pending.isEmpty() && propertiesDepth == 0 && isWord(xml, u"pPr")) {
                propertiesDepth = depth;
                turnedOff = false;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Covers a pPr that is empty or held nothing but the old numPr; this is the last
            // chance to write the new one before the end tag.
            if (propertiesDepth > 0 && depth == propertiesDepth && !turnedOff)
                turnOff();
            writer.writeEndElement();
            // The usual place, right behind the end tag of pStyle. The depth still counts the
            // element just closed.
            if (propertiesDepth > 0 && depth == propertiesDepth + 1 && isWord(xml, u"pStyle") && !turnedOff)
                turnOff();
            // Now that the pPr is closed, the number goes in as a run of its own, ahead of the
            // paragraph's existing content.
            if (propertiesDepth > 0 && depth == propertiesDepth) {
                propertiesDepth = 0;
                writer.writeStartElement(element("r"));
                writer.writeStartElement(element("t"));
                // Without this attribute the space after the number could be dropped when the file
                // is read.
                writer.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
                writer.writeCharacters(pending);
                writer.writeEndElement();
                writer.writeEndElement();
                // Each number is written once; an empty pending also keeps later pPr elements
                // unchanged until the next numbered heading.
                pending.clear();
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (xml.isCDATA())
                writer.writeCDATA(xml.text().toString());
            else
                writer.writeCharacters(xml.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            writer.writeProcessingInstruction(xml.processingInstructionTarget().toString(),
                                              xml.processingInstructionData().toString());
            break;
        // Comments and other remaining tokens are not copied. After an error the loop ends and the
        // check below discards the partial output.
        default:
            break;
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return out;
}

// The copy keeps the source's file name, so folder must be a different one from the source's own.
// Cancellation leaves by exception, while the checks in this function answer a failure with the
// source path.
QString prepared(const QString &source, const QString &folder, const CancelToken &cancel)
{
    const QFileInfo info(source);
    if (!info.isFile() || info.suffix().compare(u"docx", Qt::CaseInsensitive) != 0 || info.size() > maximumPackageBytes)
        return source;
    const auto names = ZipDirectory::entryNames(source);
    // Looking at the entry names first avoids unpacking files that have no numbering at all.
    if (!names || !names->contains(u"word/document.xml") || !names->contains(u"word/numbering.xml"))
        return source;
    // An absent part gives empty bytes, which rewritten() accepts for the styles. A part that is
    // listed but yields no bytes object makes prepared() return the source.
    const auto part = [&](const QString &name) {
        return names->contains(name) ? PackageZip::readEntry(name, source, maximumPartBytes) : QByteArray();
    };
    const auto document = part(QStringLiteral("word/document.xml"));
    const auto styles = part(QStringLiteral("word/styles.xml"));
    const auto numbering = part(QStringLiteral("word/numbering.xml"));
    throwIfCancelled(cancel);
    if (!document || !styles || !numbering)
        return source;
    auto changed = rewritten(*document, *styles, *numbering);
    if (!changed)
        return source;
    // All entries are held in memory until the package is written, which is why their total is
    // limited.
    std::vector<PackageZip::Entry> entries;
    qint64 total = 0;
    for (const QString &name : *names) {
        throwIfCancelled(cancel);
        // Folder entries carry no content and are left out.
        if (name.endsWith(u'/'))
            continue;
        if (name == u"word/document.xml") {
            entries.push_back({name, std::move(*changed)});
            continue;
        }
        auto bytes = PackageZip::readEntry(name, source, maximumPartBytes);
        // One entry that can't be read ends the attempt, since a package lacking a part would be
        // worse than unnumbered headings.
        if (!bytes)
            return source;
        total += bytes->size();
        if (total > maximumPackageBytes)
            return source;
        entries.push_back({name, std::move(*bytes)});
    }
    return PackageZip::zip(entries, folder + u'/' + info.fileName(), {}, cancel);
}

} // namespace tovi::DocxHeadingNumbers
