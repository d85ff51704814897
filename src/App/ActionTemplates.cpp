// Writes the file managers' actions for an installed `toviconvert` into a folder,
// laid out as they go under a user's data and config folders:
//   tovi_action_templates OUTPUT_DIR
#include "App/FileManagerMenus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool write(const QString &path, const QString &text, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "tovi_action_templates: cannot write %s\n", qPrintable(path));
        return false;
    }
    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return file.setPermissions(permissions);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    using namespace tovi::FileManagerMenus;
    const QString out = QFile::decodeName(argv[1]);
    // The program is found on the PATH, as the desktop entry finds it.
    const QString program = QStringLiteral("toviconvert");
    const bool written =
        write(out + QStringLiteral("/nautilus/scripts/Tovi Convert Wheel"), nautilusScript(program), true)
        && write(out + QStringLiteral("/nemo/actions/toviconvert-wheel.nemo_action"), nemoAction(program), false)
        && write(out + QStringLiteral("/kio/servicemenus/toviconvert-wheel.desktop"), dolphinServiceMenu(program), true)
        && write(out + QStringLiteral("/Thunar/toviconvert-wheel.xml"), thunarAction(program) + u'\n', false);
    return written ? 0 : 1;
}
