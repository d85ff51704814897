#pragma once

#include "Foundation/FileTool.h"
#include "Foundation/OutputFormat.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <algorithm>

namespace tovi {

// Moves the most wanted targets to the front of lists long enough to be paged.
namespace WheelOrdering {

// The values stably sorted by their first position in `preferred`; values not
// in it keep their input order after all listed ones.
template <typename T> QList<T> ordered(const QList<T> &values, const QList<T> &preferred)
{
    QHash<T, qsizetype> rank;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        if (!rank.contains(preferred.at(i)))
            rank.insert(preferred.at(i), i);
    }
    QList<T> result = values;
    std::stable_sort(result.begin(), result.end(), [&](const T &a, const T &b) {
        return rank.value(a, preferred.size()) < rank.value(b, preferred.size());
    });
    return result;
}

// The formats offered for these files, reordered when there are more than 7 and
// all files are of one kind that has a preferred order.
QList<OutputFormat> formats(const QList<OutputFormat> &formats, const QStringList &paths);
// The tools, reordered when there are 8 or more.
QList<FileTool> tools(const QList<FileTool> &tools);

// What the Convert wheel shows for these files, in wheel order (the catalog,
// then the ordering): `toviconvert formats FILE…` prints these.
QList<OutputFormat> convertWheelFormats(const QStringList &paths);
// What the Tools wheel shows for these files, in wheel order: `toviconvert tools FILE…` prints these.
QList<FileTool> toolsWheelTools(const QStringList &paths);

} // namespace WheelOrdering
} // namespace tovi
