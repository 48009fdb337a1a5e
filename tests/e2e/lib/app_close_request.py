#!/usr/bin/env python3
"""Asks X windows to close the way a window manager's close button does: a WM_DELETE_WINDOW client message.

    app_close_request.py WINDOW_ID...

Uses libX11 through ctypes (no toolkit, nothing to install). Exits 1 when the display cannot be opened or a
window does not take part in the WM_DELETE_WINDOW protocol.
"""
import ctypes
import ctypes.util
import sys

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Atom = ctypes.c_ulong
Window = ctypes.c_ulong


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("data", ClientMessageData),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
NO_EVENT_MASK = 0
CURRENT_TIME = 0

xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetWMProtocols.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.POINTER(Atom)), ctypes.POINTER(ctypes.c_int)]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


def main(args):
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open the X display", file=sys.stderr)
        return 1
    protocols_atom = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete_atom = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    status = 0
    for text in args:
        window = int(text, 0)
        protocols = ctypes.POINTER(Atom)()
        count = ctypes.c_int(0)
        supported = False
        if xlib.XGetWMProtocols(display, window, ctypes.byref(protocols), ctypes.byref(count)):
            supported = any(protocols[i] == delete_atom for i in range(count.value))
            xlib.XFree(protocols)
        if not supported:
            print(f"window {text} does not take close requests", file=sys.stderr)
            status = 1
            continue
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols_atom
        event.xclient.format = 32
        event.xclient.data.l[0] = delete_atom
        event.xclient.data.l[1] = CURRENT_TIME
        xlib.XSendEvent(display, window, 0, NO_EVENT_MASK, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
