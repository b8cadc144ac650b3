// The program's resources: the table AfxSetResourceHandle installs, looked up by number, and the
// icons made from it by the backend in force.

#include "platform/ui/resources.h"

#include "platform/ui/backend.h"
#include "platform/ui/layer_private.h"

#include <map>

namespace
{
// The application object's constructor reaches this before main(), from another translation
// unit: a plain pointer is constant-initialised, the icon cache is built on first use.
constinit HINSTANCE g_resources = nullptr;

/// Icons loaded from the program's resources, by id; they live as long as the backend.
std::map<UINT, HICON>& LoadedIcons()
{
    static std::map<UINT, HICON> icons;
    return icons;
}

const char* LookUpString(UINT id)
{
    if (!g_resources)
        return nullptr;
    for (const auto& entry : g_resources->strings)
        if (entry.id == id)
            return entry.text;
    return nullptr;
}
} // namespace

void AfxSetResourceHandle(HINSTANCE instance)
{
    g_resources = instance;
    LoadedIcons().clear();
    SetStringResourceLookup(instance ? &LookUpString : nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    return g_resources;
}

void zorv::ui::ForgetLoadedIcons()
{
    LoadedIcons().clear();
}

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id)
{
    if (!instance)
        return nullptr;
    for (const auto& dialog : instance->dialogs)
        if (dialog.id == id)
            return &dialog;
    return nullptr;
}

const IconResource* FindIconResource(HINSTANCE instance, UINT id)
{
    if (!instance)
        return nullptr;
    for (const auto& icon : instance->icons)
        if (icon.id == id)
            return &icon;
    return nullptr;
}

std::vector<std::uint32_t> IconPixels(const IconImage& image, std::span<const DWORD, 16> palette)
{
    std::vector<std::uint32_t> argb;
    argb.reserve(static_cast<size_t>(image.size) * static_cast<size_t>(image.size));
    for (int row = 0; row < image.size; ++row)
    {
        for (int column = 0; column < image.size; ++column)
        {
            const char ch = image.rows[row][column];
            const int index = ch >= 'a' ? ch - 'a' + 10 : ch - '0';
            argb.push_back(ch == '.' ? 0u : 0xFF000000u | palette[static_cast<size_t>(index & 15)]);
        }
    }
    return argb;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    zorv::ui::Backend* backend = zorv::ui::CurrentBackend();
    if (!backend || !instance || !IS_INTRESOURCE(name))
        return nullptr;
    const auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
    if (instance == g_resources)
    {
        if (auto found = LoadedIcons().find(id); found != LoadedIcons().end())
            return found->second;
    }
    const IconResource* icon = FindIconResource(instance, id);
    if (!icon)
        return nullptr;
    HICON created = backend->CreateIcon(*icon, instance->palette);
    if (instance == g_resources)
        LoadedIcons()[id] = created;
    return created;
}
