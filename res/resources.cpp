// The program's resources as data. Dialog positions and sizes are in dialog units.

#include "res/resources.h"

#include "res/resource.h"
#include "zorv_version.h"

namespace
{
// Main dialog: no control is a default push button, so Enter outside a push button means OK.
constexpr ControlTemplate MAIN_CONTROLS[] = {
    {IDC_PROGRESS, "msctls_progress32", "", 7, 89, 261, 14, WS_BORDER},
    {IDC_STATUS, "Static", "%", 7, 112, 261, 26, SS_CENTER},
    {IDC_INPUT_FILE, "Edit", "", 15, 20, 245, 12,
     WS_VISIBLE | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP},
    {IDC_STATIC, "Static", "Input File:", 15, 7, 32, 8, WS_VISIBLE | SS_LEFT},
    {IDC_COMPRESS, "Button", "Compress", 82, 60, 50, 14,
     WS_VISIBLE | BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP},
    {IDC_DECOMPRESS, "Button", "Decompress", 142, 60, 50, 14,
     WS_VISIBLE | BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP},
    {IDC_STATIC, "Static", "Raw CD images split into data and mode, rejoined byte for byte", 7, 140,
     261, 8, WS_VISIBLE | SS_CENTER},
    {IDC_BROWSE, "Button", "Browse", 210, 37, 50, 14, WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP},
    {IDC_REMOVE_ZEROS, "Button", "Remove Trailing Zeros", 74, 42, 85, 10,
     WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP},
};

// Enter presses OK here, because it is the default push button, unlike in the main dialog. The
// icon control's text "128" is the value of IDR_MAINFRAME, and "1.2" is a literal that does not
// come from the ZORV_VERSION macros, so both have to be changed by hand when those values change.
constexpr ControlTemplate ABOUT_CONTROLS[] = {
    {IDC_STATIC, "Static", "128", 11, 17, 20, 20, WS_VISIBLE | SS_ICON},
    {IDC_STATIC, "Static", "ZORV Version 1.2", 40, 10, 119, 8, WS_VISIBLE | SS_LEFT},
    {IDC_STATIC, "Static", "Free software for raw CD images", 40, 25, 119, 8, WS_VISIBLE | SS_LEFT},
    {IDOK, "Button", "OK", 178, 7, 50, 14, WS_VISIBLE | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
};

// The extents have to leave room for the controls: in the main dialog the widest ones end at 7 +
// 261 = 268 of 275 and the lowest at 140 + 8 = 148 of 155, a margin of 7 both ways.
// WS_EX_APPWINDOW gives the main dialog a taskbar button.
constexpr DialogTemplate DIALOGS[] = {
    {IDD_ABOUTBOX, "About ZORV", 235, 55, "MS Sans Serif", 8,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, ABOUT_CONTROLS},
    {IDD_MAIN_DIALOG, "ZORV Compression", 275, 155, "MS Sans Serif", 8,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME,
     WS_EX_APPWINDOW, MAIN_CONTROLS},
};

// In a menu the ampersand is not shown as such but makes A the access key.
constexpr StringResource STRINGS[] = {
    {IDS_ABOUTBOX, "&About ZORV..."},
};

// A disc split in two: palette indices, '.' transparent.
const char* const ICON_32[] = {
    ".............000000.............", "..........000077770000..........",
    "........0077777777777700........", "......00777777777777777700......",
    ".....007777777777777777700......", "....0077f7777777777777700.......",
    "...007ffff77777777777700...00...", "...077fffff777777777700...000...",
    "..077fffffff7777777700...00660..", "..0777fffffff77777700...006660..",
    ".077777ffffff7777700...00666660.", ".0777777fff77888800...006666660.",
    ".07777777ff7880000...0066666660.", "007777777778800.....006666666600",
    "07777777777800.....0066666666660", "0777777777780......0866666666660",
    "0777777777780......0866666666660", "0777777777700.....00866666666660",
    "007777777700.....008866666666600", ".0777777700...0000886ee66666660.",
    ".077777700...00888866eee6666660.", ".07777700...0066666eeeeee666660.",
    "..077700...00666666eeeeeee6660..", "..07700...0066666666eeeeeee660..",
    "...000...006666666666eeeee660...", "...00...00666666666666eeee600...",
    ".......0066666666666666e6600....", "......006666666666666666600.....",
    "......00666666666666666600......", "........0066666666666600........",
    "..........000066660000..........", ".............000000.............",
};
// Drawn separately, not scaled down from ICON_32. Characters are hexadecimal digits into PALETTE:
// 'f' is entry 15, 0xFFFFFF, and '6' is 0x008080. Each of the 16 strings must keep its 16
// characters.
const char* const ICON_16[] = {
    "......0000......", "....00077000....", "...077777770....", "..077777770.....",
    ".077ff7770...00.", ".077f7780...060.", "00777700...06600", "0777780...066660",
    "077770...0866660", "00770...00666600", ".070...0866e660.", ".00...0666ee660.",
    ".....066666660..", "....066666660...", "....00066000....", "......0000......",
};

// The number is the side of the square in pixels and has to match the drawing: 32 goes with 32
// strings of 32 characters.
constexpr IconImage ICON_IMAGES[] = {{32, ICON_32}, {16, ICON_16}};
// Both sizes belong to one icon number, IDR_MAINFRAME.
constexpr IconResource ICONS[] = {{IDR_MAINFRAME, ICON_IMAGES}};

// The 16 standard colours, RGB.
constexpr DWORD PALETTE[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The numeric version and both version texts come from zorv_version.h, so they change together;
// the fourth numeric part is fixed at 0.
constexpr VersionInfo VERSION = {
    {ZORV_VERSION_MAJOR, ZORV_VERSION_MINOR, ZORV_VERSION_PATCH, 0},
    ZORV_VERSION_COMMAS,
    ZORV_VERSION_COMMAS,
    "ZORV Compression",
    "ZORV Compression",
    "ZORV",
    "ZORV developers",
    "Free software",
    0x0409,
    1200,
};

// Gathers the arrays above, which have static storage duration and so outlive any use of the
// table.
const ResourceTable TABLE = {DIALOGS, STRINGS, ICONS, PALETTE, &VERSION};
} // namespace

// The handle is simply the address of the constant table: nothing is loaded, repeated calls give
// the same value, and the caller has nothing to release.
HINSTANCE ZorvResources()
{
    return &TABLE;
}
