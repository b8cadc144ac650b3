// Files dropped on a window: what its WM_DROPFILES handler reads from the drop.

#include "platform/ui/backend.h"

#include <cstring>

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size)
{
    if (!drop)
        return 0;
    if (index == 0xFFFFFFFF)
        return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size())
        return 0;
    const CString& file = drop->files[index];
    const auto length = static_cast<UINT>(file.GetLength());
    if (buffer && size != 0)
    {
        const UINT copied = length < size ? length : size - 1;
        std::memcpy(buffer, file.c_str(), copied);
        buffer[copied] = '\0';
        return copied;
    }
    return length;
}

void DragFinish(HDROP)
{
    // The backend owns the drop and frees it once the message has been handled.
}
