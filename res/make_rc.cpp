// Writes the Windows program's resource script from the program's resources (resources.cpp), at
// build time on the build machine: dialog templates 100 and 102, the string table, icon 128 as an
// .ico file, the version information, and the application manifest. The Win32 backend creates
// its dialogs and loads its strings from these; the other backends read the same table directly.
// Usage: make_rc FOLDER  (writes zorv-gui.rc, zorv.ico and zorv-gui.manifest there)

#include "res/resource.h"
#include "res/resources.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, unsigned long value)
{
    Put16(out, static_cast<unsigned>(value & 0xFFFF));
    Put16(out, static_cast<unsigned>(value >> 16));
}

/// One image as an icon file holds it: a bitmap header of twice the height, the colour rows from
/// the bottom (4 bits per pixel after a 16-entry palette, or 32-bit BGRA), then the 1-bit mask
/// rows from the bottom; every row padded to 32 bits. A transparent pixel is colour 0 (black)
/// under a set mask bit, which leaves the screen as it is.
std::string IconBitmap(const IconImage& image, std::span<const DWORD, 16> palette, int bitCount)
{
    const int size = image.size;
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<unsigned long>(size));
    Put32(out, static_cast<unsigned long>(size * 2));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bitCount));
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    if (bitCount == 4)
    {
        for (const DWORD rgb : palette)
            Put32(out, rgb & 0xFFFFFF); // RGBQUAD: blue, green, red, 0
    }
    const size_t colorStride = static_cast<size_t>((size * bitCount + 31) / 32 * 4);
    for (int row = size - 1; row >= 0; --row)
    {
        std::string line;
        for (int column = 0; column < size; ++column)
        {
            const char ch = image.rows[row][column];
            const int index = ch == '.' ? 0 : PaletteIndex(ch);
            if (bitCount == 4)
            {
                if (column % 2 == 0)
                    line += static_cast<char>(index << 4);
                else
                    line.back() = static_cast<char>(line.back() | index);
                continue;
            }
            const DWORD rgb = ch == '.' ? 0 : palette[static_cast<size_t>(index)];
            Put32(line, (rgb & 0xFFFFFF) | (ch == '.' ? 0 : 0xFF000000ul));
        }
        line.resize(colorStride, '\0');
        out += line;
    }
    const int maskStride = (size + 31) / 32 * 4;
    for (int row = size - 1; row >= 0; --row)
    {
        std::string mask(static_cast<size_t>(maskStride), '\0');
        for (int column = 0; column < size; ++column)
            if (image.rows[row][column] == '.')
                mask[static_cast<size_t>(column / 8)] |= static_cast<char>(0x80 >> (column % 8));
        out += mask;
    }
    return out;
}

/// Every image of the icon in 16 colours first, the form every Windows shows, then again in 32
/// bits for the displays that prefer it.
std::string IconFile(const IconResource& icon, std::span<const DWORD, 16> palette)
{
    struct Entry
    {
        const IconImage* image;
        int bitCount;
        std::string bitmap;
    };
    std::vector<Entry> entries;
    for (const int bitCount : {4, 32})
        for (const IconImage& image : icon.images)
            entries.push_back({&image, bitCount, IconBitmap(image, palette, bitCount)});
    std::string out;
    Put16(out, 0);
    Put16(out, 1); // an icon
    Put16(out, static_cast<unsigned>(entries.size()));
    unsigned long offset = 6 + 16 * static_cast<unsigned long>(entries.size());
    for (const Entry& entry : entries)
    {
        const int size = entry.image->size;
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += static_cast<char>(entry.bitCount == 4 ? 16 : 0); // colours in the palette
        out += '\0';
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(entry.bitCount));
        Put32(out, static_cast<unsigned long>(entry.bitmap.size()));
        Put32(out, offset);
        offset += static_cast<unsigned long>(entry.bitmap.size());
    }
    for (const Entry& entry : entries)
        out += entry.bitmap;
    return out;
}

/// A resource script string: quotes doubled and backslashes escaped, as the resource compiler
/// reads them.
std::string Quoted(const char* text)
{
    std::string out = "\"";
    for (const char* p = text; *p; ++p)
    {
        if (*p == '"')
            out += "\"\"";
        else if (*p == '\\')
            out += "\\\\";
        else
            out += *p;
    }
    return out + "\"";
}

std::string Hex(unsigned long value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", value);
    return buffer;
}

/// A control's window class: the system's predefined ones by the numbers the resource compiler
/// gives them (the dialog manager reads either), any other by name.
std::string ClassOf(const ControlTemplate& control)
{
    constexpr std::pair<const char*, const char*> PREDEFINED[] = {
        {"Button", "0x0080"}, {"Edit", "0x0081"}, {"Static", "0x0082"}};
    for (const auto& [name, number] : PREDEFINED)
        if (std::strcmp(control.className, name) == 0)
            return number;
    return Quoted(control.className);
}

