#pragma once

#include "platform/path_string.h"

namespace ostrevel::app {

// The text of the error report for an exception's message: the message with a
// full stop unless it ends in one, an empty line, then what OK and Cancel do.
PathString ErrorReportText(PathView message);

}  // namespace ostrevel::app
