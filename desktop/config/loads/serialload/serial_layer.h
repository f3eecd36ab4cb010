// The serial port layer of the serial load: one port at a time, opened by its
// Windows device name ("com3") through the machine's port map, or by the
// alias "/dev/bvx" + a name that the configuration home's `ports.cf` maps to
// a device name. Failures are logged to the debug log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {
class SerialPort;
}

using SerialHandle = plat::SerialPort*;
constexpr SerialHandle INVALID_SERIAL_HANDLE = nullptr;

// Opens the port; `mode` and `flag` are kept for the callers' sake (the tty
// is always opened for reading and writing). INVALID_SERIAL_HANDLE on failure.
SerialHandle s_open(const std::string& name, const std::string& mode, int flag);
// Baud text (decimal), format ("8n1": data bits, parity, stop bits) and flow
// ("y..." CTS output flow control on); empty texts and characters not listed
// leave a setting as it was. 0, or -1 when the tty refuses the line.
int s_setparams(SerialHandle h, const std::string& baud, const std::string& format, const std::string& flow);
// Writes `count` bytes: the count written, which is less when the port took
// nothing for `timeout_ms` (device time), or -1 on a failure.
long s_write(SerialHandle h, const uint8_t* bytes, size_t count, uint32_t timeout_ms = 30000);
void s_close(SerialHandle h);
// The device name that `s_open` opens for `name` (alias resolved).
std::string s_device_name(const std::string& name);
