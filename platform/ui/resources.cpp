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

/// The entry of `list` with number `id`, or nullptr.
template <class Resource> const Resource* FindById(std::span<const Resource> list, UINT id)
{
    for (const Resource& entry : list)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

const char* LookUpString(UINT id)
{
    if (zorv::ui::Backend* backend = zorv::ui::CurrentBackend())
    {
        if (std::optional<CString> text = backend->ModuleString(id))
        {
            // Valid until the next lookup: CString::LoadStringA copies it at once.
            static CString loaded;
            loaded = *text;
            return loaded;
        }
    }
    const StringResource* entry = g_resources ? FindById(g_resources->strings, id) : nullptr;
    return entry ? entry->text : nullptr;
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
    return instance ? FindById(instance->dialogs, id) : nullptr;
}

const IconResource* FindIconResource(HINSTANCE instance, UINT id)
{
    return instance ? FindById(instance->icons, id) : nullptr;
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
            argb.push_back(
                ch == '.' ? 0u : 0xFF000000u | palette[static_cast<size_t>(PaletteIndex(ch))]);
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
