#!/usr/bin/python3
"""Watches a display while the program starts: every INTERVAL ms it reads the root window
(XGetImage, no helper program per shot) and measures the share of light, colourless pixels
(a window nothing has drawn into yet, in GTK's or the web view's default light background),
every fourth pixel in both directions. Runs until STOP_FILE exists, or for at most 120 s.
Writes one line per shot to standard output ("shot <n> +<ms> share=<fraction>") and a
screen that is mostly light grey as <n>.ppm into FAULT_FOLDER. The exit code is the number of
such screens, capped at 100 (0: none seen).

    startup-screens.py DISPLAY STOP_FILE FAULT_FOLDER [INTERVAL_MS]
"""
import ctypes
import os
import sys
import time

import numpy

LIGHT_SHARE_FAULT = 0.2


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
        # The image's own functions (XImage.f): create, destroy, get pixel, put pixel, sub image, add pixel.
        ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
        ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p),
        ("add_pixel", ctypes.c_void_p),
    ]


def open_display(name):
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    display = x11.XOpenDisplay(name.encode())
    if not display:
        sys.exit(f"startup-screens: cannot open display {name}")
    return x11, display


def root_size(x11, display, root):
    ignored = ctypes.c_ulong()
    x, y = ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x11.XGetGeometry(display, root, ctypes.byref(ignored), ctypes.byref(x), ctypes.byref(y),
                     ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
    return width.value, height.value


def grab(x11, display, root, width, height):
    """The root window as a height x width x 3 array (red, green, blue), or None."""
    image = x11.XGetImage(display, root, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        return None
    try:
        info = image.contents
        if info.bits_per_pixel != 32:
            sys.exit(f"startup-screens: a {info.bits_per_pixel}-bit screen is not read here")
        size = info.bytes_per_line * info.height
        raw = numpy.ctypeslib.as_array(ctypes.cast(info.data, ctypes.POINTER(ctypes.c_uint8)), shape=(size,))
        pixels = raw.reshape(info.height, info.bytes_per_line // 4, 4)[:, :info.width, :]
        return pixels[:, :, [2, 1, 0]].copy()  # BGRX in memory on little-endian Xvfb
    finally:
        # XDestroyImage is a macro of Xlib's header: the image frees itself.
        image.contents.destroy_image(ctypes.addressof(image.contents))


def light_grey_share(pixels):
    sample = pixels[::4, ::4, :].astype(numpy.int16)
    low, high = sample.min(axis=2), sample.max(axis=2)
    return float(numpy.mean((low > 180) & (high - low < 16)))


def write_ppm(path, pixels):
    with open(path, "wb") as out:
        out.write(f"P6 {pixels.shape[1]} {pixels.shape[0]} 255\n".encode())
        out.write(pixels.astype(numpy.uint8).tobytes())


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    display_name, stop_file, fault_folder = sys.argv[1:4]
    interval = (float(sys.argv[4]) if len(sys.argv) > 4 else 50.0) / 1000.0
    x11, display = open_display(display_name)
    root = x11.XDefaultRootWindow(display)
    width, height = root_size(x11, display, root)

    start = time.monotonic()
    shots = faults = 0
    next_shot = start
    while not os.path.exists(stop_file) and time.monotonic() - start < 120.0:
        pixels = grab(x11, display, root, width, height)
        if pixels is not None:
            share = light_grey_share(pixels)
            print(f"shot {shots} +{(time.monotonic() - start) * 1000.0:.0f} share={share:.3f}", flush=True)
            if share >= LIGHT_SHARE_FAULT:
                faults += 1
                write_ppm(os.path.join(fault_folder, f"{shots:04d}.ppm"), pixels)
            shots += 1
        next_shot += interval
        time.sleep(max(0.0, next_shot - time.monotonic()))
    sys.exit(min(faults, 100))


if __name__ == "__main__":
    main()
