// The ping tool's worker: a thread that pings the hosts handed to it, four
// echo requests each, and reports every step.
//
// The window thread fills the work queue (under a lock) and signals the
// work event; the worker sleeps a second, waits for the stop or the work
// event, sleeps half a second and then takes host after host from the head
// of the queue, running PingHost on each, until the queue is empty or the
// stop event has fired. Sleeps and waits go through the platform clock.
//
// PingHost opens an ICMP socket (a raw socket with root or CAP_NET_RAW;
// else an ICMP datagram socket where net.ipv4.ping_group_range admits us;
// else it reports "socket() - WSAError: %ld"), resolves the host, sends the
// requests and waits a second for each reply (echo_request.h says what
// counts as one; everything else is skipped while the second runs). A host
// that answered all four is reported once per run of the program: its
// dotted address appended to echomar.log (the whole line or nothing), then
// the notice callback called (the window sends the Terminal Messenger
// WM_COPYDATA) and succ.txt touched. succ.txt marks a host reported in the
// log: a line that could not be written makes neither the notice nor the
// mark, the failure callback says which file and why, and the host counts
// as not reported (it is reported when it answers all four again).
// The worker never touches a window: status lines and the end of a host go
// through the callbacks, which the window turns into queued signals.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

enum EchoIcon { kIconError = 0, kIconStart = 1, kIconReply = 2, kIconTimeout = 3, kIconBlank = 4 };

struct PingCallbacks {
  std::function<void(int icon, const std::string& text)> status;
  std::function<void(bool found)> hostDone;
  // Once the log line is written: the window tells the Terminal Messenger.
  std::function<void(const std::string& host)> notice;
  // A file of the report that could not be written: the text of the box
  // ("Error writing echomar.log", and below it the file's path and the
  // system's cause).
  std::function<void(const std::string& text)> failure;
};

class CPingWorker {
 public:
  explicit CPingWorker(PingCallbacks callbacks);
  ~CPingWorker();

  std::vector<std::string> hosts;  // the command line's hosts, in order
  int echoCount = 4;

  void Start();
  // Queues every host and signals the work event once per host.
  void QueueHosts();
  // Sets the stop event and joins the thread.
  void Stop();

  // One host's run (also called by tests without the thread).
  void PingHost(int count, const std::string& host);

 private:
  void PingWorkerThread();
  bool WaitStopOrWork(int device_ms);  // true: stop

  PingCallbacks cb_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false, work_ = false;
  std::set<std::string> reported_;
  std::thread thread_;
};
