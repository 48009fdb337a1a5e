#!/usr/bin/env python3
"""Reads X windows' own pixels (XGetImage on the window itself, not the composited screen), on request.

    x_window_pixels.py

Reads one window id per line on stdin. For each it writes one JSON line, then, when the line has "bytes", that
many raw bytes: the window's pixels, rows top to bottom, 4 bytes per pixel in the server's order for a 32-bit
ZPixmap (B, G, R, A on a little-endian server; colour premultiplied by alpha, as X's ARGB visuals hold it).

    {"width": 140, "height": 196, "depth": 32, "composited": true, "bytes": 109760}
    {"error": "window 0x1a00003 is not viewable"}

"depth" is the window's own; only a 32-bit window holds alpha. "composited" tells whether a compositing manager
owns the screen's _NET_WM_CM_S<n> selection. Kept running between requests, a capture costs a few milliseconds,
which matters when the pixels must be read within one frame of an animation. Uses libX11 through ctypes.
"""
import ctypes
import ctypes.util
import json
import sys

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", Window),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    # The leading fields only: the image is read, then handed back to XFree.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1).value

xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XSetErrorHandler.argtypes = [ErrorHandler]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetSelectionOwner.restype = Window
xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]

errors = []


@ErrorHandler
def on_error(_display, _event):
    # A window that went away between two requests is an answer, not a reason to end the helper.
    errors.append(1)
    return 0


def capture(display, window):
    errors.clear()
    attributes = XWindowAttributes()
    if not xlib.XGetWindowAttributes(display, window, ctypes.byref(attributes)) or errors:
        return {"error": f"window {window:#x} does not exist"}, None
    if attributes.map_state != IS_VIEWABLE:
        return {"error": f"window {window:#x} is not viewable"}, None
    manager = f"_NET_WM_CM_S{xlib.XDefaultScreen(display)}".encode()
    owner = xlib.XGetSelectionOwner(display, xlib.XInternAtom(display, manager, 0))
    image = xlib.XGetImage(display, window, 0, 0, attributes.width, attributes.height, ALL_PLANES, Z_PIXMAP)
    xlib.XSync(display, 0)
    if not image or errors:
        return {"error": f"XGetImage failed on window {window:#x}"}, None
    try:
        ximage = image.contents
        if ximage.bits_per_pixel != 32:
            return {"error": f"window {window:#x} has {ximage.bits_per_pixel} bits per pixel, not 32"}, None
        row = ximage.width * 4
        raw = ctypes.string_at(ximage.data, ximage.bytes_per_line * ximage.height)
        pixels = b"".join(raw[y * ximage.bytes_per_line:y * ximage.bytes_per_line + row] for y in range(ximage.height))
        header = {"width": ximage.width, "height": ximage.height, "depth": attributes.depth,
                  "composited": bool(owner), "little_endian": ximage.byte_order == 0, "bytes": len(pixels)}
        return header, pixels
    finally:
        xlib.XFree(ximage.data)
        xlib.XFree(image)


def main():
    display = xlib.XOpenDisplay(None)
    if not display:
        print(json.dumps({"error": "cannot open the X display"}), flush=True)
        return 1
    xlib.XSetErrorHandler(on_error)
    out = sys.stdout.buffer
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            header, pixels = capture(display, int(line, 0))
        except ValueError:
            header, pixels = {"error": f"not a window id: {line}"}, None
        out.write(json.dumps(header).encode() + b"\n")
        if pixels:
            out.write(pixels)
        out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
