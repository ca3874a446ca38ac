"""Mounts of the test's own. Importing this module gives the test process, and all that it starts, a mount table and a
System V IPC namespace of their own, in a user namespace when the process is not root. Import it before any thread runs.

    from mounts import mount_tmpfs
    mount_tmpfs(self.folder(), 64 * 1024)         # a disk that is full after 64 KiB
"""

import ctypes
import os
import pathlib

_libc = ctypes.CDLL(None, use_errno=True)
_MS_REC, _MS_PRIVATE = 0x4000, 0x40000


def _check(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), f"{what}: {os.strerror(ctypes.get_errno())}")


def _unshare():
    mounts_and_ipc, clone_newuser = 0x20000 | 0x8000000, 0x10000000
    if _libc.unshare(mounts_and_ipc) != 0:
        uid, gid = os.geteuid(), os.getegid()
        _check(_libc.unshare(mounts_and_ipc | clone_newuser), "unshare")
        for name, text in ("setgroups", "deny"), ("uid_map", f"0 {uid} 1"), ("gid_map", f"0 {gid} 1"):
            pathlib.Path("/proc/self", name).write_text(text)
    _check(_libc.mount(None, b"/", None, ctypes.c_ulong(_MS_REC | _MS_PRIVATE), None), "making the mounts private")


def mount_tmpfs(folder, size=None):
    """Mounts a fresh tmpfs on the folder; with a size in bytes, writing more than that fails with ENOSPC."""
    options = f"size={size}".encode() if size else None
    _check(_libc.mount(b"tmpfs", os.fsencode(folder), b"tmpfs", ctypes.c_ulong(0), options), f"mounting {folder}")


def unmount(folder):
    _check(_libc.umount2(os.fsencode(folder), 0), f"unmounting {folder}")


_unshare()
