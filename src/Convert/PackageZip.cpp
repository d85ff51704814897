#include "Convert/PackageZip.h"

#include <stdexcept>

namespace tovi::PackageZip {

QString makeWorkspace(const QString &) { throw std::logic_error("not yet"); }
void write(const QString &, const QString &, const QString &) { throw std::logic_error("not yet"); }
void writeBytes(const QByteArray &, const QString &, const QString &) { throw std::logic_error("not yet"); }
QString zip(const QString &, const QString &, const QStringList &, const CancelToken &) { throw std::logic_error("not yet"); }
std::optional<QByteArray> readEntry(const QString &, const QString &, qint64) { throw std::logic_error("not yet"); }

} // namespace tovi::PackageZip
