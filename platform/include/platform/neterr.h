// Socket error numbers as the device's socket library gave them.
//
// Programs that show a socket failure show the original's number (10061
// for a refused connection, 10060 for a time-out) or a text chosen by it;
// wsa_error() turns a Linux errno value into that number. An errno with no
// counterpart comes back unchanged.
#pragma once
#include "platform/export.h"

namespace plat::net {

PLAT_API int wsa_error(int errno_value);

}  // namespace plat::net
