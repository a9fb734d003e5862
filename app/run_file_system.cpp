#include "background_run.h"

namespace ostrevel::app {

platform::FileSystem& RunFileSystem() {
    return platform::NativeFileSystem();
}

}  // namespace ostrevel::app
