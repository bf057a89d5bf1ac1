"""Screen-automation stand-in: a fixed full-HD screen."""
import collections

Size = collections.namedtuple("Size", "width height")


def size():
    return Size(1920, 1080)
