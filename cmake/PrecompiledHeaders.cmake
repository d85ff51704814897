# Precompiled headers: the Qt, standard and GoogleTest headers most files include,
# parsed once per target instead of once per file. The core library, the widget
# library and one target of each test kind (core, widgets) precompile them; every
# other test executable reuses the set of its kind (tovi_use_test_pch).
# -DTOVI_PCH=OFF builds without them, to find a file that misses an include.
option(TOVI_PCH "Precompile the headers most files include" ON)
# clang records the times of a precompiled header's inputs, and refuses a copy
# that ccache hands to another build folder, whose configure wrote them anew.
if(TOVI_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

set(TOVI_PCH_CORE
    <algorithm>
    <atomic>
    <cmath>
    <functional>
    <memory>
    <mutex>
    <optional>
    <thread>
    <vector>
    <QByteArray>
    <QDir>
    <QFile>
    <QFileInfo>
    <QHash>
    <QImage>
    <QList>
    <QObject>
    <QPainter>
    <QRegularExpression>
    <QString>
    <QStringList>)
set(TOVI_PCH_UI
    ${TOVI_PCH_CORE}
    <QApplication>
    <QHBoxLayout>
    <QLabel>
    <QPainterPath>
    <QVBoxLayout>
    <QWidget>)
set(TOVI_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# tovi_precompile(<target> CORE|UI [TEST])
function(tovi_precompile target kind)
  if(NOT TOVI_PCH)
    return()
  endif()
  set(headers ${TOVI_PCH_${kind}})
  if(ARGN STREQUAL "TEST")
    list(APPEND headers ${TOVI_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# tovi_reuse_pch(<target> <donor>): compiles with the donor's precompiled headers;
# the two must share compiler flags.
function(tovi_reuse_pch target donor)
  if(TOVI_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
