/*
 * Builds a static table of handlers for each class by macro and links it to the base class's table
 * through a function pointer. BEGIN_MESSAGE_MAP opens the entry array, the ON_ macros add one row
 * each, and END_MESSAGE_MAP closes the array and returns the map. At run time the virtual
 * GetMessageMap picks the table to start from, FindEntry walks from there towards CCmdTarget, and
 * the thunk it finds casts the target back to the class that listed it. The macros must be used in
 * that order, since the rows rely on the ThisClass alias declared by the opening one.
 */
#pragma once

// Message maps: a class lists the messages and commands it handles, and each entry's thunk
// unpacks the message and calls the member. A class's map chains to its base class's.

#include "platform/ui/ui_types.h"

#include <type_traits>

class CCmdTarget;

/// A handler behind a message map entry: unpacks the message and calls the member.
using AfxThunk = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// FindEntry compares message, code and id for equality, so no row can cover a range. The macros
// fill the fields by position, which fixes their order.
struct MessageMapEntry
{
    UINT message;
    UINT code; ///< WM_COMMAND: the notification code
    UINT id;   ///< WM_COMMAND: the command or control id
    AfxThunk thunk;
};

struct MessageMap
{
    // A function rather than a pointer to the map, so that linking the tables needs no order of
    // initialisation between translation units. Null ends the chain.
    const MessageMap* (*base)();
    const MessageMapEntry* entries; ///< ends with an entry whose thunk is nullptr
};

// Leaves the access at protected, so members declared after it need a specifier of their own. The
// static function lets a derived map name this one without an object; the virtual one starts the
// search at the object's own class.
#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const MessageMap* GetThisMessageMap();                                                  \
    const MessageMap* GetMessageMap() const override;

// Ends inside the array's open brace, so only ON_ rows may follow until END_MESSAGE_MAP. The
// assertion stops a map from chaining to a class that is not a base.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const MessageMap* theClass::GetMessageMap() const                                              \
    {                                                                                              \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const MessageMap* theClass::GetThisMessageMap()                                                \
    {                                                                                              \
        using ThisClass = theClass;                                                                \
        using TheBaseClass = baseClass;                                                            \
        static_assert(std::is_base_of_v<TheBaseClass, ThisClass>);                                 \
        static const MessageMapEntry entries[] = {

// The closing row has a null thunk, which stops FindEntry's loop, and it keeps the array valid
// when a class lists no handlers. Both objects are static, so the returned pointer stays valid.
#define END_MESSAGE_MAP()                                                                          \
    {                                                                                              \
        0, 0, 0, nullptr                                                                           \
    }                                                                                              \
    }                                                                                              \
    ;                                                                                              \
    static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};                     \
    return &map;                                                                                   \
    }

// The lambda captures nothing, so it converts to a plain AfxThunk. A comma in the body must stand
// inside parentheses, or the preprocessor takes it for the start of another argument.
#define AFX_THUNK(body)                                                                            \
    [](CCmdTarget* target, [[maybe_unused]] WPARAM wParam,                                         \
       [[maybe_unused]] LPARAM lParam) -> LRESULT { body }

// The downcast holds because this row is reached only through the map of ThisClass or of a class
// derived from it. CDialog's row for IDOK is found by OnCmdMsg(IDOK, 0), unless a derived class
// lists the same command, whose row is met first.
#define ON_COMMAND(id, memberFxn)                                                                  \
    {                                                                                              \
        WM_COMMAND, 0, static_cast<UINT>(id),                                                      \
            AFX_THUNK(static_cast<ThisClass*>(target)->memberFxn(); return 0;)                     \
    }                                                                                              \
    ,
// With the Win32 value of BN_CLICKED, which is 0, this row matches the same lookups as ON_COMMAND
// for that id; within one map the earlier row wins.
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {                                                                                              \
        WM_COMMAND, BN_CLICKED, static_cast<UINT>(id),                                             \
            AFX_THUNK(static_cast<ThisClass*>(target)->memberFxn(); return 0;)                     \
    }                                                                                              \
    ,
