#pragma once

// The program's resources as plain data: dialog templates in dialog units, strings, icons and
// version information. The program hands its table to the layer with AfxSetResourceHandle.

#include "platform/ui/ui_types.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

/// One control of a dialog template; `className` is "Button", "Static", "Edit" or
/// "msctls_progress32", and `style` says which kind of that class it is.
struct ControlTemplate
{
    int id;
    const char* className;
    const char* text;
    short x, y, cx, cy;
    DWORD style;
};

/// Whether the control is an icon static, whose text names its icon resource by number ("128").
inline bool NamesIcon(const ControlTemplate& control)
{
    return std::strcmp(control.className, "Static") == 0 && (control.style & 0x0F) == SS_ICON;
}

/// A dialog template. Positions and sizes are dialog units: x in quarters and y in eighths of
/// the template font's base units.
struct DialogTemplate
{
    UINT id;
    const char* caption;
    short cx, cy;
    const char* fontName;
    int pointSize;
    DWORD style;
    DWORD exStyle;
    std::span<const ControlTemplate> controls;
};

struct StringResource
{
    UINT id;
    const char* text;
};

/// One image of an icon: `size` rows of `size` characters, each an index into the 16-colour
/// palette ('0'-'9', 'a'-'f') or '.' for transparent.
struct IconImage
{
    int size;
    const char* const* rows;
};

/// The palette index of one character of an icon row other than '.'.
constexpr int PaletteIndex(char ch)
{
    return (ch >= 'a' ? ch - 'a' + 10 : ch - '0') & 15;
}

struct IconResource
{
    UINT id;
    std::span<const IconImage> images;
};

struct VersionInfo
{
    WORD fileVersion[4];
    const char* fileVersionText;
    const char* productVersionText;
    const char* fileDescription;
    const char* productName;
    const char* internalName;
    const char* companyName;
    const char* legalCopyright;
    WORD language; ///< 0x0409: U.S. English
    WORD codePage; ///< 1200: Unicode
};

struct ResourceTable
{
    std::span<const DialogTemplate> dialogs;
    std::span<const StringResource> strings;
    std::span<const IconResource> icons;
    /// RGB of palette indices 0 to 15.
    std::span<const DWORD, 16> palette;
    const VersionInfo* version;
};

/// Installs the resources that templates, strings and icons are loaded from.
void AfxSetResourceHandle(HINSTANCE instance);
HINSTANCE AfxGetResourceHandle();

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id);
const IconResource* FindIconResource(HINSTANCE instance, UINT id);

/// The pixels of `image` as 0xAARRGGBB, rows from the top: opaque palette colours, and '.'
/// fully transparent.
std::vector<std::uint32_t> IconPixels(const IconImage& image, std::span<const DWORD, 16> palette);
