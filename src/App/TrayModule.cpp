#include "App/TrayModule.h"

#include <QByteArray>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace tovi::TrayModule {

namespace {

// The module, at its place relative to the folder of this program's file
// (TOVI_TRAY_MODULE, the same in the build tree as installed).
QByteArray modulePath()
{
    QByteArray program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), size_t(program.size()));
    if (length <= 0 || length >= program.size())
        return {};
    program.truncate(length);
    const qsizetype slash = program.lastIndexOf('/');
    if (slash < 0)
        return {};
    program.truncate(slash + 1);
    return program.append(TOVI_TRAY_MODULE);
}

} // namespace

int run(int argc, char **argv)
{
    const QByteArray path = modulePath();
    if (path.isEmpty()) {
        std::fputs("toviconvert: the tray application couldn’t be loaded (this program’s file was not found).\n",
                   stderr);
        return 1;
    }
    // Every symbol bound now: a module that does not fit the program fails here,
    // with the loader's reason, rather than midway.
    using Entry = decltype(&toviconvert_tray_main);
    void *module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module ? reinterpret_cast<Entry>(::dlsym(module, "toviconvert_tray_main")) : nullptr;
    if (!entry) {
        const char *reason = ::dlerror();
        std::fprintf(stderr, "toviconvert: the tray application couldn’t be loaded (%s).\n",
                     reason ? reason : path.constData());
        return 1;
    }
    // The module stays open: its objects live until the process ends.
    return entry(argc, argv);
}

} // namespace tovi::TrayModule
