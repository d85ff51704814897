#pragma once

#include "Foundation/FileTool.h"

#include <QPoint>
#include <QStringList>

namespace tovi {

class ConversionRunner;

// The tools that open no window but run as requests of the conversion queue,
// with its progress card, result toast and Cancel.
namespace ToolJobs {

// Whether the tool runs in the queue.
bool isQueued(FileTool tool);

// Queues the tool's request for the files near the point: Combine PDF as one
// job of every file in drop order, Mute as one job per video. Nothing for no
// files or a tool that opens a window; returns whether a request was queued.
bool queue(ConversionRunner &runner, FileTool tool, const QStringList &paths, const QPoint &near);

} // namespace ToolJobs
} // namespace tovi
