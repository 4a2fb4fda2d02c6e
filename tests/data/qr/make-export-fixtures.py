#!/usr/bin/env python3
"""Writes the export-link QR pictures used by the window tests (needs qrencode).

The pictures are committed; run this only to change them.
  export-one-usable.png  one time-based account beside two counter-based ones
  export-three.png       three time-based accounts (one label holds markup) and one counter-based
  export-none-usable.png two counter-based accounts only
  export-controls.png    names with terminal controls and a right-to-left override: two
                         time-based accounts and a counter-based one
"""
import base64
import os
import subprocess


def field(tag, data):
    return bytes([tag, len(data)]) + data


def account(secret, name, issuer, algorithm=1, digits=1, kind=2):
    # OtpParameters: secret, name, issuer, algorithm, digits, type (1 counter-based, 2 time-based)
    return (field(0x0A, secret) + field(0x12, name.encode()) + field(0x1A, issuer.encode())
            + bytes([0x20, algorithm, 0x28, digits, 0x30, kind]))


def link(*accounts):
    payload = b''.join(field(0x0A, a) for a in accounts)
    return 'otpauth-migration://offline?data=' + base64.b64encode(payload).decode()


def write(name, text):
    subprocess.run(['qrencode', '-l', 'M', '-s', '4', '-m', '4', '-o', name, text], check=True)


os.chdir(os.path.dirname(os.path.abspath(__file__)))
hotp_bank = account(b'12345678901234567890', 'bob', 'Bank', kind=1)
hotp_shop = account(b'09876543210987654321', 'carol', 'Shop', kind=1)
write('export-one-usable.png',
      link(hotp_bank, account(b'abcdefghijklmnopqrst', 'alice', 'GitHub'), hotp_shop))
write('export-three.png',
      link(account(b'abcdefghijklmnopqrst', 'alice', 'GitHub'),
           account(b'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345', 'dave', 'Cloud', algorithm=2, digits=2),
           account(b'qrstuvwxyzabcdefghij', 'eve', '<b>Mark</b>'),
           hotp_bank))
write('export-none-usable.png', link(hotp_bank, hotp_shop))
write('export-controls.png',
      link(account(b'12345678901234567890', '\x1b[2J\rcarol\x1b[5m\x1b]0;owned\x07', 'Shop', kind=1),
           account(b'abcdefghijklmnopqrst', 'alice\u202e', 'ACME'),
           account(b'qrstuvwxyzabcdefghij', 'eve', 'Bank')))
