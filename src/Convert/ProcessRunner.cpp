/*
 * Gives the two tool errors their text, which is the bare tool or program name stored in them. The
 * environment helpers and the process functions each throw std::logic_error as soon as they are
 * called, whatever their arguments, so no caller gets a value back from them.
 */
#include "Convert/ProcessRunner.h"

#include <stdexcept>

namespace tovi {

QString ProcessFailure::description() const { return tool; }
QString MissingToolError::description() const { return name; }

namespace ChildEnvironment {
bool isCredential(const QString &) { throw std::logic_error("not yet"); }
QMap<QString, QString> minimal(const QMap<QString, QString> &, const QMap<QString, QString> &) { throw std::logic_error("not yet"); }
QMap<QString, QString> current() { throw std::logic_error("not yet"); }
} // namespace ChildEnvironment

namespace ProcessRunner {
void run(const QString &, const QStringList &, const ProcessOptions &, const CancelToken &) { throw std::logic_error("not yet"); }
QString locate(const QString &) { throw std::logic_error("not yet"); }
void ensureNoLineFeeds(const QStringList &) { throw std::logic_error("not yet"); }
QString lastErrorLine(const QByteArray &) { throw std::logic_error("not yet"); }
} // namespace ProcessRunner

} // namespace tovi
