/*
 * Gives the abstract player interface its destructor, outside the header.
 */
#include "ToolWindows/Media/TrimPlayer.h"

namespace tovi {

TrimPlayer::~TrimPlayer() = default;

} // namespace tovi
