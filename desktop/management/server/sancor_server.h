// The management server's engine without its windows: the switches and
// own IP settings, the supervisor with its three workers (session
// listener, discovery listener, scheduler), one thread per session, and
// the discovery answer.
//
//   CSancorServer        the state the automation object and the threads
//                        share; Start() runs the supervisor. What lives on
//                        the main thread (the adapter and address-pool
//                        controls) is reached through two hooks, which the
//                        program carries onto its main thread as blocking
//                        calls (commands 5000 and 5001).
//   AnswerIpConfig       the discovery answer to one IpConfigRequest: a
//                        plain function of the request, the server's
//                        settings and the pool.
//   CDiscoveryListener   (inside the .cpp) UDP 2137 on 0.0.0.0 tied to the
//                        adapter's interface; the second copy of each reply
//                        is sent 1 s later by the listener's timer list, so
//                        one terminal's answer never delays another's.
//
// Ports and the wait of the supervisor's rounds are settings of the object
// so that tests run several servers side by side on loopback.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "group_store.h"
#include "kavadrop.h"
#include "loader_session.h"
#include "platform/named.h"
#include "scheduler.h"

namespace sancor {

inline constexpr const char* kSettingsChangeEvent = "sancorSettingsChange";
inline constexpr const char* kStartupMutex = "BrevannStartupMutex";

// The server's own IP settings as dotted texts (DNS is always 0.0.0.0).
struct OwnIp {
  std::string address = "0.0.0.0", mask = "255.255.255.2", gateway = "0.0.0.0";
};

// What an IpConfigRequest gets back; `lines` are the log lines it gives.
struct IpConfigAnswer {
  kavadrop::IpConfigReply reply;
  std::vector<std::string> lines;
};
// `pool(server, mac)`: a pool address in network order, or -1 (as int64).
IpConfigAnswer AnswerIpConfig(const kavadrop::IpConfigRequest& req, const kavadrop::IpSettings& server,
                              bool configureIp,
                              const std::function<int64_t(uint32_t, const kavadrop::Mac&)>& pool);

// The line that follows "sancor IP address not configured" (when it differs
// from the one last written): the adapter the refresh looked at
// (`interface`) and how to mend it; with none (empty), that sancor needs a
// LAN interface with an IPv4 address, and the host's interfaces.
std::string AdapterHint(const std::string& interface);

class CSancorServer {
 public:
  explicit CSancorServer(CGroupList& groups);
  ~CSancorServer();

  // Hooks onto the main thread: command 5000 (refresh the own IP settings:
  // address, mask, gateway and the interface; false when none, the
  // interface then the adapter looked at, empty when there was none) and 5001
  // (a pool address for server and MAC, -1 when none).
  std::function<bool(OwnIp&, std::string&)> refreshIp;
  std::function<int64_t(uint32_t, const kavadrop::Mac&)> poolAddress;
  // Called when the supervisor ends without a restart (the program closes).
  std::function<void()> onFinished;
  // The supervisor could not start (its restart event could not be made):
  // the program ends as failed.
  bool Failed() const { return failed_; }

  uint16_t sessionPort = kavadrop::kSessionPort;
  uint16_t discoveryPort = kavadrop::kDiscoveryPort;
  uint16_t checkPort = kavadrop::kDiscoveryPort;
  // The discovery socket's address (network order; 0 = every address of
  // the adapter's interface) and where its replies go.
  uint32_t discoveryBind = 0;
  uint32_t broadcastTo = 0xFFFFFFFFu;
  int roundWaitMs = 3000;
  int checkWaitMs = kCheckWaitMs;
  int sessionWaitMs = 30000;
  std::filesystem::path showMsg;

  // The switches (any thread).
  ServerSettings Settings() const;
  // SetSettings: with `save` the switches are stored first; a write the
  // store refused sets `error` (when given) and changes nothing: the
  // switches the store still holds stay in force (false). Then the server
  // acts on them: Active off to on runs the check for another server.
  bool SetSettings(const ServerSettings& s, bool save = true, StoreError* error = nullptr);
  void SetSettingsQuiet(const ServerSettings& s);
  OwnIp Ip() const;
  void SetIp(const OwnIp& ip, const std::string& interface);

  // The check for another server, now (IsAnotherRunning reads the state).
  bool RunOtherServerCheck(bool warning);
  std::pair<bool, uint32_t> OtherServer() const;

  // Starts the supervisor; Stop() ends it and every worker.
  bool Start();
  void Stop();
  void Join();

  CGroupList& groups() { return groups_; }
  // Live sessions and the sessions run so far (benchmark, tests).
  int LiveSessions() const;
  int SessionsRun() const { return sessionsRun_; }
  int PeakSessions() const { return peakSessions_; }
  bool Serving() const { return serving_; }
  // The session and discovery sockets are bound (tests wait for them).
  bool SessionsOpen() const { return sessionsOpen_; }
  bool DiscoveryOpen() const { return discoveryOpen_; }

 private:
  struct Session {
    std::unique_ptr<CLoaderSession> engine;
    std::thread thread;
  };
  void Supervisor();
  void SessionListener();
  void DiscoveryListener();
  void SessionThread(int fd);
  bool Stopping() const { return stop_.is_set() || quit_; }

  CGroupList& groups_;
  mutable std::mutex mutex_;  // switches, own IP, other-server state
  ServerSettings settings_;
  OwnIp ip_;
  std::string interface_;
  OtherServerState other_;
  std::atomic<bool> activeForCheck_{true};

  plat::Event stop_{true, false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> serving_{false};
  std::atomic<bool> sessionsOpen_{false}, discoveryOpen_{false};
  std::atomic<bool> failed_{false};
  std::thread supervisor_;

  mutable std::mutex sessionsMutex_;
  std::list<std::shared_ptr<CLoaderSession>> sessions_;
  std::atomic<int> liveThreads_{0};
  std::atomic<int> sessionsRun_{0};
  std::atomic<int> peakSessions_{0};
};

}  // namespace sancor