// Code and id are 0, so one handler gets all system commands and tells them apart by its first
// argument.
#define ON_WM_SYSCOMMAND()                                                                         \
    {                                                                                              \
        WM_SYSCOMMAND, 0, 0,                                                                       \
            AFX_THUNK(                                                                             \
                static_cast<ThisClass*>(target)->OnSysCommand(static_cast<UINT>(wParam), lParam);  \
                return 0;)                                                                         \
    }                                                                                              \
    ,
#define ON_WM_PAINT()                                                                              \
    {                                                                                              \
        WM_PAINT, 0, 0, AFX_THUNK(static_cast<ThisClass*>(target)->OnPaint(); return 0;)           \
    }                                                                                              \
    ,
// Unlike the other rows, this one returns the handler's result: the icon handle travels as an
// LRESULT, and the sender must cast it back.
#define ON_WM_QUERYDRAGICON()                                                                      \
    {                                                                                              \
        WM_QUERYDRAGICON, 0, 0,                                                                    \
            AFX_THUNK(return reinterpret_cast<LRESULT>(                                            \
                                 static_cast<ThisClass*>(target)->OnQueryDragIcon());)             \
    }                                                                                              \
    ,
// One handler serves all timers of the window; the id keeps the full UINT_PTR width that
// StartTimer takes.
#define ON_WM_TIMER()                                                                              \
    {                                                                                              \
        WM_TIMER, 0, 0,                                                                            \
            AFX_THUNK(static_cast<ThisClass*>(target)->OnTimer(static_cast<UINT_PTR>(wParam));     \
                      return 0;)                                                                   \
    }                                                                                              \
    ,
// The process ends after EndSession() without returning to a loop, so the handler must finish its
// cleanup before it returns.
#define ON_WM_ENDSESSION()                                                                         \
    {                                                                                              \
        WM_ENDSESSION, 0, 0,                                                                       \
            AFX_THUNK(static_cast<ThisClass*>(target)->OnEndSession(static_cast<BOOL>(wParam));    \
                      return 0;)                                                                   \
    }                                                                                              \
    ,
// The handle is a pointer carried in wParam. The backend frees the drop after the message, so the
// handler must copy the names it wants to keep.
#define ON_WM_DROPFILES()                                                                          \
    {                                                                                              \
        WM_DROPFILES, 0, 0,                                                                        \
            AFX_THUNK(                                                                             \
                static_cast<ThisClass*>(target)->OnDropFiles(reinterpret_cast<HDROP>(wParam));     \
                return 0;)                                                                         \
    }                                                                                              \
    ,
// DoModal sends this after the modal loop has ended but before the record is destroyed, so the
// handler can still reach the dialog's controls.
#define ON_WM_DESTROY()                                                                            \
    {                                                                                              \
        WM_DESTROY, 0, 0, AFX_THUNK(static_cast<ThisClass*>(target)->OnDestroy(); return 0;)       \
    }                                                                                              \
    ,

/// Anything that takes commands through a message map.
class CCmdTarget
{
public:
    CCmdTarget() = default;
    // A window record points back at its dialog object by raw pointer, and a copy would share the
    // handle without being that owner.
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    /// Runs the handler of command `id` with notification `code`; FALSE when there is none.
    virtual BOOL OnCmdMsg(UINT id, UINT code);

protected:
    // The root of every chain: its map has no base and holds just the closing row.
    static const MessageMap* GetThisMessageMap();
    // A class that declares no map of its own inherits this override from its nearest base that
    // has one, and so that base's handlers.
    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }
    /// The first entry for the message in this class's map or its bases', or nullptr.
    const MessageMapEntry* FindEntry(UINT message, UINT code, UINT id) const;
};
