#include "App/Launch.h"
#include "App/TrayModule.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) int toviconvert_tray_main(int argc, char **argv)
{
    // File names travel as the bytes the file system uses.
    if (argc >= 2 && std::strcmp(argv[1], "--wheel") == 0) {
        QList<QByteArray> files;
        for (int i = 2; i < argc; ++i)
            files.append(QByteArray(argv[i]));
        return tovi::Launch::wheel(files);
    }
    return tovi::Launch::tray(argc, argv);
}
