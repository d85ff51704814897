#pragma once

// The tool window framework in one include: the window controller, the chrome,
// the controls, the filmstrip and the colour panel.

#include "ToolWindows/Framework/ColorPanel.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/EditorWindowController.h"
