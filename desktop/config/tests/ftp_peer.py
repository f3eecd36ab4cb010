#!/usr/bin/python3
# An FTP server for the configuration manager's FTP tests and demonstration:
# pyftpdlib on 127.0.0.1 at a free port, one user with a password whose
# home is ROOT (full rights), active-mode data connections allowed.
#   ftp_peer.py ROOT USER PASSWORD [BYTES_PER_SECOND]
# Prints "PORT <n>" once it listens; a rate throttles the data connections.
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
import logging

root, user, password = sys.argv[1:4]
rate = int(sys.argv[4]) if len(sys.argv) > 4 else 0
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
server = FTPServer(("127.0.0.1", 0), handler)
print("PORT %d" % server.address[1], flush=True)
server.serve_forever()
