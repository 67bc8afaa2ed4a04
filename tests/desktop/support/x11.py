#!/usr/bin/env python3
"""Small X11 helper on the display in $DISPLAY, through libX11 (no extra packages).

usage:
  x11.py close TITLE
      asks every mapped top-level window named TITLE to close, as a window manager does
      (WM_DELETE_WINDOW); exits 1 when there is no such window.
  x11.py screenshot TITLE OUT.png [TIMEOUT_SECONDS]
      waits until a window named TITLE is mapped and its picture has settled (two equal,
      non-blank captures in a row), then writes it as PNG; on time-out writes the last capture
      and exits 1 (exits 2 when the window never appeared).
"""
import ctypes
import struct
import sys
import time
import zlib

c_ulong = ctypes.c_ulong
Window = c_ulong


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", c_ulong),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", c_ulong),
        ("backing_pixel", c_ulong), ("save_under", ctypes.c_int), ("colormap", c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", c_ulong), ("green_mask", c_ulong), ("blue_mask", c_ulong),
    ]


IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
Z_PIXMAP = 2

X = ctypes.CDLL("libX11.so.6")
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = Window
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = c_ulong
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
X.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
X.XFree.argtypes = [ctypes.c_void_p]
X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
X.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
X.XGetImage.restype = ctypes.POINTER(XImage)
X.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        c_ulong, ctypes.c_int]
X.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
X.XCloseDisplay.argtypes = [ctypes.c_void_p]
# X errors (a window that goes away between listing and reading it) are ignored instead of ending
# the process.
XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
IGNORE_ERRORS = XErrorHandler(lambda _display, _event: 0)
X.XSetErrorHandler.argtypes = [XErrorHandler]
X.XSetErrorHandler(IGNORE_ERRORS)


def open_display():
    display = X.XOpenDisplay(None)
    if not display:
        sys.exit("x11: cannot open the display")
    return display


def windows_named(display, title):
    root = X.XDefaultRootWindow(display)
    parent, top = Window(), Window()
    children = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not X.XQueryTree(display, root, ctypes.byref(top), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count)):
        return []
    found = []
    for i in range(count.value):
        window = children[i]
        name = ctypes.c_char_p()
        attributes = XWindowAttributes()
        if not X.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            continue
        if attributes.map_state != IS_VIEWABLE:
            continue
        if X.XFetchName(display, window, ctypes.byref(name)) and name.value is not None:
            if name.value.decode("utf-8", "replace") == title:
                found.append((window, attributes.width, attributes.height))
    if children:
        X.XFree(children)
    return found


def close(title):
    display = open_display()
    targets = windows_named(display, title)
    protocols = X.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = X.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window, _w, _h in targets:
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.l[0] = delete
        event.xclient.l[1] = 0  # CurrentTime
        X.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    X.XSync(display, 0)
    X.XCloseDisplay(display)
    return 0 if targets else 1


def capture(display, window, width, height):
    """The window's pixels as RGB rows, or None."""
    image = X.XGetImage(display, window, 0, 0, width, height, c_ulong(-1).value, Z_PIXMAP)
    if not image:
        return None
    try:
        im = image.contents
        if im.bits_per_pixel != 32:
            sys.exit(f"x11: {im.bits_per_pixel} bits per pixel is not handled")
        stride = im.bytes_per_line
        raw = ctypes.string_at(im.data, stride * im.height)
        rows = []
        for y in range(im.height):
            line = raw[y * stride: y * stride + im.width * 4]
            rgb = bytearray(im.width * 3)
            rgb[0::3] = line[2::4]  # little-endian BGRX
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(bytes(rgb))
        return im.width, im.height, rows
    finally:
        X.XDestroyImage(image)


def write_png(path, width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    body = zlib.compress(b"".join(b"\x00" + row for row in rows), 6)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", body))
        f.write(chunk(b"IEND", b""))


def screenshot(title, out, timeout):
    display = open_display()
    deadline = time.monotonic() + timeout
    previous = None
    while time.monotonic() < deadline:
        targets = windows_named(display, title)
        if targets:
            window, width, height = max(targets, key=lambda t: t[1] * t[2])
            shot = capture(display, window, width, height)
            if shot:
                blank = len(set(shot[2][len(shot[2]) // 2])) <= 3 and shot[2][0] == shot[2][-1]
                if not blank and previous is not None and shot == previous:
                    write_png(out, *shot)
                    return 0
                previous = shot
        time.sleep(0.5)
    if previous is None:
        print(f"x11: no window named {title!r} appeared", file=sys.stderr)
        return 2
    write_png(out, *previous)
    print("x11: the picture did not settle; wrote the last capture", file=sys.stderr)
    return 1


def main(argv):
    if len(argv) == 3 and argv[1] == "close":
        return close(argv[2])
    if len(argv) in (4, 5) and argv[1] == "screenshot":
        return screenshot(argv[2], argv[3], float(argv[4]) if len(argv) == 5 else 30.0)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
