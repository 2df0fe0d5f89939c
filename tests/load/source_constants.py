"""The server's own amounts of time that decide what a load case reaches, read
from the sources the program is built from, where each is named once: a
change to one carries over to the suite, and one that can no longer be found
stops the suite rather than leaving it to wait by a guess.
"""

import os
import re

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")


def named(path, pattern):
    """The number that `pattern` (one group) finds in src/`path`, digit
    separators and all."""
    with open(os.path.join(SOURCES, path)) as f:
        found = re.search(pattern, f.read())
    if not found:
        raise RuntimeError(f"src/{path} no longer names what the load suite waits on ({pattern})")
    return int(found.group(1).replace("'", ""))


# The system hands a new connection to the server once its client has sent
# something, or after this many seconds of silence (TCP_DEFER_ACCEPT).
DEFER_ACCEPT_S = named("platform/net/listener.cpp", r"constexpr int kDeferSeconds = (\d+);")

# A new connection the server has taken counts as silent, and may be closed
# to make room, once it has had this long to speak...
TIME_TO_SPEAK_S = named("platform/net/pressure.cpp", r"kTimeToSpeak\{(\d+)\}") / 1000
# ... or this share of the head limit, where that is shorter.
HEAD_SHARE_TO_SPEAK = named("platform/net/pressure.cpp", r"kHeadShareToSpeak = (\d+);")


# The head limit where QUILLET_TIME_LIMIT_MS does not set it.
HEAD_LIMIT_S = named("platform/net/time_limits.h", r"milliseconds head\{([\d']+)\}") / 1000


def time_to_speak_s(head_limit_s=None):
    """How long a new connection has to speak, under a head limit of
    `head_limit_s` seconds (the server's own where None)."""
    head = HEAD_LIMIT_S if head_limit_s is None else head_limit_s
    return min(TIME_TO_SPEAK_S, head / HEAD_SHARE_TO_SPEAK)
