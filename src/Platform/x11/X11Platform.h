#pragma once

#include "Platform/QtPlatform.h"

namespace tovi {

// The X11 backend: Qt's answers plus what only the X server knows.
class X11Platform : public QtPlatform
{
public:
    // The backend when Qt runs on xcb, none otherwise.
    static X11Platform *instance();

    bool compositorRuns() const override;
};

} // namespace tovi
