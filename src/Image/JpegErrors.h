#pragma once

// For code that calls libjpeg itself.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tovi::JpegErrors {

// libjpeg's errors, and its warnings (a damaged stream), end the work through
// the jump; libjpeg code has no C++ objects to unwind.
struct Errors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors *>(info->err)->jump, 1);
}

inline void onMessage(j_common_ptr info, int level)
{
    if (level < 0)
        fail(info);
}

inline void dropMessage(j_common_ptr) {}

// The manager set up to jump on any error or warning, for a struct's `err`.
inline jpeg_error_mgr *install(Errors &errors)
{
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = fail;
    errors.manager.emit_message = onMessage;
    errors.manager.output_message = dropMessage;
    return &errors.manager;
}

} // namespace tovi::JpegErrors
