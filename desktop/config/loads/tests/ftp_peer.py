#!/usr/bin/python3
# An FTP server for the configuration manager's FTP tests and demonstration:
# pyftpdlib on 127.0.0.1 at a free port, one user with a password whose
# home is ROOT (full rights), active-mode data connections allowed.
#   ftp_peer.py ROOT USER PASSWORD [BYTES_PER_SECOND | silent]
# Prints "PORT <n>" once it listens; a rate throttles the data connections;
# "silent" opens the data connection of a download and then sends nothing.
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
import logging

root, user, password = sys.argv[1:4]
mode = sys.argv[4] if len(sys.argv) > 4 else "0"
rate = 0 if mode == "silent" else int(mode)
logging.basicConfig(level=logging.WARNING)
auth = DummyAuthorizer()
auth.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = auth
handler.permit_foreign_addresses = False
if rate:
    class Slow(ThrottledDTPHandler):
        read_limit = rate
        write_limit = rate
    handler.dtp_handler = Slow
if mode == "silent":
    class Silent(DTPHandler):
        def push_with_producer(self, producer):
            # The transfer has begun (150 was sent); no byte ever follows.
            self._initialized = True
    handler.dtp_handler = Silent
server = FTPServer(("127.0.0.1", 0), handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
