// Writes the Windows program's resource script from the program's resources (resources.cpp), at
// build time on the build machine: icon 128 as an .ico file, the version information, and the
// application manifest. The dialogs are built from the same table at run time.
// Usage: make_rc FOLDER  (writes zorv-gui.rc, zorv.ico and zorv-gui.manifest there)

#include "res/resource.h"
#include "res/resources.h"

#include <cstdio>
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

/// One image as an icon file holds it: a bitmap header of twice the height, the 32-bit BGRA
/// rows from the bottom, then the 1-bit mask rows (padded to 32 bits) from the bottom.
std::string IconBitmap(const IconImage& image, std::span<const DWORD, 16> palette)
{
    const int size = image.size;
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<unsigned long>(size));
    Put32(out, static_cast<unsigned long>(size * 2));
    Put16(out, 1);
    Put16(out, 32);
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    for (int row = size - 1; row >= 0; --row)
    {
        for (int column = 0; column < size; ++column)
        {
            const char ch = image.rows[row][column];
            const int index = ch >= 'a' ? ch - 'a' + 10 : ch - '0';
            const DWORD rgb = ch == '.' ? 0 : palette[static_cast<size_t>(index & 15)];
            out += static_cast<char>(rgb & 0xFF);
            out += static_cast<char>((rgb >> 8) & 0xFF);
            out += static_cast<char>((rgb >> 16) & 0xFF);
            out += static_cast<char>(ch == '.' ? 0 : 0xFF);
        }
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

std::string IconFile(const IconResource& icon, std::span<const DWORD, 16> palette)
{
    std::string out;
    Put16(out, 0);
    Put16(out, 1); // an icon
    Put16(out, static_cast<unsigned>(icon.images.size()));
    std::vector<std::string> bitmaps;
    for (const IconImage& image : icon.images)
        bitmaps.push_back(IconBitmap(image, palette));
    unsigned long offset = 6 + 16 * static_cast<unsigned long>(icon.images.size());
    for (size_t i = 0; i < icon.images.size(); ++i)
    {
        const int size = icon.images[i].size;
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += '\0'; // no palette
        out += '\0';
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<unsigned long>(bitmaps[i].size()));
        Put32(out, offset);
        offset += static_cast<unsigned long>(bitmaps[i].size());
    }
    for (const std::string& bitmap : bitmaps)
        out += bitmap;
    return out;
}

/// A resource script string: quotes doubled, as the resource compiler reads them.
std::string Quoted(const char* text)
{
    std::string out = "\"";
    for (const char* p = text; *p; ++p)
        out += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    return out + "\"";
}

std::string ResourceScript(const VersionInfo& v, const std::string& folder)
{
    char translation[16];
    std::snprintf(translation, sizeof translation, "%04x%04x", v.language, v.codePage);
    char buffer[256];
    std::string rc = "// Written by make_rc from res/resources.cpp: do not edit.\n";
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
                         WriteFile(folder + "/zorv-gui.rc", ResourceScript(*table.version, folder));
    return written ? 0 : 1;
}
