#pragma once
// winsim: window queries (class name, styles, focus, GUI-thread information), the edit-control
// messages the Windows layer sends, and WinEvent hooks. Out-of-context WinEvent procedures run
// on the thread that installed the hook, when it handles its messages (a Qt event loop or a
// Win32 message loop), in the order the events happened.
#include "windef.h"
#include "winerror.h"

#define EM_GETSEL 0x00B0
#define EM_GETPASSWORDCHAR 0x00D2

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex);
// The calling thread's focus window.
HWND WINAPI GetFocus(void);

#define GUI_CARETBLINKING 0x00000001
typedef struct tagGUITHREADINFO
{
    DWORD cbSize;
    DWORD flags;
    HWND hwndActive;
    HWND hwndFocus;
    HWND hwndCapture;
    HWND hwndMenuOwner;
    HWND hwndMoveSize;
    HWND hwndCaret;
    RECT rcCaret;
} GUITHREADINFO, *PGUITHREADINFO, *LPGUITHREADINFO;
// idThread 0: the foreground thread.
BOOL WINAPI GetGUIThreadInfo(DWORD idThread, PGUITHREADINFO pgui);

#define EVENT_MIN 0x00000001
#define EVENT_MAX 0x7FFFFFFF
#define EVENT_SYSTEM_FOREGROUND 0x0003
#define EVENT_OBJECT_FOCUS 0x8005
#define WINEVENT_OUTOFCONTEXT 0x0000
#define WINEVENT_SKIPOWNTHREAD 0x0001
#define WINEVENT_SKIPOWNPROCESS 0x0002
#define WINEVENT_INCONTEXT 0x0004

#define OBJID_WINDOW ((LONG)0x00000000)
#define OBJID_CARET ((LONG)0xFFFFFFF8)
#define OBJID_CLIENT ((LONG)0xFFFFFFFC)
#define CHILDID_SELF 0

typedef VOID(CALLBACK* WINEVENTPROC)(HWINEVENTHOOK hWinEventHook, DWORD event, HWND hwnd,
                                     LONG idObject, LONG idChild, DWORD idEventThread,
                                     DWORD dwmsEventTime);
HWINEVENTHOOK WINAPI SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE hmodWinEventProc,
                                     WINEVENTPROC pfnWinEventProc, DWORD idProcess, DWORD idThread,
                                     DWORD dwFlags);
BOOL WINAPI UnhookWinEvent(HWINEVENTHOOK hWinEventHook);
