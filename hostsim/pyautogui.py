"""Screen-automation stand-in of the simulated host: a full-HD screen."""
import collections

Size = collections.namedtuple("Size", "width height")

WIDTH, HEIGHT = 1920, 1080


def size():
    """The screen size in pixels, as (width, height)."""
    return Size(WIDTH, HEIGHT)