/// A dialog template as the resource compiler reads it, in the table's order and units. Only a
/// template with extended styles needs the extended form.
std::string DialogStatement(const DialogTemplate& dialog)
{
    // The dialog manager makes every control a child; CONTROL makes it visible unless told not.
    constexpr DWORD WS_CHILD = 0x40000000;
    const bool extended = dialog.exStyle != 0;
    std::string rc = std::to_string(dialog.id) + (extended ? " DIALOGEX " : " DIALOG ") + "0, 0, " +
                     std::to_string(dialog.cx) + ", " + std::to_string(dialog.cy) + "\nSTYLE " +
                     Hex(dialog.style) + "\n";
    if (extended)
        rc += "EXSTYLE " + Hex(dialog.exStyle) + "\n";
    rc += "CAPTION " + Quoted(dialog.caption) + "\nFONT " + std::to_string(dialog.pointSize) +
          ", " + Quoted(dialog.fontName) + "\nBEGIN\n";
    for (const ControlTemplate& control : dialog.controls)
    {
        // An icon static's text is the number of its icon, a resource of the same module.
        const std::string text = NamesIcon(control)
                                     ? std::to_string(std::strtoul(control.text, nullptr, 10))
                                     : Quoted(control.text ? control.text : "");
        std::string style = Hex(control.style | WS_CHILD);
        if (!(control.style & WS_VISIBLE))
            style += " | NOT " + Hex(WS_VISIBLE);
        rc += "  CONTROL " + text + ", " + std::to_string(control.id) + ", " + ClassOf(control) +
              ", " + style + ", " + std::to_string(control.x) + ", " + std::to_string(control.y) +
              ", " + std::to_string(control.cx) + ", " + std::to_string(control.cy) + "\n";
    }
    return rc + "END\n\n";
}

std::string StringTable(std::span<const StringResource> strings)
{
    std::string rc = "STRINGTABLE\nBEGIN\n";
    for (const StringResource& entry : strings)
        rc += "  " + std::to_string(entry.id) + ", " + Quoted(entry.text) + "\n";
    return rc + "END\n\n";
}

std::string ResourceScript(const ResourceTable& table, const std::string& folder)
{
    const VersionInfo& v = *table.version;
    char translation[16];
    std::snprintf(translation, sizeof translation, "%04x%04x", v.language, v.codePage);
    char buffer[256];
    // The table's texts are UTF-8.
    std::string rc = "// Written by make_rc from res/resources.cpp: do not edit.\n"
                     "#pragma code_page(65001)\n\n";
    for (const DialogTemplate& dialog : table.dialogs)
        rc += DialogStatement(dialog);
    if (!table.strings.empty())
        rc += StringTable(table.strings);
    rc += std::to_string(IDR_MAINFRAME) + " ICON " + Quoted((folder + "/zorv.ico").c_str()) + "\n";
    // 1 and 24: the program's own manifest (CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST).
    rc += "1 24 " + Quoted((folder + "/zorv-gui.manifest").c_str()) + "\n\n";
    std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d", v.fileVersion[0], v.fileVersion[1],
                  v.fileVersion[2], v.fileVersion[3]);
    // 0x40004: VOS_NT_WINDOWS32; 1: VFT_APP.
    rc += "1 VERSIONINFO\nFILEVERSION " + std::string(buffer) + "\nPRODUCTVERSION " + buffer +
          "\nFILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n";
    rc += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"" + std::string(translation) +
          "\"\n    BEGIN\n";
    const std::pair<const char*, const char*> values[] = {
        {"CompanyName", v.companyName},       {"FileDescription", v.fileDescription},
        {"FileVersion", v.fileVersionText},   {"InternalName", v.internalName},
        {"LegalCopyright", v.legalCopyright}, {"OriginalFilename", "zorv-gui.exe"},
        {"ProductName", v.productName},       {"ProductVersion", v.productVersionText},
    };
    for (const auto& [name, value] : values)
        rc += std::string("      VALUE ") + Quoted(name) + ", " + Quoted(value) + "\n";
    std::snprintf(buffer, sizeof buffer, "0x%04x, %u", v.language, v.codePage);
    rc += "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", " +
          std::string(buffer) + "\n  END\nEND\n";
    return rc;
}

/// Common controls 6 (the system's current look) and DPI awareness (the system scales the
/// template font itself, instead of stretching a bitmap of the window).
std::string Manifest(const VersionInfo& v)
{
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", v.fileVersion[0], v.fileVersion[1],
                  v.fileVersion[2], v.fileVersion[3]);
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name=")") +
           v.internalName + R"(.zorv-gui" version=")" + version + R"(" />
  <description>)" +
           v.fileDescription +
           R"(</description>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*" />
    </dependentAssembly>
  </dependency>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>
    </windowsSettings>
  </application>
</assembly>
)";
}

bool WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
    out.close();
    if (!out)
        std::fprintf(stderr, "make_rc: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_rc FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const ResourceTable& table = *ZorvResources();
    const IconResource* icon = nullptr;
    for (const IconResource& entry : table.icons)
        if (entry.id == IDR_MAINFRAME)
            icon = &entry;
    if (!icon || !table.version)
    {
        std::fprintf(stderr, "make_rc: the resources have no icon %d or no version\n",
                     IDR_MAINFRAME);
        return 1;
    }
    const bool written = WriteFile(folder + "/zorv.ico", IconFile(*icon, table.palette)) &&
                         WriteFile(folder + "/zorv-gui.manifest", Manifest(*table.version)) &&
                         WriteFile(folder + "/zorv-gui.rc", ResourceScript(table, folder));
    return written ? 0 : 1;
}
