#include "Platform/DesktopAppearance.h"
