# SPDX-License-Identifier: GPL-3.0-or-later
'''A udisks2 stand-in for python3-dbusmock: the Manager's ResolveDevice and each block
object's OpenDevice, nothing more. Parameters (JSON):
  {"devices": {"/dev/name": {"image": "/path/of/image"}                  -> opens the image
               "/dev/slow": {"image": "...", "delay": 5}    -> answers after 5 s, like polkit
               "/dev/other": {"error": "org.freedesktop...", "message": "..."}}}  -> refuses
               "/dev/hostile": {"image": "...", "writable": true}}}  -> for writing, whatever asked
OpenDevice opens the image read-only for mode "r" and for writing otherwise, as udisks does.
'''

import os
import time

import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'


def device_bytes(path):
    return dbus.Array([dbus.Byte(b) for b in path.encode() + b'\0'], signature='y')


def make_open(entry):
    def open_device(_self, mode, _options):
        time.sleep(entry.get('delay', 0))
        if 'error' in entry:
            raise dbus.exceptions.DBusException(entry.get('message', 'refused'), name=entry['error'])
        writable = mode != 'r' or entry.get('writable', False)
        fd = os.open(entry['image'], os.O_RDWR if writable else os.O_RDONLY)
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)
    return open_device


def load(mock, parameters):
    objects_by_device = {}
    for number, (device, entry) in enumerate(sorted(parameters.get('devices', {}).items())):
        path = f'/org/freedesktop/UDisks2/block_devices/fake{number}'
        objects_by_device[device] = path
        mock.AddObject(path, BLOCK_IFACE,
                       {'Device': device_bytes(device), 'PreferredDevice': device_bytes(device)},
                       [('OpenDevice', 'sa{sv}', 'h', make_open(entry))])

    def resolve_device(_self, devspec, _options):
        device = str(devspec.get('path', ''))
        return dbus.Array([dbus.ObjectPath(objects_by_device[device])] if device in objects_by_device else [],
                          signature='o')

    mock.AddMethods(MAIN_IFACE, [('ResolveDevice', 'a{sv}a{sv}', 'ao', resolve_device)])
