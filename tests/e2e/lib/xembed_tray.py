#!/usr/bin/env python3
"""Stands in for an XEmbed system tray: owns the screen's _NET_SYSTEM_TRAY_S<n> selection until stdin closes.

    xembed_tray.py

Writes "owned" once the selection is its own. Docks nothing: apps only look for an owner to know a tray is there.
Uses libX11 through ctypes.
"""
import ctypes
import ctypes.util
import sys

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
xlib.XRootWindow.restype = ctypes.c_ulong
xlib.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
xlib.XGetSelectionOwner.restype = ctypes.c_ulong
xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XFlush.argtypes = [ctypes.c_void_p]

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
screen = xlib.XDefaultScreen(display)
window = xlib.XCreateSimpleWindow(display, xlib.XRootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0)
selection = xlib.XInternAtom(display, f"_NET_SYSTEM_TRAY_S{screen}".encode(), 0)
xlib.XSetSelectionOwner(display, selection, window, 0)
xlib.XFlush(display)
if xlib.XGetSelectionOwner(display, selection) != window:
    sys.exit("the tray selection is taken")
print("owned", flush=True)
sys.stdin.read()
