/*
 * Translates Qt's modifiers bit by bit and drops others, such as the keypad's: Control with Alt
 * gives 0x40000 | 0x80000 = 0xC0000.
 */
#include "Foundation/ModifierFlags.h"

namespace tovi {

ModifierFlags ModifierBits::fromQt(Qt::KeyboardModifiers modifiers)
{
    ModifierFlags flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= shift;
    if (modifiers & Qt::ControlModifier)
        flags |= control;
    if (modifiers & Qt::AltModifier)
        flags |= option;
    if (modifiers & Qt::MetaModifier)
        flags |= command;
    return flags;
}

} // namespace tovi
