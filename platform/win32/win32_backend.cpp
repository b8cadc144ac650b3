// The Win32 backend, the layer's side: each dialog is a real Windows dialog built by the system's
// dialog manager from the program's own dialog template resource (written at build time from the
// table in res/, so the layout has one description), with the system's controls, loop, boxes and
// timers; strings come from the program's string table. The calls into Windows are in
// win32_system.cpp.

#include "platform/win32/win32_backend.h"

#include "platform/ui/backend.h"
#include "platform/win32/win32_system.h"

#include <memory>
#include <vector>

struct HICON__
{
    zorv::win32::Handle big;   ///< the image of SM_CXICON pixels
    zorv::win32::Handle small; ///< the image of SM_CXSMICON pixels
};

struct HDC__
{
    zorv::win32::Handle dc;
    zorv::win32::Handle window;
};

namespace zorv::ui
{
namespace
{
/// What every window of the backend does the same way.
template <class Base> class Win32Window : public Base, public win32::WindowHandle
{
public:
    explicit Win32Window(win32::Handle handle) : m_handle(handle) {}

    win32::Handle Handle() const override { return m_handle; }

    void SetText(const CString& text) override { win32::SetText(m_handle, text); }
    CString GetText() const override { return win32::GetText(m_handle); }
    void Enable(bool enable) override { win32::Enable(m_handle, enable); }
    bool IsEnabled() const override { return win32::IsEnabled(m_handle); }
    void Show(bool show) override { win32::Show(m_handle, show); }
    bool IsVisible() const override { return win32::HasVisibleStyle(m_handle); }
    RECT ClientRect() const override
    {
        RECT rect;
        win32::ClientSize(m_handle, rect.right, rect.bottom);
        return rect;
    }

protected:
    win32::Handle m_handle;
};

class Win32Control final : public Win32Window<NativeWindow>
{
public:
    using Win32Window::Win32Window;

    int GetCheck() const override
    {
        return win32::IsChecked(m_handle) ? BST_CHECKED : BST_UNCHECKED;
    }

    /// The control takes int: a range beyond it is scaled down by a power of two.
    void SetProgressRange(DWORD low, DWORD high) override
    {
        m_shift = 0;
        while ((high >> m_shift) > 0x7FFFFFFFu)
            ++m_shift;
        win32::SetProgressRange(m_handle, static_cast<int>(low >> m_shift),
                                static_cast<int>(high >> m_shift));
    }
    void SetProgressPos(DWORD pos) override
    {
        win32::SetProgressPos(m_handle, static_cast<int>(pos >> m_shift));
    }

    void SetImage(HICON icon) override
    {
        win32::SetStaticIcon(m_handle, icon ? icon->big : nullptr);
    }

private:
    int m_shift = 0;
};

class Win32Dialog final : public Win32Window<NativeDialog>, private win32::DialogSink
{
public:
    /// The dialog from the program's template of the same number. The layer knows the controls
    /// by their place in `tmpl`: a template whose controls differ (in number, order or ids) is
    /// refused, so that no control stands in for another.
    Win32Dialog(HWND hWnd, const DialogTemplate& tmpl) : Win32Window(nullptr), m_hWnd(hWnd)
    {
        m_handle = win32::CreateDialogFromResource(tmpl.id, this);
        if (!m_handle)
            return;
        m_controls = win32::ControlsOf(m_handle);
        bool same = m_controls.size() == tmpl.controls.size();
        for (size_t i = 0; same && i < m_controls.size(); ++i)
            same = static_cast<WORD>(win32::ControlId(m_controls[i])) ==
                   static_cast<WORD>(tmpl.controls[i].id);
        if (!same)
        {
            win32::DestroyDialog(m_handle);
            m_handle = nullptr;
            m_controls.clear();
        }
    }

    ~Win32Dialog() override
    {
        if (m_handle)
            win32::DestroyDialog(m_handle);
    }

    std::unique_ptr<NativeWindow> TakeControl(int index) override
    {
        const auto at = static_cast<size_t>(index);
        return std::make_unique<Win32Control>(at < m_controls.size() ? m_controls[at] : nullptr);
    }

    void AcceptFiles(bool accept) override { win32::AcceptFiles(m_handle, accept); }

    int RunModal(const std::function<void()>& whenRunning) override
    {
        m_whenRunning = whenRunning;
        return win32::RunModal(m_handle);
    }

    void EndModal(int result) override { win32::EndModal(m_handle, result); }
    bool StartTimer(UINT_PTR id, UINT elapse) override
    {
        return win32::StartTimer(m_handle, id, elapse);
    }
    void StopTimer(UINT_PTR id) override { win32::StopTimer(m_handle, id); }

