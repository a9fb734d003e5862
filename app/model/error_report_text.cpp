#include "error_report_text.h"

namespace ostrevel::app {

PathString ErrorReportText(PathView message) {
    PathString text(message);
    if (!text.empty() && !text.ends_with(OSTREVEL_PATH('.'))) {
        text += OSTREVEL_PATH('.');
    }
    text += OSTREVEL_PATH(
        "\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
        "Press Cancel to kill the program.");
    return text;
}

}  // namespace ostrevel::app
