// Message maps: finding the handler of a message or command in a class's map and its bases'.

#include "platform/ui/message_map.h"

const MessageMap* CCmdTarget::GetThisMessageMap()
{
    static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const MessageMap map = {nullptr, entries};
    return &map;
}

const MessageMapEntry* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr)
    {
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry)
            if (entry->message == message && entry->code == code && entry->id == id)
                return entry;
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code)
{
    const MessageMapEntry* entry = FindEntry(WM_COMMAND, code, id);
    if (!entry)
        return FALSE;
    entry->thunk(this, 0, 0);
    return TRUE;
}
