/*
 * Records what the program tells the taskbar during a run and checks the order of it. A fake
 * taskbar is registered with COM under the real one's class id, so the program's progress calls
 * reach it and are written to a log as short texts. The tests hold the run at a chosen file, read
 * the log, then let the run go on. The fixture owns the fakes whatever their reference counts say,
 * so the form and the COM registration have to go before them.
 */
#include <windows.h>
#include <shobjidl.h>

#include <mutex>

#include "held_file_system.h"
#include "main_window_fixture.h"
#include "platform/win32/unique_handle.h"
#include "vpk/vpk_test_writer.h"

namespace ostrevel::test {
namespace {

// What the program told the taskbar, in order: a state, or a value as "done/total".
class TaskbarLog {
public:
    void Add(std::wstring entry) {
        const std::lock_guard guard(lock_);
        entries_.push_back(std::move(entry));
    }
    // Hands out a copy made under the lock, so a test can walk it while further calls are being
    // logged.
    std::vector<std::wstring> Entries() const {
        const std::lock_guard guard(lock_);
        return entries_;
    }
    // Before the first call there is no entry and the result is empty, so a test can poll this
    // from the start.
    std::wstring Last() const {
        const std::lock_guard guard(lock_);
        return entries_.empty() ? std::wstring() : entries_.back();
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex lock_;
    std::vector<std::wstring> entries_;
};

// The states are flag values, so a combination or an unknown one matches no case and becomes "?",
// which equals no entry a test expects.
std::wstring StateName(TBPFLAG state) {
    switch (state) {
        case TBPF_NOPROGRESS:
            return L"none";
        case TBPF_INDETERMINATE:
            return L"moving";
        case TBPF_NORMAL:
            return L"normal";
        case TBPF_ERROR:
            return L"red";
        case TBPF_PAUSED:
            return L"paused";
    }
    return L"?";
}

// COM objects are released through their interface, never deleted through it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The taskbar as COM hands it to this process: a class registered for
// CLSID_TaskbarList in the test's own apartment, which CoCreateInstance finds
// before any other. Wine's taskbar keeps no state to read back.
class FakeTaskbar final : public ITaskbarList3 {
public:
    // Keeps a reference to the log, which therefore has to outlive this object.
    FakeTaskbar(TaskbarLog& log, HWND button) : log_(log), button_(button) {}

