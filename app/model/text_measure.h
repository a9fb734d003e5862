#pragma once

#include <functional>

#include "platform/path_string.h"

namespace ostrevel::app {

// How wide a text is on one line, in pixels of the font it is shown in.
using MeasureWidth = std::function<int(const PathString& text)>;

}  // namespace ostrevel::app
