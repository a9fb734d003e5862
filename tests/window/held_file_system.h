#pragma once

#include <string>

namespace ostrevel::test {

// The window's runs in the tests go through the native file system, which a
// test can make wait before it opens the file of a given name: the run is
// then held at a known file, with every file before it done, for as long as
// the test needs, without a race.
class HeldFile {
public:
    explicit HeldFile(std::wstring name);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // True once the run waits at the file.
    bool WaitUntilHeld();
    void Release();
};

// The same for the search: the run waits before it opens the `nth` folder
// (the folder it was given is the first).
class HeldFolder {
public:
    explicit HeldFolder(int nth);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool WaitUntilHeld();
    void Release();
    // Folders the runs have opened, or begun to open, since the program started.
    static int FoldersOpened();
};

}  // namespace ostrevel::test