    // The interfaces accepted form a single chain of inheritance, so one pointer serves for all of
    // them. Any other id gets a null pointer and E_NOINTERFACE, as COM demands.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == IID_IUnknown || id == IID_ITaskbarList || id == IID_ITaskbarList2 ||
            id == IID_ITaskbarList3) {
            *object = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // Reaching zero deletes nothing: the object belongs to the fixture's unique_ptr, and the count
    // is there to give callers a plausible answer.
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    // This and the other calls that are not about progress succeed without a trace, so the log
    // holds nothing but states and values.
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done,
                                               ULONGLONG total) override {
        // For 1 of 3 the entry is "1/3", or "(wrong window) 1/3" if the call names a window other
        // than the application's; the prefix makes the tests' comparisons fail.
        log_.Add(Of(window) + std::to_wstring(done) + L"/" + std::to_wstring(total));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG state) override {
        log_.Add(Of(window) + StateName(state));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

private:
    // Only the button the taskbar shows, the application's window, counts.
    std::wstring Of(HWND window) const { return window == button_ ? L"" : L"(wrong window) "; }

    TaskbarLog& log_;
    HWND button_;
    // Starts at one for the fixture that owns the object.
    ULONG references_ = 1;
};

// Gives out the same FakeTaskbar at each request instead of making a new one, so calls through any
// pointer obtained here end in one log.
class FakeTaskbarFactory final : public IClassFactory {
public:
    explicit FakeTaskbarFactory(FakeTaskbar& taskbar) : taskbar_(taskbar) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (id == IID_IUnknown || id == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            // No reference is counted here, since AddRef and Release of the factory do nothing.
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Constant answers are enough, as the fixture decides how long the factory lives; neither is
    // zero, which would say the object is gone.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // QueryInterface adds the caller's reference and turns down an interface the fake does not
        // have.
        return taskbar_.QueryInterface(id, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(WINBOOL) override { return S_OK; }

private:
    FakeTaskbar& taskbar_;
};

#pragma GCC diagnostic pop

class Taskbar : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        taskbar_ = std::make_unique<FakeTaskbar>(log_, application_.Handle());
        factory_ = std::make_unique<FakeTaskbarFactory>(*taskbar_);
        // COM keeps the factory pointer from here until the class is revoked. REGCLS_MULTIPLEUSE
        // lets the one registration answer any number of requests.
        ASSERT_HRESULT_SUCCEEDED(::CoRegisterClassObject(
            CLSID_TaskbarList, factory_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_));
    }
    // The form lets go of the taskbar before the taskbar goes.
    void TearDown() override {
        form_.reset();
        ::CoRevokeClassObject(cookie_);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // factory goes before the taskbar it refers to, and the taskbar before the log.
    TaskbarLog log_;
    std::unique_ptr<FakeTaskbar> taskbar_;
    std::unique_ptr<FakeTaskbarFactory> factory_;
    DWORD cookie_ = 0;
};

TEST_F(Taskbar, MovesWhileAFolderIsSearchedAndClearsAtTheEnd) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    // Set up before the drop, so the run cannot get past the file before the hold is in place.
    HeldFile held(L"a.vtf");
    Drop({tree_.RootPath()});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());
    EXPECT_EQ(log_.Last(), L"moving");
    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    // Compares the whole log: a repeated state, or any value sent while a folder is searched,
    // would fail here.
    EXPECT_EQ(log_.Entries(), (std::vector<std::wstring>{L"moving", L"none"}));
}

TEST_F(Taskbar, FillsAsNamedFilesAreCheckedAndTurnsRedOnAFailureUntilTheReportIsAnswered) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    tree_.WriteFile("b.vtf", VtfFile(5));
    tree_.WriteFile("c.vtf", VtfFile(5));
    // Opened with share mode 0, so the program cannot open c.vtf and the run fails on its third
    // file.
    const platform::UniqueFileHandle holder(::CreateFileW(tree_.PathOf("c.vtf").c_str(),
                                                          GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    std::vector<std::wstring> duringReport;
    {
        HeldFile held(L"b.vtf");
        Drop({tree_.PathOf("a.vtf"), tree_.PathOf("b.vtf"), tree_.PathOf("c.vtf")});
        ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
        ASSERT_TRUE(held.WaitUntilHeld());
        // a.vtf is done and b.vtf is held, hence one of three. The value is waited for because a
        // timer sends it, some time after the file is done.
        ASSERT_TRUE(PumpUntil([&] { return log_.Last() == L"1/3"; })) << ToUtf8(log_.Last());
        // In place before the run is let go, since the report may come up at once. The log is
        // copied before OK is clicked, so duringReport shows what the taskbar had been told while
        // the report was still open.
        DialogDriver reportDriver(FormWindow(), [&](HWND dialog) {
            duringReport = log_.Entries();
            ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        held.Release();
        ASSERT_TRUE(PumpUntil([&] { return reportDriver.Found() && !RunInProgress(); }));
    }
    const std::vector<std::wstring> entries = log_.Entries();
    // At least the first state, one value, red and the final clearing.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0], L"normal");
    // The share of files checked only grows; whether 0/3 is ever shown is up
    // to the timer that samples it.
    int shown = -1;
    for (const std::wstring& entry : entries) {
        // Picks the values out of the states: "red" has three characters too, but no slash. A
        // repeated value passes, a smaller one does not, so 1/3, 1/3, 2/3 is accepted.
        if (entry.size() == 3 && entry[1] == L'/' && entry[2] == L'3') {
            EXPECT_GE(entry[0] - L'0', shown) << ToUtf8(entry);
            shown = entry[0] - L'0';
        }
    }
    EXPECT_GE(shown, 1);
    // Red by the time the report is up, cleared only once it has been answered.
    EXPECT_NE(std::find(duringReport.begin(), duringReport.end(), L"red"), duringReport.end());
    // Shows that the clearing came after the answer, as the log had no "none" while the report was
    // up.
    EXPECT_EQ(std::find(duringReport.begin(), duringReport.end(), L"none"), duringReport.end());
    EXPECT_EQ(entries.back(), L"none");
}

// An archive among the files named counts as far as its textures are done:
// a file and an archive given, the file done and two of the archive's five
// textures, is seven tenths. The test stands in for the engine's count, with
// the run held inside the archive.
TEST_F(Taskbar, FillsAsTheTexturesOfANamedArchiveAreChecked) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    VpkTestSet set;
    set.entries = {{"materials/t.vtf", VtfFile(5, 100), false, 0, 0}};
    WriteVpk(tree_, "pak01_dir.vpk", set);
    // Holds the run at the file with the archive's data, not at the directory file that is
    // dropped, so the run is already inside the archive when it stops.
    HeldFile held(L"pak01_000.vpk");
    Drop({tree_.PathOf("a.vtf"), tree_.PathOf("pak01_dir.vpk")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());
    // One of the two things named is done; the archive adds nothing yet.
    ASSERT_TRUE(PumpUntil([&] { return log_.Last() == L"1/2"; })) << ToUtf8(log_.Last());
    // The archive is one of two things named, and 2 of its 5 textures are done: (1 + 2/5) / 2 =
    // 7/10.
    Form().CurrentRun().OnArchiveProgress(2, 5);
    ASSERT_TRUE(PumpUntil([&] { return log_.Last() == L"7/10"; })) << ToUtf8(log_.Last());
    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(log_.Last(), L"none");
}

}  // namespace
}  // namespace ostrevel::test
