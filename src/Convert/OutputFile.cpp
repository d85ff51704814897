#include "Convert/OutputFile.h"

#include <stdexcept>

namespace tovi::OutputFile {

QString publish(const QString &, const QString &, const QString &) { throw std::logic_error("not yet"); }
QString writeNew(const QString &, const QString &, const QByteArray &) { throw std::logic_error("not yet"); }
QString createFolder(const QString &) { throw std::logic_error("not yet"); }
Partial::Partial(const QString &destination, const QString &extension) : m_destination(destination), m_extension(extension) { throw std::logic_error("not yet"); }
Partial::~Partial() = default;
QString Partial::publish() { throw std::logic_error("not yet"); }
void Partial::discard() {}
StagingFolder::StagingFolder(const QString &, const QString &) { throw std::logic_error("not yet"); }
StagingFolder::~StagingFolder() = default;

} // namespace tovi::OutputFile
