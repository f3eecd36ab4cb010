// SerialLink: the protocol engines' Port over a platform serial port. Writes
// fail when the line takes nothing for 30 s of device time.
#pragma once
#include "modem_io.h"
#include "platform/serial.h"

namespace modem {

class SerialLink : public Port {
 public:
  explicit SerialLink(plat::SerialPort& port, uint32_t write_timeout_ms = 30000)
      : port_(port), write_timeout_ms_(write_timeout_ms) {}
  long read(uint8_t* buf, size_t n, uint32_t timeout_ms) override { return port_.read(buf, n, timeout_ms); }
  bool write(const uint8_t* buf, size_t n) override {
    return port_.write(buf, n, write_timeout_ms_) == long(n);
  }
  void purge_input() override { port_.flush_input(); }
  int baud() const override { return port_.settings().baud; }

 private:
  plat::SerialPort& port_;
  uint32_t write_timeout_ms_;
};

}  // namespace modem
