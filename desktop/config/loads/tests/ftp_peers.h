// The FTP servers the FTP tests run against, started by the test on
// 127.0.0.1: pyftpdlib (ftp_peer.py under Debian's python3, port 0, one
// user with a password) and vsftpd (a config file of the test's own, in the
// foreground, anonymous uploads into a writable "jffs2", the transfer log
// in the standard xferlog form). vsftpd needs root; VsftpdPeer::Usable()
// says whether it can run here.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "loopback_port.h"
#include "program_fixture.h"
#include "zeltest/tool_run.h"

namespace ftptest {

namespace fs = std::filesystem;

inline bool accepts(int port) {
  int fd = zeltest::connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

struct PyFtpPeer {
  // `script` is ftp_peer.py; rate 0 = no throttle; `mode` "silent": a
  // download's data connection stays silent.
  PyFtpPeer(const std::string& script, const fs::path& root, const std::string& user, const std::string& password,
            int rate = 0, const std::string& mode = {}) {
    fs::create_directories(root);
    std::vector<std::string> args = {script, root.string(), user, password};
    if (!mode.empty())
      args.push_back(mode);
    else if (rate)
      args.push_back(std::to_string(rate));
    run = std::make_unique<zeltest::ToolRun>("/usr/bin/python3", args);
    if (auto l = run->line(); l && l->rfind("PORT ", 0) == 0) port = std::atoi(l->c_str() + 5);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  std::unique_ptr<zeltest::ToolRun> run;
  int port = -1;
};

struct VsftpdPeer {
  static bool Usable() { return ::geteuid() == 0 && fs::exists("/usr/sbin/vsftpd"); }
  // The anonymous root is `dir`/root (owned by root, not writable, as
  // vsftpd's chroot wants) with a writable "jffs2" when `jffs2` is set.
  VsftpdPeer(const fs::path& dir, bool jffs2 = true) {
    root = dir / "root";
    xferlog = dir / "xferlog";
    fs::create_directories(root);
    fs::create_directories(dir / "empty");
    fs::permissions(root, fs::perms(0755));
    if (jffs2) {
      fs::create_directories(root / "jffs2");
      fs::permissions(root / "jffs2", fs::perms(0777));
    }
    port = zeltest::free_port();
    const fs::path conf = dir / "vsftpd.conf";
    zeltest::write_text(conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
                                  std::to_string(port) +
                                  "\nbackground=NO\nrun_as_launching_user=NO\nanonymous_enable=YES\n"
                                  "local_enable=NO\nno_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\n"
                                  "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
                                  "anon_root=" + root.string() + "\nsecure_chroot_dir=" + (dir / "empty").string() +
                                  "\nxferlog_enable=YES\nxferlog_std_format=YES\nxferlog_file=" + xferlog.string() +
                                  "\nvsftpd_log_file=" + (dir / "vsftpd.log").string() +
                                  "\nport_enable=YES\nconnect_from_port_20=NO\npasv_enable=YES\nseccomp_sandbox=NO\n"
                                  "dual_log_enable=NO\nuse_localtime=NO\nftpd_banner=test vsftpd\n"
                                  "pam_service_name=vsftpd\ncheck_shell=NO\n");
    run = std::make_unique<zeltest::ToolRun>("/usr/sbin/vsftpd", std::vector<std::string>{conf.string()}, true);
    up = zeltest::eventually([&] { return accepts(port); });
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  fs::path root, xferlog;
  std::unique_ptr<zeltest::ToolRun> run;
  int port = -1;
  bool up = false;
};

}  // namespace ftptest
