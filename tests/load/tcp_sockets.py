"""The machine's TCP sockets on one local port, asked of the kernel through
its socket-diagnostics interface (netlink), which picks them out itself.

The text tables in /proc/net hold every socket of the machine, those waiting
out their close too: after the idle case, and on a machine where others run
their own tests, a hundred thousand lines and more, which take the kernel a
second and more to write out. A client that must keep a pace (a reader that
reads slowly but steadily) cannot look there between two of its reads.
"""

import errno
import socket
import struct

NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_ERROR, NLMSG_DONE = 2, 3
INET_DIAG_REQ_BYTECODE = 1
INET_DIAG_BC_S_EQ = 11
ALL_STATES = 0xFFFFFFFF

HEADER = struct.Struct("=IHHII")  # nlmsghdr
# inet_diag_req_v2: family, protocol, extensions, pad, states, then the
# socket id (ports, addresses, interface, cookie), all zero here.
REQUEST = struct.Struct("=BBBBI48x")
# inet_diag_msg: family, state, timer, retransmits; the socket id, which
# begins with the two ports in network order; then expiry, bytes unread,
# bytes unsent, uid, inode.
STATE = struct.Struct("=xB")
PORTS = struct.Struct("!HH")
COUNTS = struct.Struct("=IIIII")
PORTS_AT, COUNTS_AT = 4, 4 + 48


def filter_on_port(port):
    """A bytecode that accepts the sockets whose local port is `port`: one
    comparison, whose "yes" ends the program and whose "no" jumps past it."""
    return struct.pack("=BBH", INET_DIAG_BC_S_EQ, 8, 12) + struct.pack("=BBH", 0, 0, port)


def sockets_on_port(port):
    """(state, peer port, bytes unread, inode) of each TCP socket, IPv4 and
    IPv6, whose local port is `port`. State 10 is listening; inode 0 is a
    socket no process holds any more."""
    found = []
    bytecode = filter_on_port(port)
    attribute = struct.pack("=HH", 4 + len(bytecode), INET_DIAG_REQ_BYTECODE) + bytecode
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_SOCK_DIAG) as nl:
        for seq, family in enumerate((socket.AF_INET, socket.AF_INET6), 1):
            body = REQUEST.pack(family, socket.IPPROTO_TCP, 0, 0, ALL_STATES) + attribute
            nl.send(HEADER.pack(HEADER.size + len(body), SOCK_DIAG_BY_FAMILY,
                                NLM_F_REQUEST | NLM_F_DUMP, seq, 0) + body)
            done = False
            while not done:
                data = nl.recv(1 << 20)
                offset = 0
                while offset + HEADER.size <= len(data):
                    length, kind, _, _, _ = HEADER.unpack_from(data, offset)
                    if kind == NLMSG_DONE:
                        done = True
                        break
                    if kind == NLMSG_ERROR:
                        code = -struct.unpack_from("=i", data, offset + HEADER.size)[0]
                        raise OSError(code, f"socket diagnostics: {errno.errorcode.get(code, code)}")
                    if kind == SOCK_DIAG_BY_FAMILY:
                        at = offset + HEADER.size
                        (state,) = STATE.unpack_from(data, at)
                        _, peer = PORTS.unpack_from(data, at + PORTS_AT)
                        _, unread, _, _, inode = COUNTS.unpack_from(data, at + COUNTS_AT)
                        found.append((state, peer, unread, inode))
                    offset += (length + 3) & ~3
    return found
