// Drives the system windows behind the layer's windows as a user would, in-process: the messages
// the system makes of a click or a key go through the same handling as theirs.

#include "platform/ui/backend.h"
#include "platform/ui/test_input.h"
#include "platform/win32/win32_backend.h"
#include "platform/win32/win32_system_testing.h"

#include <array>
#include <cstdio>

namespace sys = zorv::win32::testing;
using zorv::win32::HandleOf;

namespace
{
zorv::win32::Handle Control(CWnd& dialog, int id)
{
    CWnd* control = dialog.GetDlgItem(id);
    return control ? HandleOf(control->m_hWnd) : nullptr;
}

// A PNG with stored (uncompressed) deflate blocks: enough for a screenshot, no library needed.
class PngWriter
{
public:
    static bool Write(const char* path, int width, int height, const std::vector<DWORD>& rgb)
    {
        std::vector<unsigned char> raw;
        for (int y = 0; y < height; ++y)
        {
            raw.push_back(0); // no filter
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = rgb[static_cast<size_t>(y * width + x)];
                raw.push_back(static_cast<unsigned char>(pixel >> 16));
                raw.push_back(static_cast<unsigned char>(pixel >> 8));
                raw.push_back(static_cast<unsigned char>(pixel));
            }
        }
        std::vector<unsigned char> header;
        Be32(header, static_cast<std::uint32_t>(width));
        Be32(header, static_cast<std::uint32_t>(height));
        header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
        std::vector<unsigned char> zlib = {0x78, 0x01};
        for (size_t at = 0; at < raw.size() || at == 0; at += 65535)
        {
            const size_t length = std::min<size_t>(65535, raw.size() - at);
            zlib.push_back(at + length == raw.size() ? 1 : 0);
            zlib.push_back(static_cast<unsigned char>(length));
            zlib.push_back(static_cast<unsigned char>(length >> 8));
            zlib.push_back(static_cast<unsigned char>(~length));
            zlib.push_back(static_cast<unsigned char>(~length >> 8));
            zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at),
                        raw.begin() + static_cast<long>(at + length));
        }
        Be32(zlib, Adler32(raw));
        std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        Chunk(file, "IHDR", header);
        Chunk(file, "IDAT", zlib);
        Chunk(file, "IEND", {});
        FILE* out = std::fopen(path, "wb");
        if (!out)
            return false;
        const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
        return std::fclose(out) == 0 && written;
    }

private:
    static void Be32(std::vector<unsigned char>& out, std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(value >> shift));
    }
    static std::uint32_t Adler32(const std::vector<unsigned char>& data)
    {
        std::uint32_t a = 1, b = 0;
        for (const unsigned char byte : data)
        {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        return (b << 16) | a;
    }
    // CRC-32 (polynomial 0xEDB88320, reflected), as PNG chunks carry it.
    static std::uint32_t Crc32(const unsigned char* data, size_t size)
    {
        std::uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    }
    static void Chunk(std::vector<unsigned char>& out, const char* type,
                      const std::vector<unsigned char>& data)
    {
        Be32(out, static_cast<std::uint32_t>(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        Be32(out, Crc32(out.data() + start, out.size() - start));
    }
};
} // namespace

namespace UiInput
{
void Click(CWnd& dialog, int id)
{
    if (auto control = Control(dialog, id))
        sys::Click(control);
}

void Focus(CWnd& dialog, int id)
{
    auto window = HandleOf(dialog.m_hWnd);
    auto control = Control(dialog, id);
    if (window && control)
        sys::Focus(window, control);
}

int FocusedControl(CWnd& dialog)
{
    const zorv::win32::Handle focus = sys::Focused();
    if (!focus || !dialog.m_hWnd)
        return 0;
    for (HWND child : dialog.m_hWnd->children)
        if (HandleOf(child) == focus)
            return child->id;
    return 0;
}

void PressKey(CWnd& dialog, Key key, bool shift)
{
    const unsigned vk = key == Key::Escape  ? sys::KEY_ESCAPE
                        : key == Key::Enter ? sys::KEY_RETURN
                        : key == Key::F1    ? sys::KEY_F1
                        : key == Key::F10   ? sys::KEY_F10
                                            : sys::KEY_APPS;
    if (auto window = HandleOf(dialog.m_hWnd))
        sys::PressKey(window, vk, shift);
}

void RightClick(CWnd& dialog, int x, int y)
{
    if (auto window = HandleOf(dialog.m_hWnd))
        sys::RightClick(window, x, y);
}

void ClickCloseBox(CWnd& dialog)
{
    if (auto window = HandleOf(dialog.m_hWnd))
        sys::ClickCloseBox(window);
}

bool DropFiles(CWnd& dialog, const std::vector<CString>& paths)
{
    auto window = HandleOf(dialog.m_hWnd);
    return window && sys::DropFiles(window, paths);
}

CRect ControlRect(CWnd& dialog, int id)
{
    CRect rect;
    auto window = HandleOf(dialog.m_hWnd);
    auto control = Control(dialog, id);
    if (window && control)
    {
        long r[4];
        sys::ControlRect(window, control, r);
        rect.left = r[0];
        rect.top = r[1];
        rect.right = r[2];
        rect.bottom = r[3];
    }
    return rect;
}

bool IsDrawnAsDefault(CWnd& dialog, int id)
{
    auto control = Control(dialog, id);
    return control && sys::IsDefaultButton(control);
}

Pixels Render(CWnd& window)
{
    Pixels pixels;
    if (auto handle = HandleOf(window.m_hWnd))
        sys::Render(handle, pixels.width, pixels.height, pixels.rgb);
    return pixels;
}

bool SaveScreenshot(CWnd& window, const CString& path)
{
    auto handle = HandleOf(window.m_hWnd);
    Pixels pixels;
    return handle && sys::Grab(handle, pixels.width, pixels.height, pixels.rgb) &&
           PngWriter::Write(path.c_str(), pixels.width, pixels.height, pixels.rgb);
}
} // namespace UiInput