    void SetIcon(bool big, HICON icon) override
    {
        win32::SetWindowIcon(m_handle, big, icon ? (big ? icon->big : icon->small) : nullptr);
    }
    void Minimize() override { win32::Minimize(m_handle); }
    void Restore() override { win32::Restore(m_handle); }
    bool IsMinimized() const override { return win32::IsMinimized(m_handle); }
    void SystemCommand(UINT command, LPARAM lParam) override
    {
        win32::DefaultSystemCommand(m_handle, command, lParam);
    }
    void SystemMenuAppended(const MenuItemData& item) override
    {
        win32::AppendSystemMenu(m_handle, (item.flags & MF_SEPARATOR) != 0, item.id, item.text);
    }
    void EraseIconBackground(HDC hDC) override { win32::EraseBackground(m_handle, hDC->dc); }

private:
    std::intptr_t Message(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        const LRESULT result = Deliver(m_hWnd, message, wParam, lParam);
        // The system asks for an icon of its own, not the layer's.
        if (message == WM_QUERYDRAGICON)
        {
            const auto icon = reinterpret_cast<HICON>(result);
            return icon ? reinterpret_cast<std::intptr_t>(icon->big) : 0;
        }
        return result;
    }

    void FilesDropped(const std::vector<CString>& paths) override
    {
        HDROP__ drop{paths};
        Deliver(m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
    }

    void ContextMenu(bool atMouse, int x, int y) override
    {
        OfferSystemMenu(m_hWnd, atMouse, x, y);
    }

    void LoopStarted() override
    {
        if (m_whenRunning)
            m_whenRunning();
    }

    HWND m_hWnd;
    std::vector<win32::Handle> m_controls;
    std::function<void()> m_whenRunning;
};

class Win32WindowSystem final : public Backend
{
public:
    void Init(int&, char**) override { win32::InitSystem(); }

    void Term() override
    {
        for (const auto& icon : m_icons)
        {
            win32::DestroyIcon(icon->big);
            win32::DestroyIcon(icon->small);
        }
        m_icons.clear();
    }

    int RunMessageLoop() override { return win32::RunMessageLoop(); }
    // No WatchSessionEnd: Windows itself sends each top-level window WM_ENDSESSION before the
    // session ends.

    std::unique_ptr<NativeDialog> CreateDialogWindow(HWND hWnd, const DialogTemplate& tmpl) override
    {
        return std::make_unique<Win32Dialog>(hWnd, tmpl);
    }

    std::optional<CString> ModuleString(UINT id) override { return win32::LoadResourceString(id); }

    int ShowMessageBox(HWND owner, const MessageBoxRequest& request) override
    {
        return win32::ShowBox(win32::HandleOf(owner), request.text, request.caption,
                              request.buttons == BoxButtons::YesNo ? win32::BoxKind::YesNo
                                                                   : win32::BoxKind::Ok,
                              request.defaultButton == IDNO);
    }

    std::optional<CString> ShowOpenFileDialog(
        HWND owner, const CString& /*title*/,
        const std::vector<CFileDialog::Filter>& filters) override
    {
        std::vector<std::pair<CString, CString>> filter;
        for (const CFileDialog::Filter& entry : filters)
        {
            CString patterns;
            for (const CString& pattern : entry.patterns)
                patterns += (patterns.IsEmpty() ? "" : ";") + pattern.str();
            filter.emplace_back(entry.name, patterns);
        }
        return win32::OpenFileDialog(win32::HandleOf(owner), filter);
    }

    UINT TrackPopupMenu(HWND owner, const HMENU__& /*menu*/, bool atMouse, int x, int y) override
    {
        // The system menu has what the layer's has (the program's items were appended to both),
        // as the system shows it.
        return win32::TrackSystemMenu(win32::HandleOf(owner), atMouse, x, y);
    }

    HICON CreateIcon(const IconResource& resource, std::span<const DWORD, 16> palette) override
    {
        auto icon = std::make_unique<HICON__>();
        for (const IconImage& image : resource.images)
        {
            auto pixels = [&]
            { return win32::CreateIconFromPixels(image.size, IconPixels(image, palette)); };
            if (image.size == GetSystemMetric(SM_CXICON) || (!icon->big && image.size >= 32))
                icon->big = pixels();
            else if (image.size == GetSystemMetric(SM_CXSMICON) || !icon->small)
                icon->small = pixels();
        }
        m_icons.push_back(std::move(icon));
        return m_icons.back().get();
    }

    int GetSystemMetric(int index) const override { return win32::SystemMetric(index); }

    HDC BeginPaint(HWND hWnd) override
    {
        const win32::Handle window = hWnd->dialog ? win32::HandleOf(hWnd) : nullptr;
        const win32::Handle dc = window ? win32::BeginPaint(window) : nullptr;
        return dc ? new HDC__{dc, window} : nullptr;
    }

    void EndPaint(HWND, HDC hDC) override
    {
        win32::EndPaint(hDC->window, hDC->dc);
        delete hDC;
    }

    bool DrawIcon(HDC hDC, int x, int y, HICON icon) override
    {
        return icon->big && win32::DrawIcon(hDC->dc, x, y, icon->big);
    }

private:
    std::vector<std::unique_ptr<HICON__>> m_icons;
};
} // namespace

Backend& Win32Backend()
{
    // Made on first use and never destroyed: nothing at exit runs after the system's windows.
    static Backend* const backend = new Win32WindowSystem;
    return *backend;
}
} // namespace zorv::ui

zorv::win32::Handle zorv::win32::HandleOf(HWND hWnd)
{
    if (!zorv::ui::IsLiveWindow(hWnd))
        return nullptr;
    auto* window = dynamic_cast<const WindowHandle*>(hWnd->native.get());
    return window ? window->Handle() : nullptr;
}
